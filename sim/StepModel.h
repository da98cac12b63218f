#pragma once

#include <QString>
#include <QVector>
#include <cstdint>

// The drive's current loop during its step test: a PI controller running at
// the PWM rate with a computation delay, driving an RL winding from a
// limited bus voltage, recorded at twice the control rate with a few
// samples before the step. Larger Kp raises overshoot and ringing (far
// enough and the loop oscillates); Ki removes the remaining error, and too
// much of it overshoots as well.
namespace StepModel
{
constexpr int Samples = 200;
constexpr int PreTrigger = 10; // samples recorded before the step is applied
// Time between recorded samples: the loop runs at 25 kHz and each control
// period is recorded twice, so the 200 samples span 4 ms.
constexpr double SamplePeriodMs = 0.02;

// The winding and the loop behind the step test. The defaults are the
// simulated drive's own; others stand for other motors and other drives
// (whose gain registers mean other volts per unit).
struct Plant {
    double ohms = 2.0;
    double henry = 2.4e-3;
    double busVolts = 48.0;
    int delay = 1;          // control periods between measuring and applying
    double kpScale = 1.0;   // x the simulated drive's volts per Kp unit
    double kiScale = 1.0;   // x the simulated drive's volts per Ki unit
    double noiseAmps = 0;   // standard deviation of the measuring noise
    std::uint32_t seed = 1; // the noise of capture n comes from seed and n

    bool operator==(const Plant &) const = default;
    // "R=2,L=0.0024,bus=48,delay=1,kp-scale=1,ki-scale=1,noise=0,seed=1"
    QString text() const;
    // Reads "KEY=VALUE,..." with the keys of text() (L also as "2.4mH"),
    // any subset, onto the defaults. False with a one-line reason when a key
    // is unknown or a value is out of its range.
    static bool parse(const QString &text, Plant *plant, QString *error);
};

// `Samples` samples of measured current, in amperes, for a step to `amps`;
// `capture` numbers the captures so that each has noise of its own.
QVector<double> response(const Plant &plant, int kp, int ki, double amps, int capture = 0);
QVector<double> response(int kp, int ki, double amps);
// The gains the drive's own tuning picks for this winding: a phase margin
// that gives a fast rise with no visible overshoot, and the integral zero on
// the winding's pole so the curve settles at the test current.
void autoTune(const Plant &plant, int &kp, int &ki);
void autoTune(int &kp, int &ki);
} // namespace StepModel
