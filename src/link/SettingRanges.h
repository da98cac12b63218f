#pragma once

#include "link/Registers.h"

#include <QString>
#include <array>

// The setting range of every drive register the program writes from a typed
// or chosen value, in the units the windows show it (amperes, milliseconds,
// percent). One table for all windows: SystemConfig's boxes, sliders and
// check box, Current Tuning's gains and test current, and the parameter set
// of Parameters Configuration check against the same figures.
//
// Where a parameter has no window that bounds it, the grid's "Setting
// Range" text is taken when it is a sound limit for that quantity (a phase:
// the text of resonance area 1's phase is exactly what its slider allows),
// and the register's whole 0..65535 otherwise (an amplitude: area 1's text
// says 3500 while its slider goes to 13000; the pulse input mode word has no
// text at all).
namespace SettingRanges
{
enum class Origin {
    SystemConfig,  // what SystemConfig's box, slider or check box keeps to
    CurrentTuning, // the clamps of Current Tuning's boxes
    RangeText,     // the parameter grid's "Setting Range" text
    Register,      // no sound limit known: what the register can hold
};

struct Range {
    quint16 reg;
    double min;
    double max;
    bool minExcluded;      // min itself lies outside (a peak current of 0 A)
    double lowReplacement; // what SystemConfig's box shows in place of an entry below the range
    const char16_t *unit;  // empty when the value has none
    Origin origin;

    constexpr bool above(double v) const { return v > max; }
    constexpr bool below(double v) const { return v < min || (minExcluded && v == min); }
    // False for a value that is not a number.
    constexpr bool contains(double v) const { return v <= max && (v > min || (!minExcluded && v == min)); }
    QString unitText() const { return QString::fromUtf16(unit); }
    // "1 to 512", "0 to 6.4 ms", "above 0 to 8.3 A".
    QString text() const;
    // Where the range comes from, for a note beside it: "SystemConfig's
    // setting", "Current Tuning's limit", "the range text",
    // "what the register holds".
    QString originText() const;
};

// Current Tuning: Enter commits a gain of at least Kp.min (for Ki too), Start
// lets Ki be 0; at or above max a gain becomes max.
inline constexpr Range Kp{Reg::Kp, 1, 65535, false, 1, u"", Origin::CurrentTuning};
inline constexpr Range Ki{Reg::Ki, 0, 65535, false, 0, u"", Origin::CurrentTuning};
inline constexpr Range TestCurrent{Reg::TestCurrent, 0, 5, false, 0, u"A", Origin::CurrentTuning};

// SystemConfig's StepperConfig boxes. An entry below the range becomes
// lowReplacement, which for the electronic damping is 0, below its range.
inline constexpr Range PeakCurrent{Reg::PeakCurrent, 0, 8.3, true, 0, u"A", Origin::SystemConfig};
inline constexpr Range Microstep{Reg::Microstep, 1, 512, false, 1, u"", Origin::SystemConfig};
inline constexpr Range ElecDamping{Reg::ElecDamping, 1, 6000, false, 0, u"", Origin::SystemConfig};
inline constexpr Range IdleCurrent{Reg::IdleCurrent, 0, 100, false, 0, u"%", Origin::SystemConfig};
inline constexpr Range IdleTime{Reg::IdleTime, 1, 10000, false, 1, u"ms", Origin::SystemConfig};

// SystemConfig's resonance sliders, pulse filter check box and filtering time.
inline constexpr Range Res1Amp{Reg::Res1Amp, 0, 13000, false, 0, u"", Origin::SystemConfig};
inline constexpr Range Res1Phase{Reg::Res1Phase, 0, 1608, false, 0, u"", Origin::SystemConfig};
inline constexpr Range PulseFilter{Reg::PulseFilter, 0, 1, false, 0, u"", Origin::SystemConfig};
inline constexpr Range PulseFilterTime{Reg::PulseFilterTime, 0, 6.4, false, 0, u"ms", Origin::SystemConfig};

// No window bounds these.
inline constexpr Range Res2Amp{Reg::Res2Amp, 0, 65535, false, 0, u"", Origin::Register};
inline constexpr Range Res2Phase{Reg::Res2Phase, 0, 1608, false, 0, u"", Origin::RangeText};
inline constexpr Range Res3Amp{Reg::Res3Amp, 0, 65535, false, 0, u"", Origin::Register};
inline constexpr Range Res3Phase{Reg::Res3Phase, 0, 256, false, 0, u"", Origin::RangeText};
inline constexpr Range PulseInputMode{Reg::PulseInputMode, 0, 65535, false, 0, u"", Origin::Register};

// The range of register `reg`, or null when the program never writes it
// from an entry.
const Range *find(quint16 reg);
// The ranges of the parameter set, in its order.
const std::array<const Range *, Reg::ParameterSet.size()> &parameterSet();
} // namespace SettingRanges
