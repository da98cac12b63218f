#include "sim/StepModel.h"

#include <QtTest>
#include <algorithm>

namespace
{
double overshoot(const QVector<double> &r, double amps)
{
    return *std::max_element(r.cbegin(), r.cend()) / amps - 1;
}

// Last sample that is still more than 2 % away from the test current.
int settledFrom(const QVector<double> &r, double amps)
{
    for (int i = int(r.size()) - 1; i >= 0; --i)
        if (std::abs(r[i] - amps) > 0.02 * amps)
            return i + 1;
    return 0;
}
} // namespace

// The simulated drive's current loop, as an engineer sees it on the plot.
class TstStepModel : public QObject
{
    Q_OBJECT
private slots:
    void currents_data()
    {
        QTest::addColumn<double>("amps");
        QTest::newRow("0.5 A") << 0.5;
        QTest::newRow("1 A") << 1.0;
        QTest::newRow("2 A") << 2.0;
        QTest::newRow("5 A") << 5.0;
    }

    void stepStartsAfterPreTrigger_data() { currents_data(); }
    void stepStartsAfterPreTrigger()
    {
        QFETCH(double, amps);
        const QVector<double> r = StepModel::response(1000, 200, amps);
        QCOMPARE(r.size(), StepModel::Samples);
        for (int i = 0; i <= StepModel::PreTrigger; ++i)
            QCOMPARE(r[i], 0.0);
        QVERIFY(r[StepModel::PreTrigger + 3] > 0);
    }

    void autoTunedGainsAreClean_data() { currents_data(); }
    void autoTunedGainsAreClean()
    {
        QFETCH(double, amps);
        int kp = 0;
        int ki = 0;
        StepModel::autoTune(kp, ki);
        QVERIFY(kp > 0 && kp < 65536 && ki > 0 && ki < 65536);
        const QVector<double> r = StepModel::response(kp, ki, amps);
        QVERIFY2(overshoot(r, amps) < 0.02, qPrintable(QString::number(overshoot(r, amps))));
        QVERIFY2(settledFrom(r, amps) < 110, qPrintable(QString::number(settledFrom(r, amps))));
        QVERIFY(std::abs(r.last() - amps) < 0.01 * amps);
    }

    void factoryGainsOvershootThenSettle_data() { currents_data(); }
    void factoryGainsOvershootThenSettle()
    {
        QFETCH(double, amps);
        const QVector<double> r = StepModel::response(1000, 200, amps);
        QVERIFY(settledFrom(r, amps) < 199);
        QVERIFY(std::abs(r.last() - amps) < 0.02 * amps);
        if (amps <= 2)
            QVERIFY2(overshoot(r, amps) > 0.1, qPrintable(QString::number(overshoot(r, amps))));
    }

    // The lesson of the plot: from the tuned gains up, more Kp gives more
    // overshoot (and at the far end, ringing). Far below them the factory Ki
    // outweighs Kp and overshoots on its own, as on a real loop.
    void overshootGrowsWithKp_data() { currents_data(); }
    void overshootGrowsWithKp()
    {
        QFETCH(double, amps);
        double last = -1;
        for (int kp : {600, 1000, 1500, 2500}) {
            const double os = overshoot(StepModel::response(kp, 200, amps), amps);
            QVERIFY2(os > last, qPrintable(QStringLiteral("Kp %1: %2 after %3").arg(kp).arg(os).arg(last)));
            last = os;
        }
    }

    void integralRemovesTheOffset()
    {
        const QVector<double> pOnly = StepModel::response(1000, 0, 2.0);
        const QVector<double> pi = StepModel::response(1000, 200, 2.0);
        QVERIFY(pOnly.last() < 1.95); // the winding's resistance takes its share
        QVERIFY(std::abs(pi.last() - 2.0) < 0.04);
        QCOMPARE(StepModel::response(0, 0, 2.0).last(), 0.0);
    }
};

QTEST_GUILESS_MAIN(TstStepModel)
#include "tst_stepmodel.moc"
