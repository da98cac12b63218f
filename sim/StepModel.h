#pragma once

#include <QVector>

// The drive's current loop during its step test: a PI controller running at
// the PWM rate with one period of computation delay, driving an RL winding
// from a limited bus voltage, recorded at twice the control rate with a few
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

// `Samples` samples of measured current, in amperes, for a step to `amps`.
QVector<double> response(int kp, int ki, double amps);
// The gains the drive's own tuning picks for this winding: a phase margin
// that gives a fast rise with no visible overshoot, and the integral zero on
// the winding's pole so the curve settles at the test current.
void autoTune(int &kp, int &ki);
} // namespace StepModel
