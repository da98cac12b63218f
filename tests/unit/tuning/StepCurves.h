#pragma once

// Synthetic step responses with known figures, for the analysis tests.

#include <QRandomGenerator>
#include <QVector>
#include <cmath>
#include <functional>
#include <numbers>

namespace StepCurves
{
constexpr int Samples = 200;
constexpr int Pre = 10; // samples before the step

// Samples of f(t) for t = k - Pre after the step, and `before` up to it.
inline QVector<double> sampled(const std::function<double(double)> &f, double before = 0, int pre = Pre,
                               int samples = Samples)
{
    QVector<double> out;
    for (int k = 0; k < samples; ++k)
        out << (k <= pre ? before : f(k - pre));
    return out;
}

// First order to `amps` with time constant tau (samples).
inline std::function<double(double)> firstOrder(double amps, double tau)
{
    return [=](double t) { return amps * (1 - std::exp(-t / tau)); };
}

// Second order to `amps` with damping zeta < 1 and damped frequency wd (rad
// per sample): overshoot exp(-pi zeta / sqrt(1 - zeta^2)), first peak at pi / wd.
inline std::function<double(double)> secondOrder(double amps, double zeta, double wd)
{
    const double root = std::sqrt(1 - zeta * zeta);
    const double wn = wd / root;
    return [=](double t) { return amps * (1 - std::exp(-zeta * wn * t) / root * std::sin(wd * t + std::acos(zeta))); };
}

inline double overshootPercent(double zeta)
{
    return 100 * std::exp(-std::numbers::pi * zeta / std::sqrt(1 - zeta * zeta));
}

// The last time t in [0, end] at which |f(t) / amps - 1| exceeds `band`,
// found on a fine grid of the continuous curve.
inline double lastOutside(const std::function<double(double)> &f, double amps, double band, double end)
{
    constexpr double step = 1e-4;
    for (double t = end; t > 0; t -= step)
        if (std::fabs(f(t) / amps - 1) > band)
            return t + step;
    return 0;
}

// Adds seeded noise spread evenly over +-`amplitude`.
inline QVector<double> withNoise(QVector<double> y, double amplitude, quint32 seed)
{
    QRandomGenerator rng(seed);
    for (double &v : y)
        v += (rng.generateDouble() * 2 - 1) * amplitude;
    return y;
}

// As the drive reports it: whole multiples of 1/1024 A.
inline QVector<double> q10(QVector<double> y)
{
    for (double &v : y)
        v = std::round(v * 1024) / 1024;
    return y;
}
} // namespace StepCurves
