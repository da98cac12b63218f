/*
 * Computes the current of a resistive and inductive winding under a PI loop, sample by sample, and
 * picks gains for that loop. Plant::parse() and text() turn the plant's values from and into one
 * line of text. response() and autoTune() work from the same Plant and the same register factors,
 * so a gain picked by one means the same volts in the other. No state is kept between calls: the
 * noise generator is seeded afresh each time, so equal arguments give equal curves.
 */
#include "sim/StepModel.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace
{
// One recorded sample: 4 ms in all.
constexpr double kSampleS = StepModel::SamplePeriodMs / 1000;
// Two samples of 0.02 ms make one control period of 0.04 ms.
constexpr int kSamplesPerControl = 2;   // the loop runs at 25 kHz
constexpr double kKpVoltsPerAmp = 0.03; // register units to V/A
constexpr double kKiVoltsPerAmpS = 75;  // register units to V/(A s)
constexpr double kTunedMarginDeg = 65;

QString number(double v)
{
    return QString::number(v, 'g', 10);
}
} // namespace

QString StepModel::Plant::text() const
{
    return QStringLiteral("R=%1,L=%2,bus=%3,delay=%4,kp-scale=%5,ki-scale=%6,noise=%7,seed=%8")
        .arg(number(ohms), number(henry), number(busVolts), QString::number(delay), number(kpScale), number(kiScale),
             number(noiseAmps), QString::number(seed));
}

bool StepModel::Plant::parse(const QString &text, Plant *plant, QString *error)
{
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Filled apart from *plant, so an error in a later item leaves the caller's plant untouched.
    Plant out;
    for (const QString &raw : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString item = raw.trimmed();
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return fail(QStringLiteral("\"%1\" is not KEY=VALUE").arg(item));
        const QString key = item.left(eq).trimmed().toLower();
        QString value = item.mid(eq + 1).trimmed();
        double scale = 1;
        // "2.4mH" loses its last two letters and is scaled to 0.0024, so the range check below is
        // in henry for both spellings.
        if (key == QLatin1String("l") && value.endsWith(QLatin1String("mh"), Qt::CaseInsensitive)) {
            value.chop(2);
            scale = 1e-3;
        }
        bool ok = false;
        const double v = value.toDouble(&ok) * scale;
        // Text that is not a number fails here too, and so gets the same message as a value out of
        // range.
        const auto within = [&](double lo, double hi) { return ok && std::isfinite(v) && v >= lo && v <= hi; };
        const auto bad = [&](const char *range) {
            return fail(
                QStringLiteral("%1: \"%2\" is not %3").arg(item.left(eq), item.mid(eq + 1), QLatin1String(range)));
        };
        if (key == QLatin1String("r")) {
            if (!within(1e-3, 1e3) || v <= 0)
                return bad("a resistance from 0.001 to 1000 ohm");
            out.ohms = v;
        } else if (key == QLatin1String("l")) {
            if (!within(1e-6, 10))
                return bad("an inductance from 1e-6 to 10 H");
            out.henry = v;
        } else if (key == QLatin1String("bus")) {
            if (!within(1, 1000))
                return bad("a bus voltage from 1 to 1000 V");
            out.busVolts = v;
        } else if (key == QLatin1String("delay")) {
            if (!within(0, 10) || v != std::floor(v))
                return bad("a whole number of control periods from 0 to 10");
            out.delay = int(v);
        } else if (key == QLatin1String("kp-scale") || key == QLatin1String("ki-scale")) {
            if (!within(1e-3, 1e3))
                return bad("a scale from 0.001 to 1000");
            (key == QLatin1String("kp-scale") ? out.kpScale : out.kiScale) = v;
        } else if (key == QLatin1String("noise")) {
            if (!within(0, 5))
                return bad("a noise from 0 to 5 A");
            out.noiseAmps = v;
        } else if (key == QLatin1String("seed")) {
            // The upper limit is the largest 32-bit value, so the cast below cannot overflow.
            if (!within(0, 4294967295.0) || v != std::floor(v))
                return bad("a whole number from 0 to 4294967295");
            out.seed = std::uint32_t(v);
        } else {
            return fail(QStringLiteral("unknown key \"%1\" (R, L, bus, delay, kp-scale, ki-scale, noise, seed)")
                            .arg(item.left(eq)));
        }
    }
    if (plant)
        *plant = out;
    return true;
}

QVector<double> StepModel::response(const Plant &plant, int kp, int ki, double amps, int capture)
{
    // Exact discretisation of the winding over one recorded sample.
    const double a = std::exp(-plant.ohms * kSampleS / plant.henry);
    // With a constant voltage the current settles at b / (1 - a) = 1 / ohms per volt. The default
    // plant gives a = 0.9835 and b = 0.00826.
    const double b = (1 - a) / plant.ohms;
    const double gp = kp * kKpVoltsPerAmp * plant.kpScale;
    // The integral grows once per control period, not once per sample, hence the factor of two
    // samples: one Ki unit adds 75 x 0.00004 = 0.003 V for each ampere of error.
    const double gi = ki * kKiVoltsPerAmpS * plant.kiScale * kSampleS * kSamplesPerControl;
    const double bus = plant.busVolts;
    std::mt19937 random(plant.seed * 2654435761u + std::uint32_t(capture));
    // The distribution needs a deviation above zero; the 1.0 only satisfies that, as no noise is
    // drawn when noiseAmps is 0.
    std::normal_distribution<double> noise(0.0, plant.noiseAmps > 0 ? plant.noiseAmps : 1.0);
    QVector<double> out;
    out.reserve(Samples);
    double current = 0;
    double integral = 0;
    // The PWM output: the voltage computed `delay` periods earlier.
    QVector<double> pipeline(std::max(plant.delay, 0), 0.0);
    double applied = 0;
    for (int k = 0; k < Samples; ++k) {
        const double measured = current + (plant.noiseAmps > 0 ? noise(random) : 0.0);
        out.append(measured);
        // The loop first runs at sample 10, then at 12, 14 and so on; between runs the winding
        // keeps the last applied voltage.
        if (k >= PreTrigger && (k - PreTrigger) % kSamplesPerControl == 0) {
            const double error = amps - measured;
            // Conditional integration: while the output is pinned at the bus
            // voltage, integrating further would only wind up an overshoot.
            const double demand = gp * error + integral;
            // Only an error that pushes further into the limit stops the integral; one of the
            // other sign may still unwind it.
            const bool pinned = (demand >= bus && error > 0) || (demand <= -bus && error < 0);
            if (!pinned)
                integral = std::clamp(integral + gi * error, -bus, bus);
            // Appending before taking keeps the queue at `delay` entries. With a delay of 1, the
            // voltage computed at sample 10 is applied at 12 and first shows in sample 13; with 0
            // it is applied at once.
            pipeline.append(std::clamp(gp * error + integral, -bus, bus));
            applied = pipeline.takeFirst();
        }
        current = a * current + b * applied;
    }
    return out;
}

QVector<double> StepModel::response(int kp, int ki, double amps)
{
    return response(Plant{}, kp, ki, amps);
}

// Placing the integral zero on the winding's pole leaves a plain integrator, which lags by 90
// degrees and crosses over at gp / henry. The delay may then use up the 25 degrees between 90 and
// the wanted margin. For the default plant the delay is 60 us, the crossover 7272 rad/s and gp
// 17.45 V/A, which gives Kp 582 and Ki 194.
void StepModel::autoTune(const Plant &plant, int &kp, int &ki)
{
    // The computation delay plus half a period of PWM hold.
    const double delayS = (plant.delay + 0.5) * kSampleS * kSamplesPerControl;
    const double crossover = (90.0 - kTunedMarginDeg) * std::numbers::pi / 180.0 / delayS;
    const double gp = crossover * plant.henry;
    // Kp is held to at least 1 so the proportional part never drops out, while Ki may round to 0.
    kp = int(std::clamp<long>(std::lround(gp / kKpVoltsPerAmp / plant.kpScale), 1, 65535));
    ki = int(std::clamp<long>(std::lround(gp * plant.ohms / plant.henry / kKiVoltsPerAmpS / plant.kiScale), 0, 65535));
}

void StepModel::autoTune(int &kp, int &ki)
{
    autoTune(Plant{}, kp, ki);
}
