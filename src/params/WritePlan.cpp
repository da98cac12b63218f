#include "params/WritePlan.h"

#include <algorithm>

bool WritePlan::anyOutside() const
{
    return std::any_of(changes.begin(), changes.end(), [](const WriteChange &c) { return c.outside; });
}

bool sameOnDrive(const ParamEntry &entry, float a, float b)
{
    const std::optional<quint16> wa = entry.wireWord(a);
    const std::optional<quint16> wb = entry.wireWord(b);
    if (wa && wb)
        return *wa == *wb;
    return a == b; // a value that does not fit is compared as it is
}

namespace
{
WriteChange judged(const ParamEntry &e, int row, float after)
{
    const SettingRanges::Range &range = e.range();
    // The table holds single-precision values: a bound is judged at that
    // precision too, or 6.4 ms (6.4f, a hair above the double 6.4) would lie
    // outside "0 to 6.4 ms".
    SettingRanges::Range bounds = range;
    bounds.min = double(float(range.min));
    bounds.max = double(float(range.max));
    WriteChange c;
    c.row = row;
    c.name = e.Name;
    c.after = after;
    c.unit = range.unitText();
    c.outside = !bounds.contains(double(after));
    c.range = range.text();
    c.rangeNote = e.rangeNote();
    return c;
}
} // namespace

QList<WriteChange> outsideSettingRanges(const ParamTable &table, const ParameterTransfer::Values &values)
{
    QList<WriteChange> out;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const WriteChange c = judged(table[i], i, values[size_t(i)]);
        if (c.outside)
            out << c;
    }
    return out;
}

WritePlan WritePlan::between(const ParamTable &table, const std::optional<ParameterTransfer::Values> &drive,
                             const ParameterTransfer::Values &target)
{
    WritePlan plan;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const ParamEntry &e = table[i];
        WriteChange c = judged(e, i, target[size_t(i)]);
        if (drive)
            c.before = (*drive)[size_t(i)];
        const bool changed = !c.before || !sameOnDrive(e, *c.before, c.after);
        if (changed || c.outside)
            plan.changes << c;
    }
    return plan;
}
