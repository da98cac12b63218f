#include "RealTasksFixture.h"

#include "shell/TrafficMonitorWindow.h"
#include "shell/WindowPlacement.h"

namespace
{
qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a & b;
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}
} // namespace

// Where the windows added to the workspace go: Step Analysis beside Current
// Tuning, the traffic monitor off the windows it would cover. Current Tuning
// keeps its own place where the workspace shows it whole; an added window never covers its controls when the
// workspace has room for both, and covers least of it when it has not. The
// screens are given as the workspace they leave at 1x and at 2x scale (the
// layout is in logical pixels: at 2x a screen has half the room).
class TstPlacement : public QObject
{
    Q_OBJECT

    struct Screen : RealTasksFixture {
        Screen(QSize screen, int scale)
        {
            // The desktop's panel takes some of the height.
            main.setWindowState(Qt::WindowNoState);
            main.resize(screen.width() / scale, (screen.height() - 40) / scale);
            QCoreApplication::processEvents();
        }
        QMdiSubWindow *frame(const QString &name) const
        {
            QWidget *w = shown(name);
            return w ? MainWindowFixture::frameOf(w) : nullptr;
        }
        QRect area() const { return main.workspace()->viewport()->rect(); }
    };

private slots:
    void addedWindowsKeepOffTheTaskWindow_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("scale");
        QTest::addColumn<bool>("monitorFirst");
        for (const QSize screen : {QSize(1920, 1080), QSize(1366, 768), QSize(2560, 1440)})
            for (const int scale : {1, 2})
                for (const bool monitorFirst : {true, false})
                    QTest::addRow("%dx%d at %dx, monitor opened %s", screen.width(), screen.height(), scale,
                                  monitorFirst ? "first" : "last")
                        << screen << scale << monitorFirst;
    }
    void addedWindowsKeepOffTheTaskWindow()
    {
        QFETCH(QSize, screen);
        QFETCH(int, scale);
        QFETCH(bool, monitorFirst);
        Screen s(screen, scale);
        if (monitorFirst)
            s.action("trafficMonitor")->trigger();
        s.action("I_test")->trigger();
        QTRY_VERIFY(s.frame(QStringLiteral("Form1")));
        QTRY_VERIFY(s.frame(QStringLiteral("StepAnalysisWindow")));
        if (!monitorFirst)
            s.action("trafficMonitor")->trigger();
        QVERIFY(s.frame(QStringLiteral("TrafficMonitor")));

        const QRect area = s.area();
        const QMdiSubWindow *tuningFrame = s.frame(QStringLiteral("Form1"));
        const QMdiSubWindow *analysisFrame = s.frame(QStringLiteral("StepAnalysisWindow"));
        const QRect tuning = tuningFrame->geometry();
        const QRect analysis = analysisFrame->geometry();
        const QRect monitor = s.frame(QStringLiteral("TrafficMonitor"))->geometry();

        // Current Tuning where it always opens, unless the workspace would
        // cut it off there: then up and left just enough to lie whole in sight.
        const QPoint own(twips(3500), twips(500));
        if (area.contains(QRect(own, tuning.size()))) {
            QCOMPARE(tuning.topLeft(), own);
        } else {
            QVERIFY(tuning.left() <= own.x() && tuning.top() <= own.y());
            QCOMPARE(tuning.right() <= area.right(), tuning.width() <= area.width());
            QCOMPARE(tuning.bottom() <= area.bottom(), tuning.height() <= area.height());
        }
        // Step Analysis in sight, at least as large as it works at.
        QVERIFY2(area.contains(analysis.topLeft()),
                 qPrintable(QStringLiteral("%1,%2").arg(analysis.x()).arg(analysis.y())));
        QVERIFY(analysis.width() >= 560 && analysis.height() >= 320);
        QVERIFY(analysis.width() >= analysisFrame->minimumSizeHint().width());

        const int besideRoom = area.right() - tuning.right() - 2 * WindowPlacement::Gap;
        const bool roomBeside = besideRoom >= analysis.width() || besideRoom >= 560;
        const int belowRoom = area.bottom() - tuning.bottom() - 2 * WindowPlacement::Gap;
        if (roomBeside || belowRoom >= 320) {
            QVERIFY2(!analysis.intersects(tuning), "Step Analysis over Current Tuning although there was room");
            QVERIFY(area.contains(analysis));
        } else {
            // No room: it covers less of Current Tuning than a window set a
            // little down and right of it (as it used to open) would, and
            // Current Tuning stays in front. (Where Current Tuning had to
            // move to be in sight, it fills the workspace: only the order counts.)
            const QPoint old = tuning.topLeft() + QPoint(40, 40);
            const QRect before(
                old, QSize(std::max(560, area.right() - old.x() - 6), std::max(320, area.bottom() - old.y() - 6)));
            if (tuning.topLeft() == own)
                QVERIFY2(
                    overlap(analysis, tuning) < overlap(before, tuning),
                    qPrintable(QStringLiteral("%1 vs %2").arg(overlap(analysis, tuning)).arg(overlap(before, tuning))));
            const QList<QMdiSubWindow *> order = s.main.workspace()->subWindowList(QMdiArea::StackingOrder);
            QVERIFY(order.indexOf(const_cast<QMdiSubWindow *>(tuningFrame)) >
                    order.indexOf(const_cast<QMdiSubWindow *>(analysisFrame)));
        }

        // The monitor is off both windows wherever the workspace has a place
        // for it at its smallest (found here by trying every fourth pixel).
        const QSize least = s.frame(QStringLiteral("TrafficMonitor"))->minimumSizeHint().boundedTo(monitor.size());
        const int gap = WindowPlacement::Gap;
        bool roomForMonitor = false;
        for (int x = area.left(); !roomForMonitor && x + least.width() <= area.right() + 1; x += 4)
            for (int y = area.top(); !roomForMonitor && y + least.height() <= area.bottom() + 1; y += 4) {
                const QRect r(QPoint(x, y), least);
                roomForMonitor = !r.intersects(tuning.adjusted(-gap, -gap, gap, gap)) &&
                                 !r.intersects(analysis.adjusted(-gap, -gap, gap, gap));
            }
        if (roomForMonitor) {
            QVERIFY2(!monitor.intersects(tuning), "the monitor over Current Tuning");
            QVERIFY2(!monitor.intersects(analysis), "the monitor over Step Analysis");
        }
        QVERIFY2(roomForMonitor || screen.width() / scale < 1500, "expected room for every window");
        QVERIFY(area.contains(monitor.topLeft()));
    }

    // The placement on its own: beside the window when there is room, the
    // least overlap when there is none, and never smaller than the minimum.
    void placeBesideOrWhereItCoversLeast_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("near");
        QTest::addColumn<QSize>("want");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("room to the right") << QRect(0, 0, 1000, 600) << QRect(100, 50, 400, 300) << QSize(480, 600)
                                           << QSize(300, 200) << QRect(506, 0, 480, 600);
        QTest::newRow("room below only") << QRect(0, 0, 600, 800) << QRect(100, 50, 400, 300) << QSize(500, 400)
                                         << QSize(300, 200) << QRect(100, 356, 500, 400);
        QTest::newRow("room to the left only") << QRect(0, 0, 800, 400) << QRect(450, 0, 350, 400) << QSize(400, 400)
                                               << QSize(300, 200) << QRect(44, 0, 400, 400);
        // Any 400 x 200 place covers at least 200 x 170 of the window.
        QTest::newRow("no room: the least overlap") << QRect(0, 0, 700, 300) << QRect(200, 30, 450, 260)
                                                    << QSize(600, 300) << QSize(400, 200) << QRect(0, 0, 400, 200);
    }
    void placeBesideOrWhereItCoversLeast()
    {
        QFETCH(QRect, area);
        QFETCH(QRect, near);
        QFETCH(QSize, want);
        QFETCH(QSize, minimum);
        QFETCH(QRect, expected);
        WindowPlacement::Request request;
        request.area = area;
        request.near = near;
        request.keepClear = {near};
        request.want = want;
        request.minimum = minimum;
        QCOMPARE(WindowPlacement::place(request), expected);
    }
};

QTEST_MAIN(TstPlacement)
#include "tst_placement.moc"
