#pragma once

#include <QString>

// Files the program reads from its own folder: the background picture and
// the contact details. An installed program finds them in the data folder
// beside its binary's folder (<prefix>/share/calibrix) as well.
namespace ShellFiles
{
// The first existing file called `name`: the program's folder, then
// <program folder>/../share/calibrix. Empty when there is none.
QString locate(const QString &name);
} // namespace ShellFiles
