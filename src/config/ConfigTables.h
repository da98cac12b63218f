#pragma once

#include "link/Registers.h"

#include <array>

// The fixed facts of the SystemConfig window's controls.
namespace ConfigTables
{

// A setting box of the StepperConfig frame: its bounds, the texts that
// replace an entry beyond them, the message, and the register it writes.
struct SettingRule {
    int element; // Text1 element
    const char *label;
    const char *designText;
    double upper; // an entry above this becomes upperText
    const char *upperText;
    double lower; // an entry below this (or at it, when lowerIncluded) becomes lowerText
    bool lowerIncluded;
    const char *lowerText;
    const char *message; // shown with the title "Prompt!" when an entry is replaced
    quint16 reg;
    bool q10;      // amperes held as value x 1024
    bool readBack; // read back and shown after the write
};

// In the order the window reads them when it opens.
inline constexpr std::array<SettingRule, 5> Settings{{
    {9, "PeakCur(A):", "3", 8.3, "8.3", 0, true, "0", "Please insert suitable Peak Current(0～8.3A)！",
     Reg::PeakCurrent, true, true},
    {8, "MircoStep:", "8", 512, "512", 1, false, "1", "Micro step range is 1 to 512！", Reg::Microstep, false, false},
    {5, "Elec Damp:", "2000", 6000, "6000", 1, false, "0", "Electronic damping range is 0 to 6000", Reg::ElecDamping,
     false, true},
    {0, "Idle Current(%):", "50", 100, "100", 0, false, "0", "Please insert suitable Idle Current(0～100)！",
     Reg::IdleCurrent, false, true},
    // The bound is ten thousand, although the message names 1000.
    {1, "Idle time(ms):", "50", 10000, "10000", 1, false, "1", "Please insert suitable Idle Time(0～1000)！",
     Reg::IdleTime, false, true},
}};

// The rows of the 1st ResonanceArea frame: the slider position is the register value.
struct ResonanceRow {
    const char *label;
    int box;    // Text2 element
    int slider; // Slider1 element
    int maximum;
    int tick;
    int pageStep;
    quint16 reg;
};
inline constexpr std::array<ResonanceRow, 2> Resonance{{
    {"Amp1:", 3, 0, 13000, 350, 350, Reg::Res1Amp},
    {"Phase1:", 2, 1, 1608, 160, 160, Reg::Res1Phase},
}};

// The option buttons: Option1 element e belongs to the pair e / 2 and sets
// that pair's bit of register 255 when e is odd, clears it when e is even.
inline constexpr std::array<quint16, 3> OptionBits{Reg::ModeFalling, Reg::ModeCwCcw, Reg::ModeDirHigh};
inline constexpr std::array<const char *, 6> OptionTexts{"Rising", "Falling", "PUL/DIR", "CW/CCW", "Low", "High"};

// The internal pulser's speed slider, in 0.01 rps.
inline constexpr int SpeedMin = 10;
inline constexpr int SpeedMax = 6000;

// The filtering time, in ms, that the smoother's box takes.
inline constexpr double FilterTimeMax = 6.4;
} // namespace ConfigTables
