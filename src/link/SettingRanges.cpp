/*
 * Looks up the setting range that belongs to a register and turns a range into display text. kAll
 * is the single list behind both lookups: find() walks it, and parameterSet() uses find() to line
 * the ranges up with Reg::ParameterSet.
 */
#include "link/SettingRanges.h"

#include "link/Numbers.h"

namespace SettingRanges
{
namespace
{
// A new range has to be added here and the count raised with it, or find() will not see it. A
// count above the number of entries would leave null pointers that find() dereferences.
constexpr std::array<const Range *, 17> kAll{
    &Kp,          &Ki,        &TestCurrent, &PeakCurrent, &Microstep,     &ElecDamping,
    &IdleCurrent, &IdleTime,  &Res1Amp,     &Res1Phase,   &PulseFilter,   &PulseFilterTime,
    &Res2Amp,     &Res2Phase, &Res3Amp,     &Res3Phase,   &PulseInputMode};

std::array<const Range *, Reg::ParameterSet.size()> parameterRanges()
{
    std::array<const Range *, Reg::ParameterSet.size()> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = find(Reg::ParameterSet[i]);
        Q_ASSERT(out[i]); // every parameter has a range
    }
    return out;
}
} // namespace

QString Range::text() const
{
    QString out = minExcluded ? QStringLiteral("above %1 to %2") : QStringLiteral("%1 to %2");
    out = out.arg(Numbers::shortest(min), Numbers::shortest(max));
    if (*unit)
        out += QLatin1Char(' ') + unitText();
    return out;
}

QString Range::originText() const
{
    switch (origin) {
    case Origin::SystemConfig: return QStringLiteral("SystemConfig's setting");
    case Origin::CurrentTuning: return QStringLiteral("Current Tuning's limit");
    case Origin::RangeText: return QStringLiteral("the range text");
    case Origin::Register: return QStringLiteral("what the register holds; no window limits it");
    }
    return {};
}

const Range *find(quint16 reg)
{
    for (const Range *r : kAll)
        if (r->reg == reg)
            return r;
    return nullptr;
}

// The table is built on the first call and kept, so the returned reference stays valid.
const std::array<const Range *, Reg::ParameterSet.size()> &parameterSet()
{
    static const auto ranges = parameterRanges();
    return ranges;
}
} // namespace SettingRanges
