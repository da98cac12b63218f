#include "MainWindowFixture.h"
#include "SimProcess.h"

#include "link/Clock.h"
#include "link/PortDiscovery.h"
#include "link/HostSerialPort.h"

#include "params/ParametersWindow.h"
#include "shell/DeviceWatch.h"
#include "shell/LinkReporter.h"

#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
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
        HostSerialPort serial;
        ScriptedPrompter prompter;
        MemoryStatus status;
        ModbusLink link{serial, clock};
        LinkReporter reporter{link, prompter};
        RegisterAccess access{link, status};
        TaskWindows tasks{serial, prompter};
        QTemporaryDir dataDir;
        HostPortInfoSource host;
        AppContext ctx{serial, clock, prompter, status, link, access, reporter, tasks, dataDir.path()};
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
    // device that is back. The pty is the simulator's own, or a socat pair's
    // in front of it (stopped, or killed so that its link stays behind).
    void lossDuringReadRamThenReadAgain_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("simulator stops") << "simulator";
        QTest::newRow("socat pair stopped") << "socat";
        QTest::newRow("socat pair killed") << "socat-kill";
        QTest::newRow("socat pair back while the failure is told") << "socat-back";
        QTest::newRow("socat pair killed, fast link") << "socat-kill-fast";
        QTest::newRow("simulator stops, fast link") << "simulator-fast";
    }
    void lossDuringReadRamThenReadAgain()
    {
        QFETCH(QString, how);
        const bool fast = how.endsWith(QLatin1String("-fast"));
        how.remove(QLatin1String("-fast"));
        const QString socatProgram = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (how != QLatin1String("simulator") && socatProgram.isEmpty())
            QSKIP("socat is not installed");
        QTemporaryDir dir;
        const QString station = dir.filePath(QStringLiteral("station"));
        const QString simLink = dir.filePath(QStringLiteral("drive"));
        const bool viaSocat = how != QLatin1String("simulator");
        const QStringList simArgs{QStringLiteral("--link"), viaSocat ? simLink : station};
        auto sim = std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), simArgs);
        QVERIFY(!sim->device().isEmpty());
        std::unique_ptr<QProcess> socat;
        const auto startSocat = [&] {
            socat = std::make_unique<QProcess>();
            socat->start(socatProgram, {QStringLiteral("pty,raw,echo=0,link=%1").arg(station),
                                        QStringLiteral("GOPEN:%1,raw,echo=0").arg(sim->device())});
            QVERIFY(socat->waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(station).exists() && QFileInfo(station).symLinkTarget() != QString(),
                                     5000);
        };
        if (viaSocat)
            startSocat();
        const auto goAway = [&] {
            if (!viaSocat) {
                sim.reset();
            } else if (how == QLatin1String("socat-kill")) {
                socat->kill();
                socat->waitForFinished(3000);
            } else {
                socat->terminate();
                socat->waitForFinished(3000);
            }
        };

        Program p(station);
        if (fast)
            p.link.setProfile(LinkProfile::Fast);
        AppContext *c = &p.ctx;
        p.tasks.setFactory(TaskKind::Parameters, [c] { return new ParametersWindow(*c); });
        // Each box stays up a while with the event loop running, as a modal
        // message box does until it is answered.
        bool backEarly = how == QLatin1String("socat-back");
        p.prompter.onShow = [&](const ScriptedPrompter::Box &) {
            if (backEarly) {
                // The user restarts the pair before answering the first box.
                backEarly = false;
                startSocat();
                QTest::qWait(DeviceWatch::IntervalMs + 1000);
            }
            QTest::qWait(300);
        };
        p.openCom2();
        QVERIFY(p.serial.isOpen());
        p.logIn();
        QTRY_VERIFY(!p.main->logIn());
        const auto readRam = [&p] {
            p.main->toolbarButton(2)->trigger();
            QTRY_VERIFY(p.tasks.current() && p.tasks.current()->isVisible());
            QTest::mouseClick(p.tasks.current()->findChild<QPushButton *>(QStringLiteral("readdata")), Qt::LeftButton);
        };

        // The pty goes while Read RAM's fourth register or so is read.
        QTimer::singleShot(100, goAway);
        readRam();
        QTRY_VERIFY_WITH_TIMEOUT(!p.serial.isOpen(), 10000);
        if (how != QLatin1String("socat-back")) // else it is back already
            QTRY_VERIFY_WITH_TIMEOUT(p.main->lostEntry() == 2, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(boxTexts(p).size(), 2, 5000);
        QVERIFY2(boxTexts(p).contains(QStringLiteral("Please check if the communication cable or the drive is ok！")),
                 qPrintable(boxTexts(p).join(QLatin1Char('\n'))));
        QVERIFY(boxTexts(p).contains(lostText(station)));
        QTRY_VERIFY(!p.tasks.current());

        // Back at the same path.
        if (how == QLatin1String("socat-back")) {
        } else if (viaSocat) {
            startSocat();
        } else {
            sim = std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), simArgs);
            QVERIFY(!sim->device().isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(p.comConfig() && p.comConfig()->isVisible(), 10000);
        QTest::mouseClick(p.comConfig()->findChild<QPushButton *>(QStringLiteral("openPort")), Qt::LeftButton);
        QVERIFY2(p.serial.isOpen(), qPrintable(boxTexts(p).join(QLatin1Char('\n'))));
        p.logIn();
        QTRY_VERIFY(!p.main->logIn());
        p.prompter.boxes.clear();

        readRam();
        QTRY_COMPARE_WITH_TIMEOUT(boxTexts(p).size(), 1, 10000);
        QCOMPARE(boxTexts(p)[0], QStringLiteral("Read finish successfully!"));
        // Nothing else comes later either: a stale notice would show now.
        QTest::qWait(2 * DeviceWatch::IntervalMs + 500);
        QCOMPARE(boxTexts(p), QStringList{QStringLiteral("Read finish successfully!")});
        QVERIFY(p.serial.isOpen());
        QVERIFY(p.tasks.current());
        if (socat) {
            socat->terminate();
            socat->waitForFinished(3000);
        }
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
