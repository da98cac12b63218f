#include "ScriptedPrompter.h"
#include "SimProcess.h"

#include "link/Clock.h"
#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/HostSerialPort.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/StatusText.h"
#include "shell/LinkReporter.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The link with the host serial port and the real clock against the
// simulated drive program on a pty, at the line's real pace.
class TstE2ePty : public QObject
{
    Q_OBJECT

    struct Host {
        SteadyClock clock;
        HostSerialPort port;
        ScriptedPrompter prompter;
        MemoryStatus status;
        ModbusLink link{port, clock};
        LinkReporter reporter{link, prompter};
        RegisterAccess access{link, status};

        bool open(const QString &device)
        {
            link.setBaudK(38);
            return port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        }
        void transact(quint8 function, float reg, float data, bool shortWait = false)
        {
            link.SendRequest(1, function, reg, data);
            link.DelayMs(shortWait ? link.ShortWait() : link.ReplyWait());
            link.ReceiveReply(1, function);
        }
    };

private slots:
    void initTestCase() { QVERIFY2(QFileInfo::exists(QStringLiteral(VX_DRIVE_SIM)), VX_DRIVE_SIM); }

    // Every read and write is good at the first attempt (ErrCount 0).
    void firstAttempt()
    {
        SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--fault-record", "0=0x41", "--fault-record", "9=4"});
        QVERIFY(!sim.device().isEmpty());
        Host host;
        QVERIFY2(host.open(sim.device()), qPrintable(host.port.errorText()));

        host.transact(3, Reg::ModelCode, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{88});

        host.transact(3, Reg::FaultHistory, 10);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues().first(), float(0x41));
        QCOMPARE(host.link.RegValues().last(), 4.0f);

        host.transact(6, Reg::TestCurrent, 2048);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        host.transact(6, Reg::StepTest, 1, true); // the tuning window's short wait
        QCOMPARE(host.link.ErrCount(), quint8(0));
        host.transact(3, Reg::StepSamples, 200);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues().size(), 200);
        QVERIFY(qAbs(host.link.RegValues().last() - 2048) < 60);

        host.transact(6, Reg::PeakCurrent, 2560);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        host.transact(3, Reg::PeakCurrent, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{2560});

        // Twenty short exchanges in a row, none late.
        for (int i = 0; i < 20; ++i) {
            host.transact(6, Reg::IdleTime, float(100 + i), i % 2);
            QCOMPARE(host.link.ErrCount(), quint8(0));
        }
        QVERIFY(host.prompter.boxes.isEmpty());
    }

    // The retrying access needs one attempt each: the status goes straight to "over".
    void registerAccess()
    {
        SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--user-password", "4321"});
        QVERIFY(!sim.device().isEmpty());
        Host host;
        QVERIFY(host.open(sim.device()));
        host.access.WriteReg(1, Reg::Microstep, 64);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QVERIFY(!host.access.WriteFail());
        QCOMPARE(host.status.text(), QStringLiteral("Communication Over！"));
        host.access.ReadRegs(1, Reg::UserPassword, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{4321});
        QCOMPARE(host.status.text(), QStringLiteral("Communication Over"));
    }

    // The drive answers the password read after the link gave up on it and
    // ignores the next request (vx-drive-sim --fault late-reply:1:25): the
    // next read, of Kp, must not take the password for Kp.
    void lateReplyIsNotTheNextRegisters()
    {
        SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--user-password", "4321", "--fault", "late-reply:1:25"});
        QVERIFY(!sim.device().isEmpty());
        Host host;
        QVERIFY(host.open(sim.device()));
        Exchange::Policy once;
        once.attempts = 1;
        QVERIFY(!Exchange::run(host.link, Exchange::Request::read(Reg::UserPassword), once).ok());
        Exchange::Policy twelve;
        twelve.attempts = 12;
        const Exchange::Result kp = Exchange::run(host.link, Exchange::Request::read(Reg::Kp), twelve);
        QVERIFY(kp.ok());
        QCOMPARE(kp.word(), quint16(1000));
        QVERIFY(kp.attempts >= 2);
        QCOMPARE(host.link.discardedLateBytes(), quint64(7));
    }

    // The device disappears while a request is out: the transaction fails,
    // the port ends closed, later transactions fail the same way.
    void deviceVanishes_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("count");
        QTest::newRow("during a write") << 6 << 5;
        QTest::newRow("during a 200-register read") << 3 << 200;
    }
    void deviceVanishes()
    {
        QFETCH(int, function);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("drive"));
        SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--fault", "vanish", "--link", link});
        QVERIFY(!sim.device().isEmpty());
        Host host;
        QVERIFY(host.open(link));
        host.transact(quint8(function), function == 3 ? Reg::StepSamples : Reg::PulserRun, float(count));
        QVERIFY(host.link.ErrCount() != 0);
        QVERIFY(!host.port.isOpen());
        host.transact(3, Reg::ModelCode, 1);
        QVERIFY(host.link.ErrCount() != 0);
        QVERIFY(!host.port.isOpen());
        QVERIFY(host.prompter.boxes.isEmpty());
        QVERIFY(!QFileInfo::exists(sim.device()));
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // The program's own life: the link made and removed, a clean stop on
    // SIGTERM, and a refusal of settings it cannot use.
    void programLifecycle()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("drive"));
        {
            SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--link", link, "--baud", "19200"});
            QVERIFY(sim.device().startsWith(QLatin1String("/dev/")));
            QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
            sim.process().terminate();
            QVERIFY(sim.process().waitForFinished(3000));
            QCOMPARE(sim.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(sim.process().exitCode(), 0);
        }
        QVERIFY(!QFileInfo(link).isSymLink());

        const ToolRun bad = runTool(QStringLiteral(VX_DRIVE_SIM), {"--fault-record", "12=1"});
        QCOMPARE(bad.exitCode, 2);
        QVERIFY2(bad.out.contains(QLatin1String("--fault-record")), qPrintable(bad.out));
    }
};

QTEST_GUILESS_MAIN(TstE2ePty)
#include "tst_e2e_pty.moc"
