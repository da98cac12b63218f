/*
 * Checks CaptureHistory both as a store of captures and as the table model a view reads. The tests
 * add synthetic step responses, whose rise time and overshoot are known from formulas, then look
 * at which ids are held, what changed against the baseline and what each role returns. Ids start
 * at 1 and count up with every capture added, so a list of ids tells exactly what was dropped.
 * Most tests attach Qt's model tester before the first change, which lets it check the signals and
 * indexes of each insertion and removal that follows.
 */
#include "StepCurves.h"
#include "tuning/CaptureHistory.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <set>

using namespace StepCurves;
using Q = StepMetrics::Quantity;

namespace
{
// Gives a 2 A step with samples 0 to 10 at zero and the curve from there on. The period is left
// unset, so figures in ms are missing until a test supplies one.
CaptureData firstOrderCapture(double tau, double kp = 1000)
{
    CaptureData d;
    d.samples = sampled(firstOrder(2, tau));
    d.kp = kp;
    d.ki = 200;
    d.iTest = 2;
    d.time = QDateTime(QDate(2026, 3, 5), QTime(10, 11, 12, 345));
    d.preTrigger = Pre;
    return d;
}

// Keeps the order of the history, so comparing the result checks both what is held and in which
// order.
QList<int> ids(const CaptureHistory &h)
{
    QList<int> out;
    for (const Capture &c : h.captures())
        out << c.id;
    return out;
}

// Both ends are included: range(4, 11) gives eight ids.
QList<int> range(int from, int to)
{
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out << i;
    return out;
}

// Metric columns follow the order of quantities(), so the tests need no fixed column numbers. A
// quantity missing from that list would give index -1 and point to the column before the metrics.
int columnOf(Q q)
{
    return CaptureHistory::FirstMetricColumn + int(StepMetrics::quantities().indexOf(q));
}
} // namespace

// The session's captures: capacity, the pinned baseline, changes against
// it, colours, and the table the analysis view shows.
class TstCaptureHistory : public QObject
{
    Q_OBJECT
private slots:
    void addingBeyondCapacityDropsTheOldest()
    {
        CaptureHistory h;
        QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(h.capacity(), 8);
        // Eleven captures into eight places: ids 1 to 3 go and 4 to 11 stay.
        for (int i = 0; i < 11; ++i)
            QCOMPARE(h.add(firstOrderCapture(10)), i + 1);
        QCOMPARE(ids(h), range(4, 11));
        QCOMPARE(h.rowCount(), 8);
        QCOMPARE(h.find(3), nullptr);
        QCOMPARE(h.find(11)->kp, 1000.0);

        QVERIFY(h.remove(6));
        // A second removal of the same id reports failure and changes nothing.
        QVERIFY(!h.remove(6));
        QCOMPARE(ids(h), (QList<int>{4, 5, 7, 8, 9, 10, 11}));
        QCOMPARE(h.add(firstOrderCapture(10)), 12); // ids are never reused
        h.clear();
        QCOMPARE(h.rowCount(), 0);
        // clear() empties the table but does not restart the numbering.
        QCOMPARE(h.add(firstOrderCapture(10)), 13);
    }

    void theBaselineIsPinned()
    {
        CaptureHistory h;
        QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Collects every change of baseline; the checks at the end rely on it having been there
        // from the start.
        QSignalSpy changed(&h, &CaptureHistory::baselineChanged);
        h.add(firstOrderCapture(10));
        QVERIFY(!h.setBaseline(2)); // not held
        QCOMPARE(h.baseline(), 0);
        QVERIFY(h.setBaseline(1));
        // With the first one this makes eleven captures. The pinned one takes a place, which
        // leaves seven for the newest others, 5 to 11.
        for (int i = 0; i < 10; ++i)
            h.add(firstOrderCapture(10));
        QCOMPARE(h.rowCount(), 8); // the baseline counts towards the capacity
        QCOMPARE(ids(h), (QList<int>{1, 5, 6, 7, 8, 9, 10, 11}));
        QCOMPARE(h.baseline(), 1);
        QCOMPARE(h.data(h.index(0, 0), CaptureHistory::BaselineRole).toBool(), true);
        QCOMPARE(h.data(h.index(0, 0), Qt::FontRole).value<QFont>().bold(), true);
        QCOMPARE(h.data(h.index(1, 0), CaptureHistory::BaselineRole).toBool(), false);

        // Choosing a newer baseline lets the old one go in turn.
        QVERIFY(h.setBaseline(9));
        h.add(firstOrderCapture(10));
        QCOMPARE(ids(h), (QList<int>{5, 6, 7, 8, 9, 10, 11, 12}));

        // Removing the baseline itself is allowed and leaves none chosen, which is reported as id
        // 0.
        QVERIFY(h.remove(9));
        QCOMPARE(h.baseline(), 0);
        // Three signals in all: chosen 1, chosen 9, and none after the removal. The refused choice
        // of capture 2 and the captures added in between emit nothing.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
        QCOMPARE(changed.at(1).at(0).toInt(), 9);
        QCOMPARE(changed.at(2).at(0).toInt(), 0);
    }

    void capacity_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<QList<int>>("kept"); // of 12 captures, baseline 2

        // The capacity is held between 8 and 64. Shrinking drops the oldest captures but steps
        // over the baseline: going from 12 to 9 removes 1, 3 and 4 and leaves 2 in place.
        QTest::newRow("larger") << 20 << 20 << range(1, 12);
        QTest::newRow("smaller") << 9 << 9 << (QList<int>{2, 5, 6, 7, 8, 9, 10, 11, 12});
        QTest::newRow("below the least") << 3 << 8 << (QList<int>{2, 6, 7, 8, 9, 10, 11, 12});
        QTest::newRow("above the most") << 1000 << 64 << range(1, 12);
    }
    void capacity()
    {
        QFETCH(int, asked);
        QFETCH(int, capacity);
        QFETCH(QList<int>, kept);
        CaptureHistory h;
        QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Needed before filling, as the default of 8 would already have dropped the first four.
        h.setCapacity(12);
        for (int i = 0; i < 12; ++i)
            h.add(firstOrderCapture(10));
        // Must come before the capacity is changed, or capture 2 would be dropped as one of the
        // oldest.
        h.setBaseline(2);
        h.setCapacity(asked);
        QCOMPARE(h.capacity(), capacity);
        QCOMPARE(ids(h), kept);
    }

    // Changes against the baseline: rise time doubles with the time
    // constant; a figure the baseline lacks, or lacks as a divisor, says so.
    void deltas()
    {
        CaptureHistory h;
        QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const int base = h.add(firstOrderCapture(10));
        const int slow = h.add(firstOrderCapture(20));
        CaptureData ringing = firstOrderCapture(10);
        // A damped frequency of pi / 20 puts the first peak exactly 20 samples after the step. The
        // peak is thus itself a sample, and the overshoot of about 37.2 % can be checked to 1e-9
        // further down.
        ringing.samples = sampled(secondOrder(2, 0.3, std::numbers::pi / 20));
        const int ring = h.add(ringing);

        // Without a baseline the change carries a reason instead of a value, and the model's role
        // returns an invalid variant.
        QCOMPARE(h.delta(slow, Q::RiseSamples).absolute.reason, QStringLiteral("No baseline is chosen."));
        QVERIFY(!h.data(h.index(1, columnOf(Q::RiseSamples)), CaptureHistory::DeltaRole).isValid());
        h.setBaseline(base);

        const MetricDelta rise = h.delta(slow, Q::RiseSamples);
        // The 10-90 % rise of a first order is tau ln 9, so the difference is (20 - 10) ln 9,
        // about 21.97 samples. The margin allows for the curve being known only at whole samples.
        QVERIFY(std::fabs(*rise.absolute.value - 10 * std::log(9.0)) < 0.03);
        QVERIFY(std::fabs(*rise.percent.value - 100) < 0.1);
        QCOMPARE(h.data(h.index(1, columnOf(Q::RiseSamples)), CaptureHistory::DeltaRole).toDouble(),
                 *rise.absolute.value);
        QCOMPARE(h.data(h.index(1, columnOf(Q::RiseSamples)), CaptureHistory::DeltaPercentRole).toDouble(),
                 *rise.percent.value);

        // Against itself: no change.
        QCOMPARE(*h.delta(base, Q::Settle2Samples).absolute.value, 0.0);
        QCOMPARE(*h.delta(base, Q::Settle2Samples).percent.value, 0.0);

        // The baseline has no overshoot, so its figure is 0: the difference is the whole overshoot
        // of the other capture, but there is nothing to divide by for a percentage.
        const MetricDelta overshoot = h.delta(ring, Q::OvershootPercent);
        QVERIFY(std::fabs(*overshoot.absolute.value - overshootPercent(0.3)) < 1e-9);
        QCOMPARE(overshoot.percent.reason, QStringLiteral("The baseline's figure is 0."));

        // Here the figure is missing in the baseline and not zero. The prefix tells the user which
        // of the two captures lacks it.
        const MetricDelta peakTime = h.delta(ring, Q::PeakTimeSamples);
        QCOMPARE(peakTime.absolute.reason, QStringLiteral("Baseline: No overshoot."));
        QCOMPARE(peakTime.percent.reason, QStringLiteral("Baseline: No overshoot."));
        QVERIFY(!h.data(h.index(2, columnOf(Q::PeakTimeSamples)), CaptureHistory::DeltaRole).isValid());

        // Neither capture has a period; the capture's own reason comes first and has no prefix.
        const MetricDelta noPeriod = h.delta(slow, Q::RiseMs);
        QCOMPARE(noPeriod.absolute.reason, QStringLiteral("The sample period is not known."));

        QCOMPARE(h.delta(99, Q::RiseSamples).absolute.reason, QStringLiteral("No such capture."));
    }

    // A period learnt after the capture: the durations in ms follow it, and
    // so do the changes of the others against a baseline that got it.
    void periodGivenLater()
    {
        CaptureHistory h;
        QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const int base = h.add(firstOrderCapture(10));
        CaptureData timed = firstOrderCapture(20);
        timed.periodMs = 0.05;
        const int slow = h.add(timed);
        h.setBaseline(base);
        QCOMPARE(h.delta(slow, Q::RiseMs).absolute.reason, QStringLiteral("Baseline: The sample period is not known."));

        // Attached only now, so that signals from adding captures and choosing the baseline do not
        // count.
        QSignalSpy changed(&h, &QAbstractItemModel::dataChanged);
        QVERIFY(h.setPeriodMs(base, 0.05));
        QVERIFY(!changed.isEmpty());
        const Capture &b = *h.find(base);
        QCOMPARE(b.periodMs, std::optional(0.05));
        QCOMPARE(*b.metrics.riseTime.ms.value, *b.metrics.riseTime.samples.value * 0.05);
        // The expected change is 0.05 * 10 ln 9, about 1.1 ms; the margin is the sample margin
        // used in deltas(), scaled by the period.
        QVERIFY(std::fabs(*h.delta(slow, Q::RiseMs).absolute.value - 0.05 * 10 * std::log(9.0)) < 0.002);
        QCOMPARE(h.data(h.index(1, columnOf(Q::RiseMs)), CaptureHistory::DeltaRole).toDouble(),
                 *h.delta(slow, Q::RiseMs).absolute.value);

        // An empty period takes the knowledge away again, and the figure in ms goes back to giving
        // its reason.
        QVERIFY(h.setPeriodMs(base, std::nullopt));
        QCOMPARE(h.find(base)->metrics.riseTime.ms.reason, QStringLiteral("The sample period is not known."));
        QVERIFY(!h.setPeriodMs(99, 0.05));
    }

    // Each capture keeps its colour; held captures never share one while
    // the palette lasts, and a freed colour is handed out again.
    void colours()
    {
        const QList<QColor> &palette = CaptureHistory::palette();
        // Eight is the smallest capacity a history can have, so a shorter palette would run out
        // even there.
        QVERIFY(palette.size() >= 8);
        std::set<QRgb> distinct;
        for (const QColor &c : palette)
            distinct.insert(c.rgb());
        QCOMPARE(distinct.size(), size_t(palette.size()));

        CaptureHistory h;
        // Filling the history to the size of the palette uses every colour once. The palette may
        // therefore not exceed the largest capacity of 64, or the count below would not match.
        h.setCapacity(int(palette.size()));
        for (int i = 0; i < palette.size(); ++i)
            h.add(firstOrderCapture(10));
        std::set<QRgb> held;
        for (const Capture &c : h.captures())
            held.insert(c.colour.rgb());
        QCOMPARE(held.size(), size_t(palette.size()));

        // Copied as values, because find() returns a pointer and capture 3 is removed next.
        const QColor freed = h.find(3)->colour;
        const QColor kept = h.find(4)->colour;
        h.remove(3);
        // All other colours are in use at this point, so the new capture can only get the freed
        // one.
        const int fresh = h.add(firstOrderCapture(10));
        QCOMPARE(h.find(fresh)->colour, freed);
        QCOMPARE(h.find(4)->colour, kept);
        QCOMPARE(h.data(h.index(0, CaptureHistory::IdColumn), Qt::DecorationRole).value<QColor>(),
                 h.captures().first().colour);

        // A long session with a pinned baseline: still no two alike.
        h.setCapacity(8);
        h.setBaseline(h.captures().first().id);
        // Beside the pinned capture seven places are left, so 40 additions renew them more than
        // five times, and colours have to be reused over and over.
        for (int i = 0; i < 40; ++i) {
            h.add(firstOrderCapture(10));
            std::set<QRgb> now;
            for (const Capture &c : h.captures())
                now.insert(c.colour.rgb());
            QCOMPARE(now.size(), size_t(h.captures().size()));
        }
    }

    // What a view shows: text, values, reasons, headers.
    void table()
    {
        CaptureHistory h;
        QAbstractItemModelTester tester(&h, QAbstractItemModelTester::FailureReportingMode::QtTest);
        CaptureData d = firstOrderCapture(10, 1500);
        d.periodMs = 0.02;
        h.add(d);
        CaptureData untimed = firstOrderCapture(10);
        untimed.time = QDateTime();
        // Taken before the capture without a time is added, so that the time the history fills in
        // can be checked against it.
        const QDateTime before = QDateTime::currentDateTime();
        h.add(untimed);

        QCOMPARE(h.columnCount(), CaptureHistory::FirstMetricColumn + int(StepMetrics::quantities().size()));
        QCOMPARE(h.headerData(CaptureHistory::KpColumn, Qt::Horizontal).toString(), QStringLiteral("Kp"));
        QCOMPARE(h.headerData(columnOf(Q::RiseMs), Qt::Horizontal).toString(),
                 QStringLiteral("Rise time 10-90 % (ms)"));
        QCOMPARE(h.headerData(columnOf(Q::OvershootPercent), Qt::Horizontal).toString(),
                 QStringLiteral("Overshoot (%)"));

        QCOMPARE(h.data(h.index(0, CaptureHistory::IdColumn)).toString(), QStringLiteral("1"));
        QCOMPARE(h.data(h.index(0, CaptureHistory::TimeColumn)).toString(), QStringLiteral("10:11:12"));
        QCOMPARE(h.data(h.index(0, CaptureHistory::KpColumn)).toString(), QStringLiteral("1500"));
        QCOMPARE(h.data(h.index(0, CaptureHistory::ITestColumn)).toString(), QStringLiteral("2"));
        // 10 ln 9 samples of 0.02 ms.
        QCOMPARE(h.data(h.index(0, columnOf(Q::RiseMs))).toString(), QStringLiteral("0.4394"));
        // 10 ln 9 is about 21.97 and is shown with one decimal, while ValueRole below gives the
        // unrounded figure.
        QCOMPARE(h.data(h.index(0, columnOf(Q::RiseSamples))).toString(), QStringLiteral("22.0"));
        QCOMPARE(h.data(h.index(0, columnOf(Q::RiseSamples)), CaptureHistory::ValueRole).toDouble(),
                 *h.captures().first().metrics.riseTime.samples.value);
        QCOMPARE(h.data(h.index(0, CaptureHistory::IdColumn), CaptureHistory::IdRole).toInt(), 1);

        // The second capture has no period: the cell shows a dash, the tooltip says why, and
        // ValueRole is invalid so that no number can be mistaken for a result.
        const QModelIndex noMs = h.index(1, columnOf(Q::RiseMs));
        QCOMPARE(h.data(noMs).toString(), QStringLiteral("\u2013"));
        QCOMPARE(h.data(noMs, Qt::ToolTipRole).toString(), QStringLiteral("The sample period is not known."));
        QVERIFY(!h.data(noMs, CaptureHistory::ValueRole).isValid());
        QVERIFY(h.captures().at(1).time >= before);

        // Both captures come from the same curve and differ only in gain and period, so the change
        // in samples is zero.
        h.setBaseline(2);
        QCOMPARE(h.data(h.index(0, columnOf(Q::RiseSamples)), Qt::ToolTipRole).toString(),
                 QStringLiteral("Against the baseline: 0.0 (0.0 %)"));
    }
};

// Unlike the export test this one reads a QFont from the model, which needs a QGuiApplication to
// exist.
QTEST_MAIN(TstCaptureHistory)
#include "tst_capturehistory.moc"
