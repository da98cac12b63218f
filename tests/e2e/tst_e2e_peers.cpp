/*
 * Checks the drive link's Modbus RTU framing against independent implementations, so that an error
 * shared by the link and the simulator cannot hide itself. In one direction Host drives a
 * libmodbus server over a socat pty pair; in the other, mbpoll or a Python script talks to the
 * simulated drive, and Host then reads the same register back. Each test starts by checking for
 * its external tools and skips when one is missing. Results of a transaction stay in the link, so
 * they are checked before the next one starts.
 */
#include "ScriptedPrompter.h"
#include "SimProcess.h"

#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/HostSerialPort.h"
#include "link/Registers.h"
#include "shell/LinkReporter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Third-party Modbus peers: the link against a libmodbus RTU server, and
// mbpoll and pymodbus as clients of vx-drive-sim.
class TstE2ePeers : public QObject
{
    Q_OBJECT

    struct Host {
        // Declaration order matters: link holds on to port and clock, and reporter to link and
        // prompter, so those must be constructed first and destroyed last.
        SteadyClock clock;
        HostSerialPort port;
        ScriptedPrompter prompter;
        ModbusLink link{port, clock};
        LinkReporter reporter{link, prompter};

        bool open(const QString &device)
        {
            // The link is told the speed separately from the port, in thousands of baud; both must
            // describe the same line. The parsed settings are dereferenced unchecked, so the
            // literal has to stay valid.
            link.setBaudK(38);
            return port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        }
        void transact(quint8 function, float reg, float data)
        {
            // For function 3, data is the number of registers to read; for function 6 it is the
            // value to write. The outcome is left in ErrCount() and RegValues().
            link.SendRequest(1, function, reg, data);
            link.DelayMs(link.ReplyWait());
            link.ReceiveReply(1, function);
        }
    };

    static QString tool(const char *name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

    // 0-based register numbers (-0), holding registers (-t 4), one poll (-1).
    static QStringList mbpollArgs(const QString &device, int reg, int count = 0)
    {
        // Speed, parity and stop bits repeat those in Host::open(), since both kinds of client
        // address the same simulated drive.
        QStringList args{"-m", "rtu", "-a", "1", "-b", "38400", "-P", "none", "-s", "2",
                         "-d", "8",   "-t", "4", "-0", "-1",    "-o", "1",    "-r", QString::number(reg)};
        if (count > 0)
            args << QStringLiteral("-c") << QString::number(count);
        // The device goes last because mbpoll takes anything after it as values to write: a caller
        // turns the poll into a write by leaving count at 0 and appending the value.
        return args << device;
    }

private slots:
    void libmodbusServer()
    {
        if (QString::fromLatin1(MODBUS_SERVER).isEmpty())
            QSKIP("libmodbus is not installed (libmodbus-dev): no RTU server to test against");
        const QString socat = tool("socat");
        if (socat.isEmpty())
            QSKIP("socat is not installed: no pty pair for the libmodbus server");

        // Declared before the pair and the server, so the directory is removed only after both are
        // destroyed.
        QTemporaryDir dir;
        PtyPair pair(socat, dir.path());
        QVERIFY(pair.ready());
        const QString &serverEnd = pair.serverEnd;
        const QString &hostEnd = pair.hostEnd;
        SimProcess server(QStringLiteral(MODBUS_SERVER), {serverEnd});
        QCOMPARE(server.device(), QStringLiteral("ready"));

        Host host;
        QVERIFY2(host.open(hostEnd), qPrintable(host.port.errorText()));
        host.transact(3, Reg::ModelCode, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{88});

        host.transact(3, Reg::FaultHistory, 10);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues().size(), 10);
        // The server's registers here hold three times their address, so the ten values run 48,
        // 51, ... 75, and a reply shifted by one register would show.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(host.link.RegValues()[i], float((16 + i) * 3));

        host.transact(6, Reg::PeakCurrent, 2560);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        host.transact(3, Reg::PeakCurrent, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{2560});

        // 200 registers are more than a standard server gives in one read: it
        // answers with a 5-byte exception, which ends as a timeout, silently.
        host.transact(3, Reg::StepSamples, 200);
        // Modbus allows at most 125 registers in one read.
        QCOMPARE(host.link.ErrCount(), quint8(12));
        QCOMPARE(host.link.RegValues(), QList<float>{2560}); // the last good read's, untouched
        QVERIFY(host.prompter.boxes.isEmpty());
        QVERIFY(host.port.isOpen());
        // Address, function code with its high bit set, exception code and two CRC bytes.
        QCOMPARE(host.port.bytesWaiting(), 5); // the exception, left unread
        // ...and the exception's bytes do not spoil the next transaction.
        host.transact(3, Reg::ModelCode, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{88});

        host.port.close();
        server.process().terminate();
        server.process().waitForFinished(3000);
    }

    void mbpollReadsAndWrites()
    {
        const QString mbpoll = tool("mbpoll");
        if (mbpoll.isEmpty())
            QSKIP("mbpoll is not installed");
        // Each record is slot=value, and slot 0 is register 16: 0x41 appears below as 65 in [16],
        // and slot 9 as 16 in [25].
        SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--fault-record", "0=0x41", "--fault-record", "9=0x10"});
        QVERIFY(!sim.device().isEmpty());

        ToolRun r = runTool(mbpoll, mbpollArgs(sim.device(), Reg::ModelCode, 1));
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("[253]: \t88")), qPrintable(r.out));

        r = runTool(mbpoll, mbpollArgs(sim.device(), Reg::FaultHistory, 10));
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("[16]: \t65")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("[25]: \t16")), qPrintable(r.out));

        r = runTool(mbpoll, mbpollArgs(sim.device(), Reg::PeakCurrent) << QStringLiteral("2560"));
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        r = runTool(mbpoll, mbpollArgs(sim.device(), Reg::PeakCurrent, 1));
        QVERIFY2(r.out.contains(QStringLiteral("[31]: \t2560")), qPrintable(r.out));

        // The drive holds what mbpoll wrote, as the link reads it.
        Host host;
        // Opened only after the mbpoll runs have ended, so two clients never compete for the
        // replies on one pty.
        QVERIFY(host.open(sim.device()));
        host.transact(3, Reg::PeakCurrent, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{2560});
    }

    void pymodbusReadsAndWrites()
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        // A fixed path, so another python3 found earlier in PATH, with other packages, is not
        // picked up.
        if (!QFileInfo(python).isExecutable())
            QSKIP("/usr/bin/python3 is not installed");
        // Importing first turns a missing module into a skip; in the real script it would count as
        // a failure. The last line of Python's traceback names the error.
        const ToolRun probe = runTool(python, {"-c", "import pymodbus.client"});
        if (probe.exitCode != 0)
            QSKIP(qPrintable(QStringLiteral("pymodbus is not usable (python3-pymodbus, python3-serial-asyncio): ") +
                             probe.out.trimmed().split(QLatin1Char('\n')).last()));

        // Model 86 differs from the 88 the other tests expect, which shows that the value read
        // follows the option.
        SimProcess sim(QStringLiteral(VX_DRIVE_SIM), {"--fault-record", "3=0x08", "--model", "86"});
        QVERIFY(!sim.device().isEmpty());
        // The count is passed by position and the unit as slave=, so the installed pymodbus must
        // accept that call form.
        const QString script = QStringLiteral(R"(
import json, sys
from pymodbus.client import ModbusSerialClient
c = ModbusSerialClient(port=sys.argv[1], baudrate=38400, bytesize=8, parity="N", stopbits=2, timeout=1)
assert c.connect()
out = {}
out["model"] = c.read_holding_registers(253, 1, slave=1).registers
out["faults"] = c.read_holding_registers(16, 10, slave=1).registers
w = c.write_register(32, 128, slave=1)
out["written"] = [w.address, w.value]
out["microstep"] = c.read_holding_registers(32, 1, slave=1).registers
c.close()
print(json.dumps(out))
)");
        // With -c, Python puts the first argument after the script in sys.argv[1].
        const ToolRun r = runTool(python, {"-c", script, sim.device()});
        QVERIFY2(r.exitCode == 0, qPrintable(r.out));
        // Only the last line is parsed, so warnings printed earlier do no harm. Without trimmed()
        // the final newline would make that last piece empty. Bad JSON gives an empty object,
        // which fails the comparisons below.
        const QJsonObject out =
            QJsonDocument::fromJson(r.out.trimmed().split(QLatin1Char('\n')).last().toUtf8()).object();
        QCOMPARE(out.value("model").toArray(), QJsonArray{86});
        // The extra parentheses keep the commas inside the braces from being read as macro
        // argument separators.
        QCOMPARE(out.value("faults").toArray(), (QJsonArray{0, 0, 0, 8, 0, 0, 0, 0, 0, 0}));
        // A Modbus single-register write is answered with an echo of address and value.
        QCOMPARE(out.value("written").toArray(), (QJsonArray{32, 128}));
        QCOMPARE(out.value("microstep").toArray(), QJsonArray{128});

        Host host;
        QVERIFY(host.open(sim.device()));
        host.transact(3, Reg::Microstep, 1);
        QCOMPARE(host.link.ErrCount(), quint8(0));
        QCOMPARE(host.link.RegValues(), QList<float>{128});
    }
};

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TstE2ePeers)
#include "tst_e2e_peers.moc"
