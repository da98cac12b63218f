#pragma once

#include "params/ParamTable.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// Parameter files ("*.kvd"): sixteen lines "name= value " (a minus sign in
// place of the space for a negative value), each ending in CR LF, one per
// row of the table in its order.
namespace ParamFile
{
// A line longer than this is not a parameter line.
constexpr qint64 MaxLineBytes = 64 * 1024;

struct Set {
    std::array<QString, ParamTable::Size> names;
    std::array<float, ParamTable::Size> values{};
};

struct LoadResult {
    std::optional<Set> set; // all sixteen lines, or nothing
    int badLine = 0;        // 1-based line that stopped the load
    QString reason;
};

// Reads the first sixteen lines; later lines are never read. A line is
// usable when it has an "=", and the text after it (up to a second "=")
// is a number with blanks around it allowed.
LoadResult load(const QString &path);
// One line as it is written.
QByteArray line(const QString &name, float value);
QByteArray format(const ParamTable &table);
// Writes the whole file or nothing: the previous file stays when it fails.
bool save(const QString &path, const ParamTable &table, QString *error = nullptr);
} // namespace ParamFile
