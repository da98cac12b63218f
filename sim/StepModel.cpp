#include "sim/StepModel.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kSampleS = 50e-6;   // one sample every 50 us: 10 ms in all
constexpr double kOhms = 1.5;
constexpr double kHenry = 3e-3;
constexpr double kBusVolts = 48.0;
constexpr double kKpVoltsPerAmp = 0.03; // register units to V/A
constexpr double kKiVoltsPerAmpS = 50;  // register units to V/(A s)
constexpr int kSamples = 200;
} // namespace

QVector<double> StepModel::response(int kp, int ki, double amps)
{
    const double a = std::exp(-kOhms * kSampleS / kHenry);
    const double b = (1 - a) / kOhms;
    const double gp = kp * kKpVoltsPerAmp;
    const double gi = ki * kKiVoltsPerAmpS * kSampleS;
    QVector<double> out;
    out.reserve(kSamples);
    double current = 0;
    double integral = 0;
    double applied = 0; // the voltage computed one sample earlier
    for (int k = 0; k < kSamples; ++k) {
        out.append(current);
        const double error = amps - current;
        integral = std::clamp(integral + gi * error, -kBusVolts, kBusVolts);
        const double volts = std::clamp(gp * error + integral, -kBusVolts, kBusVolts);
        current = a * current + b * applied;
        applied = volts;
    }
    return out;
}

void StepModel::autoTune(int &kp, int &ki)
{
    const double a = std::exp(-kOhms * kSampleS / kHenry);
    const double b = (1 - a) / kOhms;
    // Loop gain of 0.3 per sample stays clear of the delay's ringing; the
    // integral zero cancels the winding's own pole.
    const double gp = 0.3 / b;
    kp = int(std::lround(gp / kKpVoltsPerAmp));
    ki = int(std::lround(gp * kOhms / kHenry / kKiVoltsPerAmpS));
}
