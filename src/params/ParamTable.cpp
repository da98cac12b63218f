/*
 * Describes the sixteen drive parameters and converts their values between display units and
 * 16-bit register words. The constructor copies the constant rows into entries, and each entry
 * then converts by its own Scale and looks up its enforced range by its own Register. wireWord
 * builds on toRegister, and asHeld runs wireWord and then fromRegister, so a prediction of what
 * the drive will hold uses the same rounding as a real write and read.
 */
#include "params/ParamTable.h"

#include "link/Registers.h"

#include <QRegularExpression>
#include <cmath>

namespace
{
struct Row {
    const char16_t *name;
    quint16 reg;
    ParamScale scale;
    const char16_t *range;
    float def;
};

// A row's position is its index in every transfer and must match Reg::ParameterSet. Defaults are
// in display units: PeakCurrent's 1 goes out as the word 1024.
constexpr std::array<Row, ParamTable::Size> kRows{{
    {u"Current Loop Proportional Gain", Reg::Kp, ParamScale::Plain, u"0--3000", 1000},
    {u"Current Loop Integral Gain", Reg::Ki, ParamScale::Plain, u"0--1000", 200},
    {u"PeakCurrent", Reg::PeakCurrent, ParamScale::Q10Amps, u"0.1--8.3 Unit0.1A", 1},
    {u"MircoStep", Reg::Microstep, ParamScale::Plain, u"1--512", 1},
    {u"Amplitude 1", Reg::Res1Amp, ParamScale::Plain, u"0--3500", 0},
    {u"Phase 1", Reg::Res1Phase, ParamScale::Plain, u"0--1608", 0},
    {u"Amplitude 2", Reg::Res2Amp, ParamScale::Plain, u"0--3500", 0},
    {u"Phase 2", Reg::Res2Phase, ParamScale::Plain, u"0--1608", 0},
    {u"Amplitude 3", Reg::Res3Amp, ParamScale::Plain, u"0--256", 128},
    {u"Phase 3", Reg::Res3Phase, ParamScale::Plain, u"0--256", 128},
    {u"Idle Current", Reg::IdleCurrent, ParamScale::Plain, u"0--100 Unit：%", 50},
    {u"Idle time", Reg::IdleTime, ParamScale::Plain, u"10--3000 Unit：ms", 2000},
    {u"Filtering Enable", Reg::PulseFilter, ParamScale::Plain, u"0 OR 1", 0},
    {u"Electronic Damp", Reg::ElecDamping, ParamScale::Plain, u"0--6000", 1000},
    {u"Pulse input mode choice", Reg::PulseInputMode, ParamScale::Plain, u"", 0},
    {u"Pulse Filtering Time", Reg::PulseFilterTime, ParamScale::MicroToMs, u"0~6.4ms", 0},
}};
} // namespace

ParamTable::ParamTable()
{
    for (int i = 0; i < Size; ++i) {
        const Row &r = kRows[size_t(i)];
        ParamEntry &e = rows_[size_t(i)];
        e.Name = QString::fromUtf16(r.name);
        e.RangeText = QString::fromUtf16(r.range);
        e.DefaultValue = r.def;
        e.Register = r.reg;
        e.Scale = r.scale;
        // The register set and the rows must never drift apart.
        Q_ASSERT(Reg::ParameterSet[size_t(i)] == r.reg);
        // range() dereferences this lookup, so a register added to the rows needs an entry in
        // SettingRanges too.
        Q_ASSERT(SettingRanges::find(r.reg));
    }
}

float ParamEntry::fromRegister(quint16 r) const
{
    switch (Scale) {
    // Several words share one displayed value: 1020 gives 99.6, rounded to 100, and shows 1.00
    // just as 1024 does. Writing the shown value back can therefore change the word.
    case ParamScale::Q10Amps:
        // r / 1024 x 100 = r x 25 / 256 is exact in double, so the halves
        // (0.125 -> 0.12, 0.375 -> 0.38) go to the even neighbour as they should.
        return float(std::nearbyint(double(r) * 25.0 / 256.0) / 100.0);
    case ParamScale::MicroToMs: return float(double(r) / 1000.0);
    case ParamScale::Plain: break;
    }
    return float(r);
}

float ParamEntry::toRegister(float value) const
{
    switch (Scale) {
    case ParamScale::Q10Amps: return value * 1024.0f;
    case ParamScale::MicroToMs: return value * 1000.0f;
    case ParamScale::Plain: break;
    }
    return value;
}

std::optional<quint16> ParamEntry::wireWord(float value) const
{
    // Halves go to the even neighbour under the default rounding mode, so a plain 2.5 becomes 2.
    // The limits are tested after rounding: 65535.4 still fits.
    const double w = std::nearbyint(double(toRegister(value)));
    // Written as a negated test so that NaN, which fails both comparisons, is turned away as well.
    if (!(w >= 0 && w <= 65535))
        return std::nullopt;
    return quint16(w);
}

const SettingRanges::Range &ParamEntry::range() const
{
    return *SettingRanges::find(Register);
}

bool ParamEntry::rangeTextAgrees() const
{
    // The pattern takes no sign, so the dashes in "0--1608" act as separators and the second bound
    // is 1608, not -1608. Reading stops after two numbers, which leaves out the 0.1 in "Unit0.1A".
    static const QRegularExpression number(QStringLiteral("\\d+(?:\\.\\d+)?"));
    QList<double> bounds;
    for (auto it = number.globalMatch(RangeText); it.hasNext() && bounds.size() < 2;)
        bounds << it.next().captured().toDouble();
    const SettingRanges::Range &r = range();
    return bounds.size() == 2 && !r.minExcluded && bounds[0] == r.min && bounds[1] == r.max;
}

QString ParamEntry::rangeNote() const
{
    const SettingRanges::Range &r = range();
    QString note = QStringLiteral("Enforced: %1 (%2)").arg(r.text(), r.originText());
    if (rangeTextAgrees())
        return note;
    if (RangeText.trimmed().isEmpty())
        return note + QStringLiteral("; the table gives no range");
    return note + QStringLiteral("; the table's text says %1").arg(RangeText);
}

std::optional<float> ParamEntry::asHeld(float value) const
{
    // For a peak current of 0.987 the product 1010.688 becomes the word 1011, which reads back as
    // 0.99.
    const std::optional<quint16> word = wireWord(value);
    if (!word)
        return std::nullopt;
    return fromRegister(*word);
}
