#include "StepCurves.h"
#include "sim/StepModel.h"
#include "tuning/StepMetrics.h"

#include <QtTest>
#include <cmath>
#include <limits>

using namespace StepCurves;

namespace
{
constexpr double Missing = std::numeric_limits<double>::quiet_NaN();
constexpr double NotChecked = -1;

StepMetrics measure(const QVector<double> &y, double reference, int preTrigger = -1, double periodMs = 0,
                    double railAmps = 0)
{
    StepOptions o;
    o.reference = reference;
    if (preTrigger >= 0)
        o.preTrigger = preTrigger;
    if (periodMs > 0)
        o.periodMs = periodMs;
    if (railAmps > 0)
        o.railAmps = railAmps;
    return StepMetrics::compute(std::span<const double>(y.constData(), size_t(y.size())), o);
}

// The first time the continuous curve reaches `fraction` of `amps`.
double firstReach(const std::function<double(double)> &f, double amps, double fraction)
{
    for (double t = 0; t < 1000; t += 1e-4)
        if (f(t) / amps >= fraction)
            return t;
    return Missing;
}

// Samples of f(t - step), 0 up to the step, which may lie between samples.
QVector<double> stepAt(const std::function<double(double)> &f, double step)
{
    QVector<double> y;
    for (int k = 0; k < Samples; ++k)
        y << (k <= step ? 0.0 : f(k - step));
    return y;
}

void expectNear(const char *what, const Metric &m, double expected, double tolerance)
{
    if (expected == NotChecked)
        return;
    if (std::isnan(expected)) {
        QVERIFY2(!m.has(), what);
        QVERIFY2(!m.reason.isEmpty(), what);
        return;
    }
    QVERIFY2(m.has(), qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what), m.reason)));
    QVERIFY2(std::fabs(*m.value - expected) <= tolerance, qPrintable(QStringLiteral("%1 = %2, expected %3 +- %4")
                                                                         .arg(QLatin1String(what))
                                                                         .arg(*m.value, 0, 'g', 10)
                                                                         .arg(expected, 0, 'g', 10)
                                                                         .arg(tolerance)));
}

// Durations in ms are the samples times the period, or missing for the same
// reason, or for want of a period.
void expectMs(const StepMetrics::Duration &d, double periodMs)
{
    if (!d.samples.has()) {
        QCOMPARE(d.ms.reason, d.samples.reason);
        QVERIFY(!d.ms.has());
    } else if (periodMs > 0) {
        QVERIFY(d.ms.has());
        QCOMPARE(*d.ms.value, *d.samples.value * periodMs);
    } else {
        QVERIFY(!d.ms.has());
        QCOMPARE(d.ms.reason, QStringLiteral("The sample period is not known."));
    }
}

void expectNoStepFigures(const StepMetrics &m, const QString &why)
{
    for (StepMetrics::Quantity q : StepMetrics::quantities()) {
        if (q == StepMetrics::Quantity::SteadyErrorAmps || q == StepMetrics::Quantity::RippleAmps)
            continue;
        QVERIFY2(!m.get(q).has(), qPrintable(StepMetrics::key(q)));
        QCOMPARE(m.get(q).reason, why);
    }
}
} // namespace

// Figures of step responses against the test current.
class TstStepMetrics : public QObject
{
    Q_OBJECT
private slots:
    // Curves whose figures are known in closed form or from the continuous
    // curve. Interpolating a first-order curve linearly misplaces a crossing
    // by at most 1/(8 tau) samples.
    void knownAnswers_data()
    {
        QTest::addColumn<QVector<double>>("samples");
        QTest::addColumn<double>("reference");
        QTest::addColumn<int>("preTrigger");  // -1: detect
        QTest::addColumn<double>("periodMs"); // 0: unknown
        QTest::addColumn<int>("onset");
        QTest::addColumn<double>("rise");
        QTest::addColumn<double>("riseStart"); // the 10 % crossing, samples from the first
        QTest::addColumn<double>("overshoot"); // percent
        QTest::addColumn<double>("peakTime");  // Missing: none; NotChecked
        QTest::addColumn<double>("settle2");
        QTest::addColumn<double>("settle5");
        QTest::addColumn<double>("riseTol");
        QTest::addColumn<double>("settleTol");
        QTest::addColumn<double>("pctTol");
        QTest::addColumn<double>("steadyError");
        QTest::addColumn<double>("ripple");
        QTest::addColumn<double>("levelTol");

        const double tau = 10;
        const double rise1 = tau * std::log(9.0);
        const double tenth1 = Pre + tau * std::log(10.0 / 9.0);
        const double settle1_2 = tau * std::log(50.0);
        const double settle1_5 = tau * std::log(20.0);
        QTest::newRow("first order, onset detected")
            << sampled(firstOrder(2, tau)) << 2.0 << -1 << 0.0 << Pre << rise1 << tenth1 << 0.0 << Missing << settle1_2
            << settle1_5 << 0.02 << 0.02 << 1e-9 << 0.0 << 0.0 << 1e-5;
        QTest::newRow("first order, negative, pre-trigger and period given")
            << sampled(firstOrder(-1.5, tau)) << -1.5 << Pre << 0.02 << Pre << rise1 << tenth1 << 0.0 << Missing
            << settle1_2 << settle1_5 << 0.02 << 0.02 << 1e-9 << 0.0 << 0.0 << 1e-5;
        QTest::newRow("first order from an offset")
            << sampled([=](double t) { return 0.5 + firstOrder(1.5, tau)(t); }, 0.5) << 2.0 << -1 << 0.0 << Pre << rise1
            << tenth1 << 0.0 << Missing << settle1_2 << settle1_5 << 0.02 << 0.02 << 1e-9 << 0.0 << 0.0 << 1e-5;

        // Damped frequencies chosen so that the first peak falls on a sample.
        for (const auto &[zeta, peak] : {std::pair{0.3, 20}, std::pair{0.6, 12}}) {
            const auto f = secondOrder(2, zeta, std::numbers::pi / peak);
            const double end = Samples - 1 - Pre;
            QTest::addRow("second order, zeta %.1f", zeta)
                << sampled(f) << 2.0 << Pre << 0.05 << Pre << firstReach(f, 2, 0.9) - firstReach(f, 2, 0.1)
                << Pre + firstReach(f, 2, 0.1) << overshootPercent(zeta) << double(peak) << lastOutside(f, 2, 0.02, end)
                << lastOutside(f, 2, 0.05, end) << 0.1 << 0.1 << 1e-9 << 0.0 << 0.0 << 5e-3;
        }

        // Noise spread evenly over +-0.5 % of the step: a crossing can move
        // by the time the curve takes to cross +-0.5 % around its level.
        QTest::newRow("first order with noise")
            << withNoise(sampled(firstOrder(2, tau)), 0.01, 7) << 2.0 << -1 << 0.0 << Pre << rise1 << tenth1 << 0.0
            << NotChecked << settle1_2 << settle1_5 << 1.5 << 3.0 << 0.5 << 0.0 << 0.01 << 0.01;
    }
    void knownAnswers()
    {
        QFETCH(QVector<double>, samples);
        QFETCH(double, reference);
        QFETCH(int, preTrigger);
        QFETCH(double, periodMs);
        QFETCH(int, onset);
        QFETCH(double, rise);
        QFETCH(double, riseStart);
        QFETCH(double, overshoot);
        QFETCH(double, peakTime);
        QFETCH(double, settle2);
        QFETCH(double, settle5);
        QFETCH(double, riseTol);
        QFETCH(double, settleTol);
        QFETCH(double, pctTol);
        QFETCH(double, steadyError);
        QFETCH(double, ripple);
        QFETCH(double, levelTol);

        const StepMetrics m = measure(samples, reference, preTrigger, periodMs);
        QCOMPARE(m.problem, QString());
        QCOMPARE(m.onset, onset);
        QCOMPARE(m.onsetDetected, preTrigger < 0);
        expectNear("rise", m.riseTime.samples, rise, riseTol);
        // Where a view marks the rise: the 10 % crossing, and the 90 % one a rise time later.
        expectNear("10 % crossing", m.riseStart ? Metric::of(*m.riseStart) : Metric::missing("none"), riseStart,
                   riseTol);
        expectNear("overshoot", m.overshoot, overshoot, pctTol);
        expectNear("peak time", m.peakTime.samples, peakTime, 0);
        if (peakTime == Missing)
            QCOMPARE(m.peakTime.samples.reason, QStringLiteral("No overshoot."));
        expectNear("settling 2 %", m.settling2.samples, settle2, settleTol);
        expectNear("settling 5 %", m.settling5.samples, settle5, settleTol);
        expectNear("steady-state error", m.steadyStateError, steadyError, levelTol);
        expectNear("ripple", m.ripple, ripple, levelTol);
        if (m.peak.has() && overshoot > 0)
            QVERIFY(std::fabs(*m.peak.value - reference * (1 + overshoot / 100)) <= std::fabs(reference) * 1e-9);
        for (const auto *d : {&m.riseTime, &m.peakTime, &m.settling2, &m.settling5})
            expectMs(*d, periodMs);
    }

    // Captures with no step figures at all, each for its one reason, given
    // in every figure it affects.
    void undefined_data()
    {
        QTest::addColumn<QVector<double>>("samples");
        QTest::addColumn<double>("reference");
        QTest::addColumn<double>("railAmps"); // 0: not given
        QTest::addColumn<QString>("problem");
        QTest::addColumn<double>("steadyError"); // Missing: not given either

        const QVector<double> zeros(Samples, 0.0);
        QTest::newRow("zero reference") << withNoise(zeros, 0.002, 1) << 0.0 << 0.0
                                        << QStringLiteral("The test current is 0.") << 0.0;
        QTest::newRow("already at the reference")
            << QVector<double>(Samples, 2.0) << 2.0 << 0.0
            << QStringLiteral("The current is at the test current before the step.") << 0.0;
        QTest::newRow("flat") << withNoise(zeros, 0.002, 2) << 2.0 << 0.0
                              << QStringLiteral("The current does not respond (flat capture).") << -2.0;
        QVector<double> spike = zeros;
        spike[50] = 1.0;
        QTest::newRow("a lone spike is no response")
            << spike << 2.0 << 0.0 << QStringLiteral("The current does not respond (flat capture).") << -2.0;
        QTest::newRow("reversed") << sampled(firstOrder(-2, 10)) << 2.0 << 0.0
                                  << QStringLiteral("The current goes the opposite way to the test current.") << -4.0;

        // An overshoot cut flat at 2.5 A: nine samples of the first lobe
        // (37 % overshoot) lie above it; the second lobe stays below.
        QVector<double> cut = q10(sampled(secondOrder(2, 0.3, std::numbers::pi / 20)));
        int pinned = 0;
        for (double &v : cut)
            if (v >= 2.5) {
                v = 2.5;
                ++pinned;
            }
        QVERIFY(pinned >= StepMetrics::ClipRunSamples);
        QTest::newRow("overshoot cut flat")
            << cut << 2.0 << 0.0 << QStringLiteral("The capture is clipped: %1 samples pinned at 2.5 A.").arg(pinned)
            << Missing;

        // A runaway the other way, pinned at the register's lowest value.
        QVector<double> runaway = sampled(firstOrder(-60, 10));
        for (double &v : runaway)
            v = std::max(v, -32.0);
        QTest::newRow("pinned at the register's bottom")
            << runaway << 2.0 << 0.0 << QStringLiteral("The capture is clipped: 182 samples pinned at -32 A.")
            << Missing;

        // Short of the reference: only a known measuring range tells this
        // from a steady error.
        QVector<double> short15 = sampled(firstOrder(2, 10));
        for (double &v : short15)
            v = std::min(v, 1.5);
        QTest::newRow("pinned at the given range")
            << short15 << 2.0 << 1.5 << QStringLiteral("The capture is clipped: 176 samples pinned at 1.5 A.")
            << Missing;

        QTest::newRow("no samples") << QVector<double>() << 2.0 << 0.0
                                    << QStringLiteral("The capture holds no samples.") << Missing;
    }
    void undefined()
    {
        QFETCH(QVector<double>, samples);
        QFETCH(double, reference);
        QFETCH(double, railAmps);
        QFETCH(QString, problem);
        QFETCH(double, steadyError);

        const StepMetrics m = measure(samples, reference, -1, 0.02, railAmps);
        QCOMPARE(m.problem, problem);
        expectNoStepFigures(m, problem);
        QCOMPARE(m.clip.has_value(), problem.contains(QStringLiteral("clipped")));
        if (std::isnan(steadyError)) {
            QCOMPARE(m.steadyStateError.reason, problem);
            QCOMPARE(m.ripple.reason, problem);
        } else {
            expectNear("steady-state error", m.steadyStateError, steadyError, 0.003);
            QVERIFY(m.ripple.has());
        }
    }

    // Usable captures where single figures are missing, each with its reason
    // ("" where the figure must be there).
    void partial_data()
    {
        QTest::addColumn<QVector<double>>("samples");
        QTest::addColumn<QString>("rise");
        QTest::addColumn<QString>("peakTime");
        QTest::addColumn<QString>("settle2");
        QTest::addColumn<QString>("settle5");

        const QString noRise = QStringLiteral("The current never reaches 90 % of the step.");
        const QString noPeak = QStringLiteral("No overshoot.");
        const QString no2 = QStringLiteral("The current does not settle within 2 % in this capture.");
        const QString no5 = QStringLiteral("The current does not settle within 5 % in this capture.");
        QTest::newRow("ringing") << sampled(secondOrder(2, 0.02, std::numbers::pi / 15)) << ""
                                 << "" << no2 << no5;
        QTest::newRow("too slow to reach 90 %") << sampled(firstOrder(2, 100)) << noRise << noPeak << no2 << no5;
        // 2 % is reached at t = 185, ten samples before the end: not held long enough.
        QTest::newRow("enters 2 % too late to tell")
            << sampled(firstOrder(2, 185 / std::log(50.0))) << "" << noPeak << no2 << "";
        QVector<double> short15 = sampled(firstOrder(2, 10));
        for (double &v : short15)
            v = std::min(v, 1.5);
        QTest::newRow("pinned short of the reference, range unknown") << short15 << noRise << noPeak << no2 << no5;
        QTest::newRow("simulated loop without integral gain")
            << q10(StepModel::response(582, 0, 2.0)) << "" << noPeak << no2 << no5;
    }
    void partial()
    {
        QFETCH(QVector<double>, samples);
        QFETCH(QString, rise);
        QFETCH(QString, peakTime);
        QFETCH(QString, settle2);
        QFETCH(QString, settle5);

        const StepMetrics m = measure(samples, 2.0);
        QCOMPARE(m.problem, QString());
        QCOMPARE(m.riseTime.samples.reason, rise);
        QCOMPARE(m.riseTime.samples.has(), rise.isEmpty());
        QCOMPARE(m.riseStart.has_value(), rise.isEmpty()); // no rise, no place to mark it
        QCOMPARE(m.peakTime.samples.reason, peakTime);
        QCOMPARE(m.peakTime.samples.has(), peakTime.isEmpty());
        QCOMPARE(m.settling2.samples.reason, settle2);
        QCOMPARE(m.settling2.samples.has(), settle2.isEmpty());
        QCOMPARE(m.settling5.samples.reason, settle5);
        QCOMPARE(m.settling5.samples.has(), settle5.isEmpty());
        QVERIFY(m.peak.has());
        QVERIFY(m.overshoot.has());
        QVERIFY(m.steadyStateError.has());
    }

    void onsetDetection_data()
    {
        QTest::addColumn<QVector<double>>("samples");
        QTest::addColumn<int>("onset");

        QTest::newRow("step at the first sample") << sampled(firstOrder(2, 10), 0, 0) << 0;
        QTest::newRow("step inside the quiet samples") << sampled(firstOrder(2, 10), 0, 2) << 2;
        QVector<double> spiked = sampled(firstOrder(2, 10), 0, 40);
        spiked[3] = 1.5;
        spiked[20] = -1.5;
        QTest::newRow("spikes before the step") << spiked << 40;
        // Zero slope at the start: the first sample after the step is barely
        // above L0, yet it is out of the noise band and the onset is the step.
        QTest::newRow("second order starts with zero slope")
            << sampled(secondOrder(2, 0.3, std::numbers::pi / 20)) << Pre;
    }
    void onsetDetection()
    {
        QFETCH(QVector<double>, samples);
        QFETCH(int, onset);
        const StepMetrics m = measure(samples, 2.0);
        QCOMPARE(m.problem, QString());
        QCOMPARE(m.onset, onset);
        QCOMPARE(m.onsetAt, double(onset)); // noise-free: the last sample at L0
        QVERIFY(m.onsetDetected);
        QCOMPARE(m.initialLevel, 0.0);
    }

    // A slow rise: the onset is placed from the noise actually present (here
    // none but the drive's Q10 rounding), not from a band of 2 % of the step,
    // and between samples. The step lies at `step`, a sample or between two.
    void onsetOfASlowRise_data()
    {
        QTest::addColumn<QVector<double>>("samples");
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("tolerance");

        // Second order, zeta 0.7, with a 10-90 % rise of 20 samples.
        const auto f = secondOrder(2, 0.7, 0.0763);
        const double rise = firstReach(f, 2, 0.9) - firstReach(f, 2, 0.1);
        QVERIFY2(std::fabs(rise - 20) < 0.5, qPrintable(QString::number(rise)));
        const auto at = [&](double step) { return stepAt(f, step); };
        QTest::newRow("step at sample 10, noise-free") << at(10) << 10.0 << 0.5;
        QTest::newRow("step at sample 10, as the drive rounds it") << q10(at(10)) << 10.0 << 0.5;
        QTest::newRow("step at 10.5") << at(10.5) << 10.5 << 0.5;
        QTest::newRow("step at sample 3, inside the quiet samples") << q10(at(3)) << 3.0 << 0.5;
        // Noise over +-0.3 % of the step hides part of the start: within a sample.
        for (const quint32 seed : {3u, 11u, 29u})
            QTest::addRow("noise, seed %u", seed) << q10(withNoise(at(10), 0.006, seed)) << 10.0 << 1.0;
        QTest::newRow("first order, step at 10.5") << stepAt(firstOrder(2, 10), 10.5) << 10.5 << 0.5;
    }
    void onsetOfASlowRise()
    {
        QFETCH(QVector<double>, samples);
        QFETCH(double, step);
        QFETCH(double, tolerance);
        const StepMetrics m = measure(samples, 2.0);
        QCOMPARE(m.problem, QString());
        QVERIFY(m.onsetDetected);
        QVERIFY2(std::fabs(m.onsetAt - step) <= tolerance, qPrintable(QString::number(m.onsetAt, 'g', 10)));
        QCOMPARE(m.onset, int(std::floor(m.onsetAt)));
    }

    // Timed from a detected onset, peak and settling times are those of the
    // curve from its step, not a sample or more short.
    void durationsFromADetectedOnset()
    {
        const auto f = secondOrder(2, 0.3, std::numbers::pi / 20);
        const double end = Samples - 1 - Pre;
        for (const bool rounded : {false, true}) {
            const QVector<double> y = rounded ? q10(sampled(f)) : sampled(f);
            const StepMetrics detected = measure(y, 2.0, -1, 0.05);
            const StepMetrics given = measure(y, 2.0, Pre, 0.05);
            QVERIFY(detected.onsetDetected && !given.onsetDetected);
            expectNear("peak time", detected.peakTime.samples, 20, 0.5);
            expectNear("settling 2 %", detected.settling2.samples, lastOutside(f, 2, 0.02, end), 0.5);
            expectNear("settling 5 %", detected.settling5.samples, lastOutside(f, 2, 0.05, end), 0.5);
            expectNear("settling 2 %, as with the onset given", detected.settling2.samples,
                       *given.settling2.samples.value, 0.5);
            expectMs(detected.peakTime, 0.05);
        }
    }

    // Mean and peak-to-peak of the last quarter (samples 150 to 199).
    void lastQuarter()
    {
        QVector<double> y = sampled(firstOrder(2, 5));
        for (int k = 150; k < Samples; ++k)
            y[k] = k % 2 ? 2.0175 : 2.0025;
        y[149] = 3.0; // just before the last quarter: no part of it
        const StepMetrics m = measure(y, 2.0);
        expectNear("steady-state error", m.steadyStateError, 0.01, 1e-12);
        expectNear("ripple", m.ripple, 0.015, 1e-12);
    }

    // The simulated drive's loop, as the drive reports it (Q10, single
    // precision): a larger Kp rises faster and overshoots more.
    void simulatedLoop()
    {
        int kp = 0;
        int ki = 0;
        StepModel::autoTune(kp, ki);
        const auto capture = [&](int gain) {
            QVector<float> y;
            for (double v : q10(StepModel::response(gain, ki, 2.0)))
                y << float(v);
            StepOptions o{2.0, StepModel::SamplePeriodMs, StepModel::PreTrigger, std::nullopt};
            return StepMetrics::compute(std::span<const float>(y.constData(), size_t(y.size())), o);
        };
        const StepMetrics tuned = capture(kp);
        const StepMetrics hard = capture(3 * kp);
        for (const StepMetrics *m : {&tuned, &hard}) {
            QCOMPARE(m->problem, QString());
            QCOMPARE(m->onset, StepModel::PreTrigger);
            QVERIFY(m->settling5.samples.has());
            QCOMPARE(*m->riseTime.ms.value, *m->riseTime.samples.value * StepModel::SamplePeriodMs);
        }
        QVERIFY2(*tuned.overshoot.value < 2, qPrintable(QString::number(*tuned.overshoot.value)));
        QVERIFY(*hard.overshoot.value > *tuned.overshoot.value + 20);
        QVERIFY(*hard.riseTime.samples.value < *tuned.riseTime.samples.value);
        QVERIFY(*hard.settling5.samples.value > *tuned.settling5.samples.value);
    }
};

QTEST_GUILESS_MAIN(TstStepMetrics)
#include "tst_stepmetrics.moc"
