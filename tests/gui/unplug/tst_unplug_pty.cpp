#include "MainWindowFixture.h"
#include "SimProcess.h"

#include "link/Clock.h"
#include "link/PortDiscovery.h"
#include "link/QtSerialPort.h"

#include "params/ParametersWindow.h"
#include "shell/DeviceWatch.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

// The whole program on a real pty of vx-drive-sim, at the line's own pace:
// the simulator goes away (the pty's other end closes, as an unplugged
// adapter's device does) and comes back under the same path.
class TstUnplugPty : public QObject
{
    Q_OBJECT

    struct Program {
        SteadyClock clock;
        QtSerialPort serial;
        ScriptedPrompter prompter;
        MemoryStatus status;
        ModbusLink link{serial, clock, prompter};
        RegisterAccess access{link, status, prompter};
        TaskWindows tasks{serial, prompter};
        QTemporaryDir dataDir;
        HostPortInfoSource host;
        AppContext ctx{serial, clock, prompter, status, link, access, tasks, dataDir.path()};
        std::unique_ptr<MainWindow> main;

        explicit Program(const QString &device)
        {
            ctx.portInfo = &host;
            PortMap pinned;
            pinned.map(2, device);
            main = std::make_unique<MainWindow>(ctx, pinned, QString());
            main->show();
        }
        ComConfigWindow *comConfig() const { return main->comConfig(); }
        void openCom2()
        {
            main->showComConfig();
            comConfig()->findChild<QComboBox *>(QStringLiteral("Combo1_0"))->setCurrentIndex(1);
            QTest::mouseClick(comConfig()->findChild<QPushButton *>(QStringLiteral("openPort")), Qt::LeftButton);
        }
        void logIn()
        {
            QTRY_VERIFY(main->logIn() && !main->logIn()->loading());
            LogInWindow *w = main->logIn();
            w->findChild<QComboBox *>(QStringLiteral("Combo1"))->setCurrentIndex(1);
            QTest::keyClicks(w->findChild<QLineEdit *>(QStringLiteral("Text1")), QStringLiteral("8888"));
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
        }
    };

private slots:
    void lossAndReturnOfThePty()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("station"));
        const QStringList args{QStringLiteral("--link"), link};
        auto sim = std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), args);
        QVERIFY(!sim->device().isEmpty());

        Program p(link);
        p.openCom2();
        QVERIFY(p.serial.isOpen());
        p.logIn();
        QTRY_VERIFY(!p.main->logIn());
        QVERIFY(p.main->toolbarButton(3)->isEnabled());
        QCOMPARE(p.main->findChild<QLabel *>(QStringLiteral("Panel3"))->text(), QStringLiteral("COM2: %1").arg(link));
        QVERIFY(p.prompter.boxes.isEmpty());

        // The simulator goes: the program finds the port closed at once.
        sim.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!p.serial.isOpen(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(p.prompter.boxes.size(), 1, 5000);
        QCOMPARE(p.prompter.boxes[0].text,
                 QStringLiteral("The serial device of COM2 (%1) went away, and the port is closed.\nWhen it is back, "
                                "Com Config offers to open it again.")
                     .arg(link));
        for (int n = 2; n <= 5; ++n)
            QVERIFY(!p.main->toolbarButton(n)->isEnabled());
        QVERIFY(p.main->findChild<QLabel *>(QStringLiteral("Panel3"))->text().isEmpty());
        QCOMPARE(p.main->lostEntry(), 2);

        // It comes back under the same path: Com Config offers it, and Open
        // probes the drive and logs in as usual.
        sim = std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), args);
        QVERIFY(!sim->device().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(p.comConfig() && p.comConfig()->isVisible(), 10000);
        QCOMPARE(p.comConfig()->portNo(), quint8(2));
        QVERIFY(p.comConfig()
                    ->findChild<QLabel *>(QStringLiteral("PortDetails"))
                    ->text()
                    .endsWith(QStringLiteral("It is back: press Open to connect again.")));
        QTest::mouseClick(p.comConfig()->findChild<QPushButton *>(QStringLiteral("openPort")), Qt::LeftButton);
        QVERIFY(p.serial.isOpen());
        p.logIn();
        QTRY_VERIFY(!p.main->logIn());
        QVERIFY(p.main->toolbarButton(3)->isEnabled());
        QCOMPARE(p.prompter.boxes.size(), 1);
    }

    // The pty goes away in the middle of Read RAM and comes back at the same
    // path; after Open, Log In and a new Read RAM whose reads are all
    // answered, the read ends as a good one: no second "went away" for the
    // device that is back.
    void lossDuringReadRamThenReadAgain()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("station"));
        const QStringList args{QStringLiteral("--link"), link};
        auto sim = std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), args);
        QVERIFY(!sim->device().isEmpty());

        Program p(link);
        AppContext *c = &p.ctx;
        p.tasks.setFactory(TaskKind::Parameters, [c] { return new ParametersWindow(*c); });
        p.openCom2();
        p.logIn();
        QTRY_VERIFY(!p.main->logIn());
        const auto readRam = [&p] {
            p.main->toolbarButton(2)->trigger();
            QTRY_VERIFY(p.tasks.current() && p.tasks.current()->isVisible());
            QTest::mouseClick(p.tasks.current()->findChild<QPushButton *>(QStringLiteral("readdata")), Qt::LeftButton);
        };

        // The simulator goes while Read RAM's fourth register is read.
        QTimer::singleShot(100, [&sim] { sim.reset(); });
        readRam();
        QTRY_VERIFY_WITH_TIMEOUT(!p.serial.isOpen(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(p.main->lostEntry() == 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(boxTexts(p).size(), 2, 5000);
        QVERIFY2(boxTexts(p).contains(QStringLiteral("Please check if the communication cable or the drive is ok！")),
                 qPrintable(boxTexts(p).join(QLatin1Char('\n'))));
        QVERIFY(boxTexts(p).contains(lostText(link)));
        QTRY_VERIFY(!p.tasks.current());

        sim = std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), args);
        QVERIFY(!sim->device().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(p.comConfig() && p.comConfig()->isVisible(), 10000);
        QTest::mouseClick(p.comConfig()->findChild<QPushButton *>(QStringLiteral("openPort")), Qt::LeftButton);
        QVERIFY(p.serial.isOpen());
        p.logIn();
        QTRY_VERIFY(!p.main->logIn());
        p.prompter.boxes.clear();

        readRam();
        QTRY_COMPARE_WITH_TIMEOUT(boxTexts(p).size(), 1, 10000);
        QCOMPARE(boxTexts(p)[0], QStringLiteral("Read finish successfully!"));
        // Nothing else comes later either: a stale notice would show now.
        QTest::qWait(3 * DeviceWatch::IntervalMs);
        QCOMPARE(boxTexts(p), QStringList{QStringLiteral("Read finish successfully!")});
        QVERIFY(p.serial.isOpen());
        QVERIFY(p.tasks.current());
    }

private:
    static QStringList boxTexts(const Program &p)
    {
        QStringList out;
        for (const ScriptedPrompter::Box &b : p.prompter.boxes)
            out << b.text;
        return out;
    }
    static QString lostText(const QString &device)
    {
        return QStringLiteral("The serial device of COM2 (%1) went away, and the port is closed.\nWhen it is back, "
                              "Com Config offers to open it again.")
            .arg(device);
    }
};

QTEST_MAIN(TstUnplugPty)
#include "tst_unplug_pty.moc"
