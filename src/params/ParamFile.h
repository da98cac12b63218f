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
// A parameter file is a few hundred bytes. Its sixteen lines are looked for
// in at most this much of the file: room for names a hundred times longer
// than any real one, and a small, fixed cost when the "All Files" entry of
// the dialog lets someone pick a log, an image or a disk image instead.
constexpr qint64 MaxReadBytes = 64 * 1024;

struct Set {
    std::array<QString, ParamTable::Size> names;
    std::array<float, ParamTable::Size> values{};
};

struct LoadResult {
    std::optional<Set> set; // all sixteen lines, or nothing
    int badLine = 0;        // 1-based line that stopped the load
    QString reason;
};

// Reads the first sixteen lines of an ordinary file; later lines are never
// read. A line is usable when it has an "=", and the text after it (up to a
// second "=") is a number with blanks around it allowed. A UTF-8 byte-order
// mark at the start is no part of the first name. Folders, devices and pipes
// are refused without being read or waited for.
LoadResult load(const QString &path);
// One line as it is written.
QByteArray line(const QString &name, float value);
QByteArray format(const ParamTable &table);
// Writes the whole file or nothing: the previous file stays when it fails.
bool save(const QString &path, const ParamTable &table, QString *error = nullptr);
} // namespace ParamFile
