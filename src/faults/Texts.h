#pragma once

#include <QString>

// Err Check's fixed texts.
namespace Texts
{
// Err Check's Clear All erases the drive's fault history: asked first.
inline const QString ConfirmClearAll = QStringLiteral("Clear All erases the fault history the drive keeps. Erase it?");
inline const QString ConfirmClearAllTitle = QStringLiteral("Clear All");
} // namespace Texts
