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

WritePlan WritePlan::between(const ParamTable &table, const std::optional<ParameterTransfer::Values> &drive,
                             const ParameterTransfer::Values &target)
{
    WritePlan plan;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const ParamEntry &e = table[i];
        const SettingRanges::Range &range = e.range();
        WriteChange c;
        c.row = i;
        c.name = e.Name;
        if (drive)
            c.before = (*drive)[size_t(i)];
        c.after = target[size_t(i)];
        c.unit = range.unitText();
        c.outside = !range.contains(double(c.after));
        c.range = range.text();
        c.rangeNote = e.rangeNote();
        const bool changed = !c.before || !sameOnDrive(e, *c.before, c.after);
        if (changed || c.outside)
            plan.changes << c;
    }
    return plan;
}
