#pragma once

#include "params/ParamTable.h"

#include <QByteArray>
#include <QList>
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

// How the text after "=" is read.
enum class Reading {
    // As Load From Disk reads it: whatever a decimal reader makes of it
    // ("0." is 0, "1e-50" is 0, "-0.4" is -0.4), up to a second "=".
    Lenient,
    // As the file is written, and nothing else: an optional minus sign,
    // digits, and a decimal point only with digits after it; blanks around
    // it, no exponent, no second "=". A number cut short or written with an
    // exponent is no number. The sign is kept: a negative value is refused
    // later, by the check of what the register can hold.
    Strict,
};

struct LoadResult {
    std::optional<Set> set; // all sixteen lines, or nothing
    int badLine = 0;        // 1-based line that stopped the load
    QString reason;
};

// Reads the first sixteen lines of an ordinary file; later lines are never
// read. A line is usable when it has an "=", and the text after it (up to a
// second "=") is a number with blanks around it allowed, read as `reading`
// says (the window's Load From Disk: Lenient; calibrix-cli: Strict). A UTF-8 byte-order
// mark at the start is no part of the first name. Folders, devices and pipes
// are refused without being read or waited for.
LoadResult load(const QString &path, Reading reading = Reading::Lenient);
// The rows whose name (blanks around it aside) is not the parameter set's
// name at that place: a line that is missing, swapped or renamed.
QList<int> misnamedRows(const Set &set);
// One line as it is written.
QByteArray line(const QString &name, float value);
QByteArray format(const ParamTable &table);
// Writes the whole file or nothing: the previous file stays when it fails.
// A folder, a device, a pipe or a socket in place of the file is refused
// and left as it is.
bool save(const QString &path, const ParamTable &table, QString *error = nullptr);

// The same care for the program's other files (reports, exports):
// Writes `bytes` as the whole of `path`, or nothing. Each write reaches the
// file at once, so a full disk fails here and the previous file stays; a
// path that names anything but an ordinary file is refused untouched.
bool saveBytes(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// Whether saveBytes(path) can succeed, asked before the work that makes the
// bytes: the folder is there and takes a new file (one is made and removed),
// and `path` is not there or is an ordinary file that may be replaced.
bool checkWritable(const QString &path, QString *error = nullptr);
// Reads up to `max` bytes of an ordinary file. Folders, devices and pipes are
// refused without being read or waited for.
bool readOrdinary(const QString &path, qint64 max, QByteArray &out, QString *reason);
} // namespace ParamFile
