#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The flag file "del.kvr" beside the parameter database. Its first line is
// " 1 " while the window appends its records and " 0 " once it has finished,
// so an opening after an interrupted fill knows to remove what was left.
// While a fill runs, a second line holds the last record id before it, so
// the clean-up removes that fill's records and nothing older.
namespace FillFlag
{
inline const QString FileName = QStringLiteral("del.kvr");

struct State {
    bool filling = false;           // the first line's number is 1
    std::optional<qint64> fillFrom; // records after this id belong to the fill
};

// A missing, empty or garbled file reads as not filling.
State read(const QString &dir);
// Returns false when the file could not be written.
bool writeFilling(const QString &dir, qint64 lastIdBefore);
bool writeDone(const QString &dir);
} // namespace FillFlag
