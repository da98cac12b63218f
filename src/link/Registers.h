#pragma once

#include <QtGlobal>
#include <array>

// The drive's holding registers at address 1. Reads use function 3, writes
// function 6, one register per write.
namespace Reg
{
constexpr quint8 DriveAddress = 1;
constexpr quint8 FnRead = 3;
constexpr quint8 FnWrite = 6;

constexpr quint16 Kp = 0;          // current-loop proportional gain; also the probe register
constexpr quint16 Ki = 1;          // current-loop integral gain
constexpr quint16 StepTest = 2;    // write 1 runs the current step test, 0 ends it
constexpr quint16 TestCurrent = 4; // step-test current, Q10 A, 0..5 A
constexpr quint16 StepSamples = 5; // 5..204: 200 samples, signed Q10 A, one block read
constexpr int StepSampleCount = 200;
constexpr quint16 PulserRun = 9;     // 1 starts the internal pulser, 0 stops it
constexpr quint16 Store = 12;        // write 1: copy working parameters to EEPROM
constexpr quint16 FaultHistory = 16; // 16..25 read as one block: fault records 0..9
constexpr int FaultRecordCount = 10;
constexpr quint16 FaultClear = 16;     // write 0: clear current error, 1: clear all records
constexpr quint16 PulserSpeed = 22;    // 0.01 rps, 10..6000
constexpr quint16 PulserDistance = 24; // 0.01 revolution
constexpr quint16 PulserRepeats = 25;
constexpr quint16 PulserDirection = 26;     // 1 positive, 0 negative
constexpr quint16 PulserPause = 27;         // ms
constexpr quint16 PulserBidirectional = 28; // 1 yes, 0 no
constexpr quint16 PeakCurrent = 31;         // Q10 A
constexpr quint16 Microstep = 32;           // 1..512
constexpr quint16 Res1Amp = 64;
constexpr quint16 Res1Phase = 65;
constexpr quint16 Res2Amp = 68;
constexpr quint16 Res2Phase = 69;
constexpr quint16 Res3Amp = 72;
constexpr quint16 Res3Phase = 73;
constexpr quint16 IdleCurrent = 78;     // percent of peak current
constexpr quint16 IdleTime = 79;        // ms
constexpr quint16 PulseFilter = 80;     // bit 0: smoother enable
constexpr quint16 PulseFilterTime = 81; // us, 0..6400
constexpr quint16 AutoTune = 97;        // write 1: start automatic current-loop tuning
constexpr quint16 ElecDamping = 153;    // 0..6000
constexpr quint16 UserPassword = 192;
constexpr quint16 AdminPassword = 251;
constexpr quint16 Firmware = 252;       // version x 10
constexpr quint16 ModelCode = 253;      // 85..89
constexpr quint16 PulseInputMode = 255; // bit 0 CW/CCW, bit 1 falling edge, bit 2 direction high

// Bits of the pulse input mode register.
constexpr quint16 ModeCwCcw = 0x1;
constexpr quint16 ModeFalling = 0x2;
constexpr quint16 ModeDirHigh = 0x4;

// The parameter set, in the order it is read, written, saved and loaded.
constexpr std::array<quint16, 16> ParameterSet{
    Kp,      Ki,        PeakCurrent, Microstep, Res1Amp,     Res1Phase,   Res2Amp,        Res2Phase,
    Res3Amp, Res3Phase, IdleCurrent, IdleTime,  PulseFilter, ElecDamping, PulseInputMode, PulseFilterTime};

// Registers whose values are secrets: never traced in the clear.
constexpr bool isSecret(quint16 reg)
{
    return reg == UserPassword || reg == AdminPassword;
}
} // namespace Reg
