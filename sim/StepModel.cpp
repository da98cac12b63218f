#include "sim/StepModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double kOhms = 2.0;
constexpr double kHenry = 2.4e-3;
constexpr double kBusVolts = 48.0;
// One recorded sample: 4 ms in all.
constexpr double kSampleS = StepModel::SamplePeriodMs / 1000;
constexpr int kSamplesPerControl = 2;   // the loop runs at 25 kHz
constexpr double kKpVoltsPerAmp = 0.03; // register units to V/A
constexpr double kKiVoltsPerAmpS = 75;  // register units to V/(A s)
constexpr double kTunedMarginDeg = 65;
} // namespace

QVector<double> StepModel::response(int kp, int ki, double amps)
{
    // Exact discretisation of the winding over one recorded sample.
    const double a = std::exp(-kOhms * kSampleS / kHenry);
    const double b = (1 - a) / kOhms;
    const double gp = kp * kKpVoltsPerAmp;
    const double gi = ki * kKiVoltsPerAmpS * kSampleS * kSamplesPerControl;
    QVector<double> out;
    out.reserve(Samples);
    double current = 0;
    double integral = 0;
    double applied = 0; // the PWM output: the voltage computed one period earlier
    double computed = 0;
    for (int k = 0; k < Samples; ++k) {
        out.append(current);
        if (k >= PreTrigger && (k - PreTrigger) % kSamplesPerControl == 0) {
            const double error = amps - current;
            // Conditional integration: while the output is pinned at the bus
            // voltage, integrating further would only wind up an overshoot.
            const double demand = gp * error + integral;
            const bool pinned = (demand >= kBusVolts && error > 0) || (demand <= -kBusVolts && error < 0);
            if (!pinned)
                integral = std::clamp(integral + gi * error, -kBusVolts, kBusVolts);
            applied = computed;
            computed = std::clamp(gp * error + integral, -kBusVolts, kBusVolts);
        }
        current = a * current + b * applied;
    }
    return out;
}

void StepModel::autoTune(int &kp, int &ki)
{
    // One period of computation delay plus half a period of PWM hold.
    const double delayS = 1.5 * kSampleS * kSamplesPerControl;
    const double crossover = (90.0 - kTunedMarginDeg) * std::numbers::pi / 180.0 / delayS;
    const double gp = crossover * kHenry;
    kp = int(std::lround(gp / kKpVoltsPerAmp));
    ki = int(std::lround(gp * kOhms / kHenry / kKiVoltsPerAmpS));
}
