#pragma once

#include "link/Registers.h"
#include "link/SettingRanges.h"

#include <array>

// The fixed facts of the SystemConfig window's controls.
namespace ConfigTables
{

// A setting box of the StepperConfig frame: its range (an entry above it
// becomes the range's max, one below it the range's lowReplacement), the
// message shown when an entry is replaced, and how the register is shown.
struct SettingRule {
    int element; // Text1 element
    const char *label;
    const char *designText;
    const SettingRanges::Range *range; // also names the register written
    const char *message;               // shown with the title "Prompt!" when an entry is replaced
    bool q10;                          // amperes held as value x 1024
    bool readBack;                     // read back and shown after the write
};

// In the order the window reads them when it opens.
inline constexpr std::array<SettingRule, 5> Settings{{
    {9, "PeakCur(A):", "3", &SettingRanges::PeakCurrent, "Please insert suitable Peak Current(0～8.3A)！", true, true},
    {8, "MircoStep:", "8", &SettingRanges::Microstep, "Micro step range is 1 to 512！", false, false},
    {5, "Elec Damp:", "2000", &SettingRanges::ElecDamping, "Electronic damping range is 0 to 6000", false, true},
    {0, "Idle Current(%):", "50", &SettingRanges::IdleCurrent, "Please insert suitable Idle Current(0～100)！", false,
     true},
    // The bound is ten thousand, although the message names 1000.
    {1, "Idle time(ms):", "50", &SettingRanges::IdleTime, "Please insert suitable Idle Time(0～1000)！", false, true},
}};

// The rows of the 1st ResonanceArea frame: the slider position is the
// register value, from 0 to the range's max.
struct ResonanceRow {
    const char *label;
    int box;    // Text2 element
    int slider; // Slider1 element
    int tick;
    int pageStep;
    const SettingRanges::Range *range; // also names the register written
    int maximum() const { return int(range->max); }
};
inline constexpr std::array<ResonanceRow, 2> Resonance{{
    {"Amp1:", 3, 0, 350, 350, &SettingRanges::Res1Amp},
    {"Phase1:", 2, 1, 160, 160, &SettingRanges::Res1Phase},
}};

// The option buttons: Option1 element e belongs to the pair e / 2 and sets
// that pair's bit of register 255 when e is odd, clears it when e is even.
inline constexpr std::array<quint16, 3> OptionBits{Reg::ModeFalling, Reg::ModeCwCcw, Reg::ModeDirHigh};
inline constexpr std::array<const char *, 6> OptionTexts{"Rising", "Falling", "PUL/DIR", "CW/CCW", "Low", "High"};

// The internal pulser's speed slider, in 0.01 rps.
inline constexpr int SpeedMin = 10;
inline constexpr int SpeedMax = 6000;

} // namespace ConfigTables
