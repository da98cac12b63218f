#include "PlantTarget.h"
#include "link/SettingRanges.h"
#include "sim/StepModel.h"
#include "tuning/GuidedTuner.h"

#include <QtTest>
#include <cmath>

// The guided tuner against step-test models of drives it knows nothing
// about: the search on a table of plants, its step and range limits, and
// every safety stop writing the starting gains back.
namespace
{
constexpr double kAmps = 2.0;
const TuneGains kStart{1000, 200}; // the factory gains

StepModel::Plant plantOf(const QString &text)
{
    StepModel::Plant plant;
    QString error;
    if (!StepModel::Plant::parse(text, &plant, &error))
        qFatal("bad plant %s: %s", qPrintable(text), qPrintable(error));
    return plant;
}

TuneSettings settings(bool preTrigger = true)
{
    TuneSettings s;
    s.amps = kAmps;
    s.overshootLimit = 2.0;
    s.budget = 20;
    s.periodMs = StepModel::SamplePeriodMs;
    if (preTrigger)
        s.preTrigger = StepModel::PreTrigger;
    return s;
}

// Settling 2 % (samples) and overshoot of gains on the noise-free model.
std::pair<double, double> figures(StepModel::Plant plant, const TuneGains &g)
{
    plant.noiseAmps = 0;
    const QVector<double> y = StepModel::response(plant, g.kp, g.ki, kAmps);
    const StepMetrics m =
        StepMetrics::compute(std::span<const double>(y.data(), size_t(y.size())),
                             StepOptions{kAmps, StepModel::SamplePeriodMs, StepModel::PreTrigger, {}});
    return {m.settling2.samples.value.value_or(INFINITY), m.overshoot.value.value_or(INFINITY)};
}

// The shortest settling within the limit on a fine grid around `g` (a
// quarter either way): no neighbour the tuner left behind is much better.
double bestNear(const StepModel::Plant &plant, const TuneGains &g, double limit)
{
    double best = INFINITY;
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j) {
            const TuneGains n{int(std::lround(g.kp * std::exp(0.03 * i))), int(std::lround(g.ki * std::exp(0.03 * j)))};
            const auto [settle, overshoot] = figures(plant, n);
            if (overshoot <= limit)
                best = std::min(best, settle);
        }
    return best;
}

// A plant whose capture `at` comes back changed by `change`.
class AlteredTarget : public PlantTarget
{
public:
    using PlantTarget::PlantTarget;
    int at = 0;
    std::function<void(QVector<double> &)> change;
    Shot capture(const TuneGains &gains) override
    {
        Shot shot = PlantTarget::capture(gains);
        if (shot.ok && captures.size() == at && change)
            change(shot.samples);
        return shot;
    }
};
} // namespace

class TstGuidedTuner : public QObject
{
    Q_OBJECT

private slots:
    void searchReachesTheLimit_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("preTrigger");
        QTest::addColumn<double>("settleFactor"); // allowed settling against the best nearby
        QTest::newRow("the simulated drive") << QString() << true << 1.10;
        QTest::newRow("delay 2") << QStringLiteral("delay=2") << true << 1.10;
        QTest::newRow("gain scales x0.3") << QStringLiteral("kp-scale=0.3,ki-scale=0.3") << true << 1.10;
        QTest::newRow("gain scales x3") << QStringLiteral("kp-scale=3,ki-scale=3") << true << 1.10;
        QTest::newRow("Kp x3, Ki x0.3") << QStringLiteral("kp-scale=3,ki-scale=0.3") << true << 1.10;
        QTest::newRow("bus-limited") << QStringLiteral("bus=12") << true << 1.10;
        QTest::newRow("another winding") << QStringLiteral("R=0.5,L=1mH") << true << 1.10;
        QTest::newRow("pre-trigger not stated") << QString() << false << 1.10;
        // Noise moves every measured settling: near the best, not at it.
        QTest::newRow("noisy, 10 mA") << QStringLiteral("noise=0.01,seed=3") << true << 1.30;
        // A seed whose captures, ranked by what was measured, kept gains on
        // the slow side of a jump in settling (2.5x the best nearby).
        QTest::newRow("noisy, 10 mA, unlucky spikes") << QStringLiteral("noise=0.01,seed=19") << true << 1.30;
    }
    void searchReachesTheLimit()
    {
        QFETCH(QString, plant);
        QFETCH(bool, preTrigger);
        QFETCH(double, settleFactor);
        const StepModel::Plant p = plantOf(plant);
        PlantTarget target(p, kAmps);
        const TuneSettings s = settings(preTrigger);
        const TuneResult r = GuidedTuner::run(target, kStart, s);

        QCOMPARE(r.outcome, TuneOutcome::Tuned);
        QVERIFY2(r.bestCapture(), qPrintable(r.message()));
        QVERIFY(r.bestWritten);
        QCOMPARE(target.held, r.bestCapture()->gains);
        QVERIFY(r.captures.size() <= s.budget);
        QCOMPARE(target.captures.size(), r.captures.size());

        // Measured within the limit, and so it is on the model itself.
        QVERIFY(*r.bestCapture()->metrics.overshoot.value <= s.overshootLimit);
        const auto [settle, overshoot] = figures(p, r.bestCapture()->gains);
        QVERIFY2(overshoot <= s.overshootLimit + 0.5, qPrintable(QString::number(overshoot)));
        const double near = bestNear(p, r.bestCapture()->gains, s.overshootLimit);
        QVERIFY2(settle <= near * settleFactor, qPrintable(QStringLiteral("%1 vs %2").arg(settle).arg(near)));
        // Faster than the drive's own tuning.
        int akp = 0, aki = 0;
        StepModel::autoTune(p, akp, aki);
        QVERIFY(settle <= figures(p, {akp, aki}).first);

        // Safety on the way: within the ranges, never a step of more than 2x.
        for (int i = 0; i < r.captures.size(); ++i) {
            const TuneGains g = r.captures[i].gains;
            QVERIFY(SettingRanges::Kp.contains(g.kp) && SettingRanges::Ki.contains(g.ki));
            if (i == 0)
                continue;
            const TuneGains before = r.captures[i - 1].gains;
            QVERIFY2(g.kp <= 2 * before.kp && 2 * g.kp >= before.kp, qPrintable(QString::number(i)));
            QVERIFY2(g.ki <= 2 * std::max(before.ki, 1) && 2 * g.ki >= before.ki, qPrintable(QString::number(i)));
        }
    }

    // Every stop writes the starting gains back (where the link allows it)
    // and says why.
    void safetyStops_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("captures");
        QTest::addColumn<bool>("restored");
        QTest::newRow("clipped") << "clip" << int(TuneOutcome::Clipped) << "Capture 2 (Kp 1500, Ki 300) was clipped"
                                 << 2 << true;
        QTest::newRow("overshoot above 30 %")
            << "ring" << int(TuneOutcome::Oscillating) << "Capture 2 (Kp 1500, Ki 300) oscillates: 40.0 % overshoot"
            << 2 << true;
        QTest::newRow("never settles") << "drift" << int(TuneOutcome::Oscillating)
                                       << "oscillates: it never settles, while the starting gains did" << 2 << true;
        QTest::newRow("fault record") << "fault" << int(TuneOutcome::Fault)
                                      << "): the drive recorded a fault (record 0: 0x0004)." << 3 << true;
        QTest::newRow("link lost mid-search, back")
            << "blip" << int(TuneOutcome::LinkFailed) << "Capture 3 failed: the drive did not answer the read" << 2
            << true;
        QTest::newRow("link lost mid-search, gone")
            << "gone" << int(TuneOutcome::LinkFailed) << "Capture 3 failed: the drive did not answer the read" << 2
            << false;
        QTest::newRow("Stop pressed") << "stop" << int(TuneOutcome::Stopped) << "Stopped after capture 2 of 20." << 2
                                      << true;
    }
    void safetyStops()
    {
        QFETCH(QString, kind);
        QFETCH(int, outcome);
        QFETCH(QString, why);
        QFETCH(int, captures);
        QFETCH(bool, restored);

        // Start calm (1000/200 on a slower winding) so that the bracket goes up.
        AlteredTarget target(plantOf(QStringLiteral("L=4.8mH")), kAmps);
        target.at = 2;
        if (kind == QLatin1String("clip"))
            target.change = [](QVector<double> &y) {
                for (int i = 40; i < 60; ++i)
                    y[i] = 2.5; // a flat top well beyond the reference
            };
        else if (kind == QLatin1String("ring"))
            target.change = [](QVector<double> &y) {
                for (int i = 12; i < y.size(); ++i)
                    y[i] = kAmps;
                y[20] = 1.4 * kAmps; // the peak of a ringing loop: 40 % overshoot
            };
        else if (kind == QLatin1String("drift"))
            target.change = [](QVector<double> &y) {
                for (int i = 150; i < y.size(); ++i)
                    y[i] += 0.002 * (i - 149); // creeping away at the end
            };
        else if (kind == QLatin1String("fault"))
            target.faultAfter = 3;
        else if (kind == QLatin1String("blip") || kind == QLatin1String("gone")) {
            target.failLinkAt = 3;
            target.linkReturns = kind == QLatin1String("blip");
        } else if (kind == QLatin1String("stop"))
            target.stopAfter = 2;

        const TuneResult r = GuidedTuner::run(target, kStart, settings());
        QCOMPARE(int(r.outcome), outcome);
        QVERIFY(r.safetyStop());
        QVERIFY2(r.reason.contains(why), qPrintable(r.reason));
        QCOMPARE(r.captures.size(), captures);
        QCOMPARE(r.restored, restored);
        QVERIFY(!r.bestWritten);
        if (restored) {
            QCOMPARE(target.held, kStart);
            QCOMPARE(target.writes.last(), kStart);
            QVERIFY2(r.message().endsWith(QStringLiteral("The starting gains, Kp 1000, Ki 200, were written back.")),
                     qPrintable(r.message()));
        } else {
            QVERIFY2(r.message().endsWith(QStringLiteral(
                         "The starting gains, Kp 1000, Ki 200, could not be written back: check the drive.")),
                     qPrintable(r.message()));
        }
    }

    // The drive stops driving current in the middle of a run (a capture after
    // the start is flat): the run stops and the starting gains go back,
    // whether the start settled or not.
    void lostResponseStops_data()
    {
        QTest::addColumn<int>("kp");
        QTest::addColumn<int>("ki");
        QTest::newRow("after a start that settles") << 1000 << 200;
        QTest::newRow("after a start that never settles") << 3000 << 600;
    }
    void lostResponseStops()
    {
        QFETCH(int, kp);
        QFETCH(int, ki);
        AlteredTarget target(StepModel::Plant{}, kAmps);
        target.at = 2;
        target.change = [](QVector<double> &y) { y.fill(0); };
        const TuneGains start{kp, ki};
        const TuneResult r = GuidedTuner::run(target, start, settings());
        QCOMPARE(int(r.outcome), int(TuneOutcome::Unusable));
        QVERIFY(r.safetyStop());
        QCOMPARE(r.captures.size(), 2);
        QVERIFY2(r.reason.startsWith(QStringLiteral("Capture 2 (")) &&
                     r.reason.endsWith(QStringLiteral(") gives no step: The current does not respond (flat capture).")),
                 qPrintable(r.reason));
        QVERIFY(r.restored);
        QCOMPARE(target.held, start);
        QVERIFY(!r.bestWritten);
    }

    // A fault already in the record before tuning is not a new one.
    void oldFaultIsNotNew()
    {
        PlantTarget target(StepModel::Plant{}, kAmps);
        target.faultBefore = 0x0010;
        const TuneResult r = GuidedTuner::run(target, kStart, settings());
        QCOMPARE(r.outcome, TuneOutcome::Tuned);
    }

    void refusesWhatCannotBeUsed_data()
    {
        QTest::addColumn<double>("amps");
        QTest::addColumn<int>("kp");
        QTest::addColumn<QString>("why");
        QTest::newRow("no test current") << 0.0 << 1000 << "The test current must be above 0 A and at most 5 A.";
        QTest::newRow("above the range") << 5.5 << 1000 << "The test current must be above 0 A and at most 5 A.";
        QTest::newRow("Kp 0") << 2.0 << 0 << "The starting gains Kp 0, Ki 200 are outside the setting ranges.";
    }
    void refusesWhatCannotBeUsed()
    {
        QFETCH(double, amps);
        QFETCH(int, kp);
        QFETCH(QString, why);
        PlantTarget target(StepModel::Plant{}, kAmps);
        TuneSettings s = settings();
        s.amps = amps;
        const TuneResult r = GuidedTuner::run(target, {kp, 200}, s);
        QCOMPARE(r.outcome, TuneOutcome::Refused);
        QCOMPARE(r.message(), why);
        QVERIFY(target.writes.isEmpty());
    }

    // A start that oscillates itself is left behind; a capture that
    // overshoots less than it did is no reason to stop.
    void oscillatingStartIsLeftBehind()
    {
        PlantTarget target(StepModel::Plant{}, kAmps);
        const TuneResult r = GuidedTuner::run(target, {3000, 600}, settings());
        QVERIFY2(r.outcome == TuneOutcome::Tuned, qPrintable(r.message()));
        QVERIFY(*r.captures.first().metrics.overshoot.value > GuidedTuner::OscillationPercent);
        QVERIFY(*r.bestCapture()->metrics.overshoot.value <= 2.0);
    }

    // The model fitted to exact captures of the simulated drive gives its
    // responses back.
    void modelFitsTheSimulatedDrive()
    {
        QList<TuneCapture> captures;
        const StepOptions o{kAmps, StepModel::SamplePeriodMs, StepModel::PreTrigger, {}};
        for (const TuneGains g : {TuneGains{1000, 200}, TuneGains{1500, 300}, TuneGains{600, 200}}) {
            TuneCapture c;
            c.gains = g;
            c.samples = StepModel::response(g.kp, g.ki, kAmps);
            c.metrics = StepMetrics::compute(std::span<const double>(c.samples.data(), size_t(c.samples.size())), o);
            captures << c;
        }
        const std::optional<GuidedTuner::LoopModel> m = GuidedTuner::fit(captures, settings());
        QVERIFY(m);
        const QVector<double> expected = StepModel::response(800, 250, kAmps);
        const QVector<double> got = m->response({800, 250}, kAmps, int(expected.size()));
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(std::fabs(got[i] - expected[i]) < 0.01, qPrintable(QString::number(i)));
    }
};

QTEST_GUILESS_MAIN(TstGuidedTuner)
#include "tst_guidedtuner.moc"
