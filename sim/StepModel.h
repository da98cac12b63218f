#pragma once

#include <QVector>

// The drive's current loop: a digital PI controller with one sample of
// computation delay, driving an RL winding from a limited bus voltage.
// Larger Kp raises overshoot and ringing; Ki removes the remaining error.
namespace StepModel {
// 200 samples of measured current, in amperes, after a step to `amps`.
QVector<double> response(int kp, int ki, double amps);
// Gains that give a fast response without overshoot on this winding.
void autoTune(int &kp, int &ki);
} // namespace StepModel
