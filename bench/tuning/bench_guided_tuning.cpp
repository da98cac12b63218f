// Figures for the guided tuner against plant models it never sees: for each
// plant, the best gains found by brute force on the model (the shortest 2 %
// settling within the overshoot limit), the drive's own Auto, and the
// tuner's result from five starting points and noise seeds. Prints figures
// with their targets; it asserts nothing.
//
//   bench_guided_tuning [--limit PERCENT] [--budget N]

#include "PlantTarget.h"
#include "sim/StepModel.h"
#include "tuning/GuidedTuner.h"
#include "tuning/StepMetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
// The same step current goes into the model response, the metrics options, the tuner's target and
// its settings, so tuned gains and yardsticks are judged on one and the same test.
constexpr double kAmps = 2.0;
constexpr int kSeeds = 5;

// The defaults describe a failed measurement: infinite settling loses every comparison in
// bruteForce() and turns into an infinite ratio in main().
struct Figures {
    double settle = INFINITY; // samples
    double overshoot = 0;
    bool ok = false;
};

StepOptions options()
{
    return StepOptions{kAmps, StepModel::SamplePeriodMs, StepModel::PreTrigger, std::nullopt};
}

// The gains measured on the model without noise.
Figures measure(StepModel::Plant plant, const TuneGains &g)
{
    // `plant` is a by-value copy, so switching the noise off here leaves the caller's model as it
    // was.
    plant.noiseAmps = 0;
    const QVector<double> y = StepModel::response(plant, g.kp, g.ki, kAmps);
    const StepMetrics m = StepMetrics::compute(std::span<const double>(y.data(), size_t(y.size())), options());
    Figures f;
    // An overshoot without a value becomes infinite, which no finite limit accepts.
    f.overshoot = m.overshoot.value.value_or(INFINITY);
    // Settling counts only if the metrics report no problem and the settling figure exists;
    // otherwise `settle` keeps its infinite default.
    f.ok = m.problem.isEmpty() && m.settling2.samples.has();
    if (f.ok)
        f.settle = *m.settling2.samples.value;
    return f;
}

// The shortest settling within `limit` on a log grid of Kp and Ki, then on
// finer grids around the best point.
std::pair<TuneGains, Figures> bruteForce(const StepModel::Plant &plant, double limit)
{
    // Stays 1/0 with infinite settling if no candidate passes, so the caller gets a pair back in
    // any case.
    TuneGains best{1, 0};
    Figures bestF;
    const auto consider = [&](int kp, int ki) {
        // Kp is held to 1..65535 and Ki to 0..65535. Near the edges several grid points clamp to
        // the same gains, which costs time but changes nothing, since an equal result does not
        // replace the best.
        kp = std::clamp(kp, 1, 65535);
        ki = std::clamp(ki, 0, 65535);
        const Figures f = measure(plant, {kp, ki});
        // Equal settling is decided by the smaller overshoot: at 12 samples each, 1.5 % replaces
        // 1.8 %, but not the other way round.
        if (f.ok && f.overshoot <= limit &&
            (f.settle < bestF.settle || (f.settle == bestF.settle && f.overshoot < bestF.overshoot))) {
            best = {kp, ki};
            bestF = f;
        }
    };
    // Exponents i/64 give steps of about 19 %: i = 0 is gain 1, i = 32 is 256 and i = 64 is 65535.
    // A logarithmic grid cannot reach zero, so j = -1 adds the case Ki = 0.
    for (int i = 0; i <= 64; ++i)
        for (int j = -1; j <= 64; ++j)
            consider(int(std::lround(std::pow(65535.0, i / 64.0))),
                     j < 0 ? 0 : int(std::lround(std::pow(65535.0, j / 64.0))));
    // Each pass tries ten steps either way, each a factor exp(span). The first reaches about 4.5
    // times up and down, the second 1.35 times, the third 1.06 times, so each pass spans more than
    // one step of the grid before it.
    for (double span : {0.15, 0.03, 0.006}) {
        // The centre is a copy because consider() may move `best` in the middle of a pass. A
        // centre with Ki = 0 is scaled from 1 instead, as zero times any factor would stay zero.
        const TuneGains c = best;
        for (int i = -10; i <= 10; ++i)
            for (int j = -10; j <= 10; ++j)
                consider(int(std::lround(c.kp * std::exp(span * i))),
                         int(std::lround(std::max(c.ki, 1) * std::exp(span * j))));
    }
    return {best, bestF};
}

// Takes a copy because it sorts. An even count averages the middle two: 1, 2, 4, 8 gives 3.
// Infinite entries sort last, so two failed starts out of five still leave a finite median.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// NAN for an empty list makes a later "greater than target" test false, so a column without
// entries adds no miss by itself.
double worst(const std::vector<double> &v)
{
    return v.empty() ? NAN : *std::max_element(v.begin(), v.end());
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double limit = 2.0;
    int budget = 20;
    const QStringList args = app.arguments();
    // Stops one short of the end because each option reads the argument after it; an option given
    // last is ignored and the default stays.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--limit"))
            limit = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--budget"))
            budget = args[i + 1].toInt();
    }

    struct Case {
        const char *name;
        const char *plant;
    };
    const Case cases[] = {
        {"simulated drive", ""},
        {"delay 2", "delay=2"},
        {"gain scales x0.3", "kp-scale=0.3,ki-scale=0.3"},
        {"gain scales x3", "kp-scale=3,ki-scale=3"},
        {"Kp x3, Ki x0.3", "kp-scale=3,ki-scale=0.3"},
        {"bus-limited 12 V", "bus=12"},
        {"noisy 10 mA", "noise=0.01"},
        {"0.5 ohm, 1 mH", "R=0.5,L=1mH"},
    };

    std::printf(
        "Guided tuning on plant models: limit %.1f %% overshoot, budget %d captures, test current %.1f A,\n"
        "%d starts per plant (the factory gains 1000/200 x 0.7..1.4, each with a noise seed of its own).\n"
        "Settling in samples of %.2f ms; ratios against the brute-force best on the noise-free model.\n"
        "Targets: settling <= 1.10 x best, overshoot <= limit + 0.5, never slower than Auto, captures <= 20.\n\n",
        limit, budget, kAmps, kSeeds, StepModel::SamplePeriodMs);
    std::printf("%-18s %11s %11s %9s %9s %9s %9s %9s %8s %8s %9s %9s\n", "plant", "best", "Auto", "settle x", "worst x",
                "os %", "worst os", "vs Auto", "captures", "worst", "ms", "explore");

    int misses = 0;
    for (const Case &c : cases) {
        StepModel::Plant plant;
        QString error;
        // A plant text that does not parse ends the whole bench with exit code 2. Missed targets,
        // in contrast, are only counted and still end in 0.
        if (!StepModel::Plant::parse(QString::fromLatin1(c.plant), &plant, &error)) {
            std::printf("%s: %s\n", c.name, qPrintable(error));
            return 2;
        }
        const auto [bestGains, best] = bruteForce(plant, limit);
        int akp = 0, aki = 0;
        StepModel::autoTune(plant, akp, aki);
        // Auto's gains go through the same noise-free measurement as the brute-force ones, so
        // their settling figures compare directly.
        const Figures autoF = measure(plant, {akp, aki});

        std::vector<double> ratio, overshoot, vsAuto, captures, ms, explore;
        // Created anew with the same seed for each plant, so every plant is tuned from the same
        // five starting points.
        std::mt19937 starts(7);
        for (int seed = 1; seed <= kSeeds; ++seed) {
            // Drawing the exponent evenly makes the factor even on a log scale from 0.7 to 1.4. A
            // draw of 0.5 gives 0.99, hence a start of 990/198; one factor for both gains keeps Kp
            // at about five times Ki.
            const double f = 0.7 * std::pow(2.0, std::uniform_real_distribution<double>(0, 1)(starts));
            const TuneGains start{int(std::lround(1000 * f)), int(std::lround(200 * f))};
            // The noise seed goes into a copy, so `plant` stays the common model for judging the
            // results.
            StepModel::Plant seeded = plant;
            seeded.seed = std::uint32_t(seed);
            struct Traced : PlantTarget {
                using PlantTarget::PlantTarget;
                // Here `best` is the callback's index parameter, not the brute-force figures of
                // the same name outside. A missing overshoot prints as -1, and a missing settling
                // prints its reason.
                void captured(const TuneCapture &c, int best) override
                {
                    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
                        std::printf("    #%d %d/%d os %.2f settle %s best %d\n", c.number, c.gains.kp, c.gains.ki,
                                    c.metrics.overshoot.value.value_or(-1),
                                    qPrintable(c.metrics.settling2.samples.has()
                                                   ? QString::number(*c.metrics.settling2.samples.value, 'f', 1)
                                                   : c.metrics.settling2.samples.reason),
                                    best + 1);
                }
            } target(seeded, kAmps);
            TuneSettings settings;
            settings.overshootLimit = limit;
            settings.budget = budget;
            settings.amps = kAmps;
            settings.periodMs = StepModel::SamplePeriodMs;
            settings.preTrigger = StepModel::PreTrigger;
            QElapsedTimer timer;
            timer.start();
            const TuneResult r = GuidedTuner::run(target, start, settings);
            // Time, capture count and exploration are recorded before the result is checked, so
            // runs without a usable result count in those columns too.
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            captures.push_back(double(r.captures.size()));
            explore.push_back(r.largestOvershoot());
            if (!r.bestCapture()) {
                ++misses;
                std::printf("  %s, start %d/%d: %s\n", c.name, start.kp, start.ki, qPrintable(r.message()));
                // The infinite ratio makes the plant's worst ratio miss its target. Overshoot and
                // the comparison with Auto get no entry for this start.
                ratio.push_back(INFINITY);
                continue;
            }
            // Judges the tuner's gains on the noise-free model rather than by the noisy captures
            // it chose them from. Settling in 22 samples against a best of 20 gives 1.10, which
            // just meets the target.
            const Figures tuned = measure(plant, r.bestCapture()->gains);
            ratio.push_back(tuned.settle / best.settle);
            overshoot.push_back(tuned.overshoot);
            // Where Auto itself has no usable settling, 0 is entered, so the "never slower" test
            // cannot fail on it.
            vsAuto.push_back(autoF.ok ? tuned.settle / autoF.settle : 0);
        }
        const auto fmtGains = [](const TuneGains &g, const Figures &f) {
            return QStringLiteral("%1/%2:%3").arg(g.kp).arg(g.ki).arg(f.settle, 0, 'f', 1);
        };
        std::printf("%-18s %11s %11s %9.3f %9.3f %9.2f %9.2f %9.3f %8.0f %8.0f %9.1f %9.1f\n", c.name,
                    qPrintable(fmtGains(bestGains, best)), qPrintable(fmtGains({akp, aki}, autoF)), median(ratio),
                    worst(ratio), median(overshoot), worst(overshoot), worst(vsAuto), median(captures), worst(captures),
                    median(ms), worst(explore));
        // With the default limit of 2 % the worst overshoot may reach 2.5 %. The bound of 20
        // captures is fixed and does not follow --budget.
        if (worst(ratio) > 1.10 || worst(overshoot) > limit + 0.5 || worst(vsAuto) > 1.0 || worst(captures) > 20)
            ++misses;
    }
    std::printf(
        "\nColumns: best and Auto as Kp/Ki:settling; settle x = median of tuned/best, worst x = worst of 5;\n"
        "os %% = median overshoot of the tuned gains; vs Auto = worst tuned/Auto settling (<= 1: never slower);\n"
        "ms = median wall time of a run on the model; explore = largest overshoot of any capture after the first.\n"
        "Plants missing a target: %d\n",
        misses);
    return 0;
}
