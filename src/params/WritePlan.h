#pragma once

#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"

#include <QList>
#include <QString>
#include <optional>

// What a write of the parameter set will change on the drive, worked out
// before anything is sent: each row whose value differs from what the drive
// was last seen to hold (or every row, when the drive has not been read),
// and each row whose value lies outside its setting range, changed or not.
struct WriteChange {
    int row = 0;
    QString name;
    std::optional<float> before; // the drive's value; nothing when not known
    float after = 0;
    QString unit;
    bool outside = false; // `after` lies outside the parameter's setting range
    QString range;        // the range's text, e.g. "1 to 512"
    QString rangeNote;    // the enforced range and, where it differs, the grid's text (ParamEntry::rangeNote)
};

struct WritePlan {
    QList<WriteChange> changes; // in the table's order
    QString note;               // what else the command does, shown above the list

    bool anyOutside() const;
    static WritePlan between(const ParamTable &table, const std::optional<ParameterTransfer::Values> &drive,
                             const ParameterTransfer::Values &target);
};

// Every row of `values` that lies outside its parameter's setting range, as
// the write preview marks it (`before` left empty). The command-line program
// refuses a file by the same judgement.
QList<WriteChange> outsideSettingRanges(const ParamTable &table, const ParameterTransfer::Values &values);

// Values compared the way the drive holds them: 0.98 A and 0.979 A are the
// same peak current once written.
bool sameOnDrive(const ParamEntry &entry, float a, float b);
