#include "MainWindowFixture.h"

#include "link/Exchange.h"
#include "shell/TrafficMonitorWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScopeGuard>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

// The traffic monitor fed by a scripted session on the simulated drive:
// the probe, Log In's four reads (two of them passwords), a write, and a
// reply with a bad CRC.
class TstTrafficMonitor : public QObject
{
    Q_OBJECT

    struct Session : MainWindowFixture {
        TrafficMonitorWindow *monitor = nullptr;
        QTableView *view = nullptr;

        Session()
        {
            connectAndLogIn(1, QStringLiteral("8888"));
            run(Exchange::Request::write(31, 2560.0f));
            rig.drive.injectFault(SimFault::BadCrc, 1);
            run(Exchange::Request::read(252));
            action("trafficMonitor")->trigger();
            monitor = main.trafficMonitor();
            QVERIFY(monitor && monitor->isVisible());
            view = child<QTableView>(monitor, "TrafficFrames");
        }
        void run(const Exchange::Request &request) { Exchange::run(rig.link, request, {.attempts = 3}); }
        QString cell(int row, int column) const { return view->model()->index(row, column).data().toString(); }
        // Each row the view shows as "TX | read 192 |" (direction, meaning, outcome).
        QStringList rows() const
        {
            QStringList out;
            for (int r = 0; r < view->model()->rowCount(); ++r) {
                QString outcome = cell(r, 4);
                outcome = outcome.left(outcome.indexOf(QStringLiteral(" · ")));
                out << QStringList{cell(r, 1), cell(r, 3), outcome}.join(QStringLiteral(" | "));
            }
            return out;
        }
        QString counter(const char *name) const { return child<QLabel>(monitor, name)->text(); }
    };

    // Each counter's caption, its text whole and a blank before its value's.
    static void checkCounters(Session &s)
    {
        int checked = 0;
        for (QLabel *value : s.monitor->findChildren<QLabel *>()) {
            auto *caption = s.monitor->findChild<QLabel *>(value->objectName() + QLatin1String("Caption"));
            if (value->objectName().isEmpty() || !caption)
                continue;
            ++checked;
            const QFontMetrics fm = caption->fontMetrics();
            const QRect c = caption->contentsRect().translated(caption->pos());
            const QRect v = value->contentsRect().translated(value->pos());
            const int captionWidth = fm.horizontalAdvance(caption->text());
            QVERIFY2(c.width() >= captionWidth, qPrintable(caption->text()));
            QVERIFY2(v.width() >= value->fontMetrics().horizontalAdvance(value->text()), qPrintable(value->text()));
            QCOMPARE(caption->y(), value->y());
            const int captionEnd = caption->alignment() & Qt::AlignRight ? c.right() : c.left() + captionWidth;
            const int valueStart = value->alignment() & Qt::AlignRight
                                       ? v.right() - value->fontMetrics().horizontalAdvance(value->text())
                                       : v.left();
            QVERIFY2(valueStart - captionEnd >= fm.horizontalAdvance(QLatin1Char(' ')),
                     qPrintable(QStringLiteral("%1 %2: %3 .. %4")
                                    .arg(caption->text(), value->text())
                                    .arg(captionEnd)
                                    .arg(valueStart)));
        }
        QCOMPARE(checked, 9);
    }

private slots:
    void showsTheSessionDecodedWithPasswordsMasked()
    {
        Session s;
        QCOMPARE(s.monitor->objectName(), QStringLiteral("TrafficMonitor"));
        QCOMPARE(s.rows(), (QStringList{
                               "TX | read 0 | ",
                               "RX | 0 = 1000 | ok",
                               "TX | read 192 | ",
                               "RX | 192 = ** | ok",
                               "TX | read 252 | ",
                               "RX | 252 = 12 | ok",
                               "TX | read 251 | ",
                               "RX | 251 = ** | ok",
                               "TX | read 253 | ",
                               "RX | 253 = 88 | ok",
                               "TX | write 31 = 2560 | ",
                               "RX | echo 31 = 2560 | ok",
                               "TX | read 252 | ",
                               "RX | 252 = 12 | CRC error",
                               "TX | read 252 | ",
                               "RX | 252 = 12 | ok",
                           }));
        // A password's bytes and CRC never show.
        QCOMPARE(s.cell(3, 2), QStringLiteral("01 03 02 ** ** ** **"));
        QCOMPARE(s.cell(4, 2), QStringLiteral("01 03 00 FC 00 01 44 3A"));
        // Times are relative to the first frame, in ms.
        QCOMPARE(s.cell(0, 0), QStringLiteral("0.0"));
        QVERIFY(s.cell(15, 0).toDouble() > 0);

        QCOMPARE(s.counter("countRequests"), QStringLiteral("8"));
        QCOMPARE(s.counter("countReplies"), QStringLiteral("8"));
        QCOMPARE(s.counter("countRetries"), QStringLiteral("1"));
        QCOMPARE(s.counter("countTimeouts"), QStringLiteral("0"));
        QCOMPARE(s.counter("countCrcErrors"), QStringLiteral("1"));
        QCOMPARE(s.counter("countOtherErrors"), QStringLiteral("0"));
        QVERIFY(s.counter("latencyMax").endsWith(QStringLiteral(" ms")));
        QTest::mouseClick(s.child<QPushButton>(s.monitor, "countersReset"), Qt::LeftButton);
        QCOMPARE(s.counter("countRequests"), QStringLiteral("0"));
        QCOMPARE(s.counter("latencyMax"), QStringLiteral("–"));
        // The frames stay when the counters are reset.
        QCOMPARE(s.view->model()->rowCount(), 16);
    }

    void pauseFilterAndClear()
    {
        Session s;
        auto *filter = s.child<QLineEdit>(s.monitor, "trafficFilter");
        QTest::keyClicks(filter, QStringLiteral("192, 251"));
        QCOMPARE(s.rows(),
                 (QStringList{"TX | read 192 | ", "RX | 192 = ** | ok", "TX | read 251 | ", "RX | 251 = ** | ok"}));
        // A range takes in the block reads that reach into it.
        s.run(Exchange::Request::read(5, 200));
        s.monitor->pull();
        filter->clear();
        QTest::keyClicks(filter, QStringLiteral("30-31"));
        QCOMPARE(s.view->model()->rowCount(), 4);
        QCOMPARE(s.cell(2, 3), QStringLiteral("read 5..204 (200)"));
        filter->clear();
        QCOMPARE(s.view->model()->rowCount(), 18);

        // Paused, the view takes nothing in; resumed, it catches up.
        QTest::mouseClick(s.child<QPushButton>(s.monitor, "trafficPause"), Qt::LeftButton);
        QVERIFY(s.monitor->paused());
        s.run(Exchange::Request::read(253));
        s.monitor->pull();
        QCOMPARE(s.view->model()->rowCount(), 18);
        QTest::mouseClick(s.child<QPushButton>(s.monitor, "trafficPause"), Qt::LeftButton);
        QCOMPARE(s.view->model()->rowCount(), 20);

        QTest::mouseClick(s.child<QPushButton>(s.monitor, "trafficClear"), Qt::LeftButton);
        QCOMPARE(s.view->model()->rowCount(), 0);
        s.run(Exchange::Request::read(253));
        s.monitor->pull();
        QCOMPARE(s.rows(), (QStringList{"TX | read 253 | ", "RX | 253 = 88 | ok"}));
    }

    void savesWhatTheViewShowsAsCsv()
    {
        Session s;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("frames.csv"));
        s.monitor->setFileChooser([&](QWidget *) { return path; });
        QTest::keyClicks(s.child<QLineEdit>(s.monitor, "trafficFilter"), QStringLiteral("192,31"));
        QTest::mouseClick(s.child<QPushButton>(s.monitor, "trafficSave"), Qt::LeftButton);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(
            lines[0],
            QStringLiteral("seq,time_ms,direction,function,register,count_or_value,frame,meaning,outcome,latency_ms"));
        // The user password (1234 = 04 D2) is nowhere, neither as a value nor as bytes.
        const QStringList request = lines[1].split(QLatin1Char(','));
        QCOMPARE(request.mid(2, 7), (QStringList{"TX", "3", "192", "1", "01 03 00 C0 00 01 84 36", "read 192", ""}));
        const QStringList reply = lines[2].split(QLatin1Char(','));
        QCOMPARE(reply.mid(2, 7), (QStringList{"RX", "3", "192", "", "01 03 02 ** ** ** **", "192 = **", "ok"}));
        QVERIFY(reply[9].toDouble() > 0);
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("04 D2")));
        QCOMPARE(lines[3].split(QLatin1Char(',')).mid(2, 6),
                 (QStringList{"TX", "6", "31", "2560", "01 06 00 1F 0A 00 BE AC", "write 31 = 2560"}));
        QVERIFY(lines[4].contains(QStringLiteral(",echo 31 = 2560,ok,")));
        // No file chosen: nothing is saved, and nothing said.
        s.rig.prompter.boxes.clear();
        QVERIFY(file.remove());
        s.monitor->setFileChooser([](QWidget *) { return QString(); });
        QTest::mouseClick(s.child<QPushButton>(s.monitor, "trafficSave"), Qt::LeftButton);
        QVERIFY(s.rig.prompter.boxes.isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    // Each counter reads "Reply mean: 13.6 ms", never "Reply mean:13.6 ms":
    // the caption's text ends a blank's width before the value's begins, and
    // neither is cut, at the usual font and at twice its size (as at 2x scale
    // with a large font).
    void countersStandApartFromTheirCaptions_data()
    {
        QTest::addColumn<double>("fontScale");
        QTest::newRow("usual font") << 1.0;
        QTest::newRow("twice the font") << 2.0;
    }
    void countersStandApartFromTheirCaptions()
    {
        QFETCH(double, fontScale);
        const QFont usual = QApplication::font();
        const auto restore = qScopeGuard([&] { QApplication::setFont(usual); });
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * fontScale);
        QApplication::setFont(font);

        Session s;
        // The monitor as it opens, then as small as its frame lets it be.
        for (const bool smallest : {false, true}) {
            if (smallest) {
                QWidget *frame = s.monitor->parentWidget();
                frame->resize(frame->minimumSizeHint());
            }
            QApplication::processEvents();
            QVERIFY(s.monitor->width() >= s.monitor->minimumSizeHint().width());
            checkCounters(s);
            if (QTest::currentTestFailed())
                return;
        }
    }
    // A name typed without a suffix is saved with ".csv"; one with a suffix keeps it.
    void savedNameGetsItsSuffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        QTest::newRow("no suffix") << "frames"
                                   << "frames.csv";
        QTest::newRow("ending in a point") << "frames."
                                           << "frames.csv";
        QTest::newRow("with .csv") << "frames.csv"
                                   << "frames.csv";
        QTest::newRow("with another suffix") << "frames.txt"
                                             << "frames.txt";
        QTest::newRow("folder with a point") << "run.1/frames"
                                             << "run.1/frames.csv";
    }
    void savedNameGetsItsSuffix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        Session s;
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("run.1")));
        s.monitor->setFileChooser([&](QWidget *) { return dir.filePath(typed); });
        s.rig.prompter.boxes.clear();
        QTest::mouseClick(s.child<QPushButton>(s.monitor, "trafficSave"), Qt::LeftButton);
        QVERIFY(s.rig.prompter.boxes.isEmpty());
        QVERIFY2(QFile::exists(dir.filePath(saved)), qPrintable(saved));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size() +
                     QDir(dir.filePath("run.1")).entryList(QDir::Files).size(),
                 1);
    }

    // A batch is never taken while a transaction is open, nor (more often
    // than the busy interval) while a sequence holds the link: it comes in
    // at the link's next free moment.
    void batchesWaitForTheLinkToBeFree()
    {
        Session s;
        auto *timer = s.monitor->findChild<QTimer *>(QStringLiteral("trafficPull"));
        QVERIFY(timer);
        s.monitor->setBusyPullMs(3600 * 1000);
        s.monitor->pull();
        const auto rowCount = [&s] { return s.view->model()->rowCount(); };
        const int before = rowCount();

        // The timer fires in the first wait of the next transaction.
        bool inTransaction = false, pending = false;
        int rowsThen = -1;
        QMetaObject::invokeMethod(timer, "timeout", Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            s.monitor,
            [&] {
                inTransaction = s.rig.link.inTransaction();
                pending = s.monitor->pullPending();
                rowsThen = rowCount();
            },
            Qt::QueuedConnection);
        s.run(Exchange::Request::read(253));
        QVERIFY(inTransaction);
        QVERIFY(pending);
        QCOMPARE(rowsThen, before);
        QTRY_COMPARE(rowCount(), before + 2);
        QVERIFY(!s.monitor->pullPending());

        // Between the transactions of a sequence: once it lets the link go.
        {
            LinkHold hold(s.rig.link);
            s.run(Exchange::Request::read(253));
            QMetaObject::invokeMethod(timer, "timeout");
            QVERIFY(s.monitor->pullPending());
            QCOMPARE(rowCount(), before + 2);
            QCoreApplication::processEvents();
            QCOMPARE(rowCount(), before + 2);
        }
        QTRY_COMPARE(rowCount(), before + 4);

        // A long sequence shows its frames between two transactions now and then.
        s.monitor->setBusyPullMs(0);
        {
            LinkHold hold(s.rig.link);
            s.run(Exchange::Request::read(253));
            QMetaObject::invokeMethod(timer, "timeout");
            QCOMPARE(rowCount(), before + 6);
        }
    }

    // The monitor only looks: it opens with the port closed and while a
    // task holds the link, and it sends nothing.
    void isNoLinkUser()
    {
        MainWindowFixture s;
        s.action("trafficMonitor")->trigger();
        QVERIFY(s.main.trafficMonitor() && s.main.trafficMonitor()->isVisible());
        QVERIFY(s.rig.prompter.boxes.isEmpty());
        s.connectAndLogIn(1, QStringLiteral("8888"));
        const qsizetype requests = s.rig.drive.requests().size();
        {
            LinkHold hold(s.rig.link);
            s.action("trafficMonitor")->trigger();
            s.main.trafficMonitor()->pull();
            QCOMPARE(s.child<QTableView>(s.main.trafficMonitor(), "TrafficFrames")->model()->rowCount(), 10);
        }
        QCoreApplication::processEvents();
        QCOMPARE(s.rig.drive.requests().size(), requests);
        QVERIFY(s.rig.prompter.boxes.isEmpty());
    }
};

QTEST_MAIN(TstTrafficMonitor)
#include "tst_trafficmonitor.moc"
