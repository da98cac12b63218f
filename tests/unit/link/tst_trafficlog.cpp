#include "LinkRig.h"

#include "link/Exchange.h"
#include "link/LinkObserver.h"
#include "link/Registers.h"
#include "link/TrafficLog.h"
#include "sim/SimPort.h"

#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(ReplyOutcome)

namespace
{
using Dir = TrafficRecord::Direction;

// "1 -2 **": a read reply's values as a view shows them.
QString wordsText(const TrafficRecord &r)
{
    QStringList out;
    for (const auto &w : r.words())
        out << (w ? QString::number(*w) : QStringLiteral("**"));
    return out.join(QLatin1Char(' '));
}

// The simulated drive on the manual clock, with a traffic log on its link.
struct SimRig {
    ManualClock clock;
    SimDrive drive;
    SimPort port{drive, clock};
    ScriptedPrompter prompter;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};
    TrafficLog log;

    SimRig()
    {
        clock.failPast(600000);
        port.open(QStringLiteral("sim:drive"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        link.setBaudK(38);
        link.setObserver(&log);
    }
    bool read(quint16 reg, int attempts = 12)
    {
        return Exchange::run(link, Exchange::Request::read(reg), {.attempts = attempts}).ok();
    }
    bool write(quint16 reg, quint16 value)
    {
        return Exchange::run(link, Exchange::Request::write(reg, value), {.attempts = 12}).ok();
    }
};
} // namespace

// What the traffic log makes of the link's frames: each frame decoded, the
// passwords masked, each transaction's end named, and the session's counts.
class TstTrafficLog : public QObject
{
    Q_OBJECT
private slots:
    // One transaction through the link per row, named by its request (and
    // what comes back where that is the point).
    void decodesEachKindOfFrame_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("data");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("hiddenLooks");
        QTest::addColumn<bool>("closeFirst");
        QTest::addColumn<QString>("txHex");
        QTest::addColumn<QString>("rxHex");
        QTest::addColumn<ReplyOutcome>("outcome");
        QTest::addColumn<QString>("words");
        const auto row = [](const char *name, int fn, int reg, int data, const char *reply, int hidden, bool close,
                            const char *tx, const char *rx, ReplyOutcome outcome, const char *words) {
            QTest::newRow(name) << fn << reg << data << hexBytes(reply) << hidden << close << QString(tx) << QString(rx)
                                << outcome << QString(words);
        };
        using O = ReplyOutcome;
        row("01 03 00 00 00 01 84 0A", 3, 0, 1, "01 03 02 00 01 79 84", 0, false, "01 03 00 00 00 01 84 0A",
            "01 03 02 00 01 79 84", O::Ok, "1");
        row("01 03 00 10 00 0A C4 08", 3, 16, 10, readReply(10, {0x8000, 0x7FFF, 0xFFFF, 5}).toHex(' ').constData(), 0,
            false, "01 03 00 10 00 0A C4 08", "", O::Ok, "-32768 32767 -1 5 -32768 32767 -1 5 -32768 32767");
        row("01 06 00 1F 00 64 B9 E7", 6, 31, 100, "01 06 00 1F 00 64 B9 E7", 0, false, "01 06 00 1F 00 64 B9 E7",
            "01 06 00 1F 00 64 B9 E7", O::Ok, "");
        row("01 03 00 C0 00 01 84 36: user password read", 3, 192, 1, "01 03 02 30 39 6C 56", 0, false,
            "01 03 00 C0 00 01 84 36", "01 03 02 ** ** ** **", O::Ok, "**");
        row("01 06 00 FB ** ** ** **: administrator password write", 6, 251, 0x1234, "01 06 00 FB 12 34 F5 4C", 0,
            false, "01 06 00 FB ** ** ** **", "01 06 00 FB ** ** ** **", O::Ok, "");
        row("01 03 00 BF 00 02 F5 EF: a block that takes in register 192", 3, 191, 2, "01 03 04 00 07 30 39 9F E0", 0,
            false, "01 03 00 BF 00 02 F5 EF", "01 03 04 00 07 ** ** ** **", O::Ok, "7 **");
        row("01 03 02 00 01 00 00: CRC wrong", 3, 0, 1, "01 03 02 00 01 00 00", 0, false, "01 03 00 00 00 01 84 0A",
            "01 03 02 00 01 00 00", O::CrcError, "1");
        row("02 03 02 00 01 3D 84: another address", 3, 0, 1, "02 03 02 00 01 3D 84", 0, false,
            "01 03 00 00 00 01 84 0A", "02 03 02 00 01 3D 84", O::AddressOrFunction, "1");
        row("01 04 02 00 01 78 F0: another function", 3, 0, 1, "01 04 02 00 01 78 F0", 0, false,
            "01 03 00 00 00 01 84 0A", "01 04 02 00 01 78 F0", O::AddressOrFunction, "1");
        row("01 03 04 00 01 99 85: byte count 4 for one register", 3, 0, 1, "01 03 04 00 01 99 85", 0, false,
            "01 03 00 00 00 01 84 0A", "01 03 04 00 01 99 85", O::ByteCount, "1");
        row("01 06 00 1F 00 65 78 27: echo of another value", 6, 31, 100, "01 06 00 1F 00 65 78 27", 0, false,
            "01 06 00 1F 00 64 B9 E7", "01 06 00 1F 00 65 78 27", O::Echo, "");
        row("01 03 02 00 01 79 84 after two looks", 3, 0, 1, "01 03 02 00 01 79 84", 2, false,
            "01 03 00 00 00 01 84 0A", "01 03 02 00 01 79 84", O::Late, "1");
        row("no reply", 3, 1, 1, "", 0, false, "01 03 00 01 00 01 D5 CA", "", O::Timeout, "");
        row("01 03 02 00 01: five of seven bytes", 3, 0, 1, "01 03 02 00 01", 0, false, "01 03 00 00 00 01 84 0A", "",
            O::Timeout, "");
        row("01 03 02 00 01 79 84 00: one byte too many", 3, 0, 1, "01 03 02 00 01 79 84 00", 0, false,
            "01 03 00 00 00 01 84 0A", "", O::TooManyBytes, "");
        row("port closed before the reply", 3, 0, 1, "01 03 02 00 01 79 84", 0, true, "01 03 00 00 00 01 84 0A", "",
            O::PortClosed, "");
    }
    void decodesEachKindOfFrame()
    {
        QFETCH(int, function);
        QFETCH(int, reg);
        QFETCH(int, data);
        QFETCH(QByteArray, reply);
        QFETCH(int, hiddenLooks);
        QFETCH(bool, closeFirst);
        QFETCH(QString, txHex);
        QFETCH(QString, rxHex);
        QFETCH(ReplyOutcome, outcome);
        QFETCH(QString, words);
        LinkRig rig;
        TrafficLog log;
        rig.link.setObserver(&log);
        if (!reply.isEmpty())
            rig.port.replies << ScriptedPort::Reply{reply, hiddenLooks};
        rig.link.SendRequest(1, quint8(function), float(reg), float(data));
        if (closeFirst)
            rig.port.close();
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, quint8(function));

        const QList<TrafficRecord> records = log.since(0);
        QCOMPARE(records.size(), 2);
        const TrafficRecord &tx = records[0];
        const TrafficRecord &rx = records[1];
        QCOMPARE(tx.dir, Dir::Tx);
        QCOMPARE(rx.dir, Dir::Rx);
        QCOMPARE(tx.hex(), txHex);
        if (rxHex.isEmpty() && outcome == ReplyOutcome::Ok)
            rxHex = QString::fromLatin1(reply.toHex(' ').toUpper()); // long, spelt by its builder
        QCOMPARE(rx.hex(), rxHex);
        QCOMPARE(rx.outcome, outcome);
        QCOMPARE(wordsText(rx), words);
        for (const TrafficRecord &r : records) {
            QCOMPARE(int(r.function), function);
            QCOMPARE(int(r.reg), reg);
            QCOMPARE(int(r.countOrValue), r.secret && function == Reg::FnWrite ? 0 : data);
            // What is masked is not kept either.
            const QVector<bool> mask = r.mask();
            for (int i = 0; i < mask.size(); ++i)
                QVERIFY2(!mask[i] || r.bytes[i] == 0, qPrintable(QString::number(i)));
        }
        QCOMPARE(rx.latencyMs >= 0, !rx.bytes.isEmpty());
        QVERIFY(rx.tMs > tx.tMs);
        QCOMPARE(tx.tMs, 0.0);
        // The link's own verdict agrees with the log's.
        QCOMPARE(rig.link.ErrCount() == 0, outcome == ReplyOutcome::Ok);
    }

    // The session's counts over a run on the simulated drive with faults
    // injected, through the retrying exchange the windows use.
    void countsASession()
    {
        SimRig rig;
        rig.drive.injectFault(SimFault::BadCrc, 2);
        QVERIFY(rig.read(Reg::Kp)); // 3 requests, 2 retries, 2 CRC errors
        rig.drive.injectFault(SimFault::AlteredEcho, 1);
        QVERIFY(rig.write(Reg::PeakCurrent, 2048)); // 2 requests, 1 retry, 1 echo error
        rig.drive.injectFault(SimFault::NoReply, 1);
        QVERIFY(rig.read(Reg::Ki)); // 2 requests, 1 retry, 1 timeout
        rig.drive.injectFault(SimFault::NoReply, 1);
        QVERIFY(!rig.read(Reg::Kp, 1)); // failed, and not tried again here
        QVERIFY(rig.read(Reg::Ki));     // another register: no retry
        rig.drive.setLateMs(10);        // complete after some looks, still inside the last one
        rig.drive.injectFault(SimFault::LateReply, 1);
        QVERIFY(rig.read(Reg::Microstep)); // 2 requests, 1 retry, 1 late reply
        rig.drive.injectFault(SimFault::ExtraBytes, 1);
        QVERIFY(rig.read(Reg::Microstep)); // 2 requests, 1 retry, 1 too many bytes

        LinkCounters c = rig.log.counters();
        QCOMPARE(c.requests, 13);
        QCOMPARE(c.retries, 6);
        QCOMPARE(c.crcErrors, 2);
        QCOMPARE(c.timeouts, 2);
        QCOMPARE(c.otherErrors, 3);
        QCOMPARE(c.replies, 10);
        QCOMPARE(c.latencies, 10);

        // The late reply stands out in the latencies.
        double okLatency = -1, lateLatency = -1;
        for (const TrafficRecord &r : rig.log.since(0)) {
            if (r.dir == Dir::Rx && r.outcome == ReplyOutcome::Ok)
                okLatency = r.latencyMs;
            if (r.outcome == ReplyOutcome::Late)
                lateLatency = r.latencyMs;
        }
        QVERIFY(okLatency > 0);
        QVERIFY2(lateLatency >= okLatency + 5, qPrintable(QStringLiteral("%1 %2").arg(lateLatency).arg(okLatency)));
        QCOMPARE(c.latencyMaxMs, lateLatency);
        QVERIFY(c.latencyMeanMs > okLatency - 1 && c.latencyMeanMs < lateLatency);
        QVERIFY(c.latencyP99Ms <= c.latencyMaxMs && c.latencyP99Ms >= lateLatency - 0.1);

        // After a reset the counts start again, and a request that follows
        // a failure from before the reset is no retry.
        rig.drive.injectFault(SimFault::NoReply, 1);
        QVERIFY(!rig.read(Reg::Kp, 1));
        rig.log.resetCounters();
        QVERIFY(rig.read(Reg::Kp));
        c = rig.log.counters();
        QCOMPARE(c.requests, 1);
        QCOMPARE(c.retries, 0);
        QCOMPARE(c.timeouts + c.crcErrors + c.otherErrors, 0);
        QCOMPARE(c.replies, 1);
    }

    // A request started inside another transaction's wait is refused: one
    // record and one error, though its reply is refused as well.
    void aRefusalIsOneRecord()
    {
        LinkRig rig;
        TrafficLog log;
        rig.link.setObserver(&log);
        rig.port.replies << ScriptedPort::Reply{hexBytes("01 03 02 00 01 79 84")};
        QTimer::singleShot(0, [&] {
            rig.link.SendRequest(1, 3, 1, 1);
            rig.link.ReceiveReply(1, 3);
        });
        rig.transact(3, 0, 1);
        QCOMPARE(rig.link.ErrCount(), 0);
        const QList<TrafficRecord> records = log.since(0);
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[1].outcome, ReplyOutcome::Refused);
        QVERIFY(records[1].bytes.isEmpty());
        QCOMPARE(records[2].outcome, ReplyOutcome::Ok);
        QCOMPARE(log.counters().otherErrors, 1);
        QCOMPARE(log.counters().requests, 1);
    }

    // The ring keeps the newest records; a view takes them in batches by
    // number and sees where it missed some.
    void ringWrapsAround()
    {
        TrafficLog log(5);
        for (int i = 0; i < 4; ++i) {
            log.onRequest(framed("01 03 00 00 00 01"), 100.0 + 20 * i);
            LinkReply reply{readReply(1, {quint16(i)}), ReplyOutcome::Ok, 108.0 + 20 * i, 115.0 + 20 * i};
            log.onReply(reply);
        }
        QCOMPARE(log.size(), 5);
        QCOMPARE(log.capacity(), 5);
        QCOMPARE(log.firstSeq(), quint64(4));
        QCOMPARE(log.lastSeq(), quint64(8));

        QList<TrafficRecord> batch = log.since(0, 2);
        QCOMPARE(batch.size(), 2);
        QCOMPARE(batch[0].seq, quint64(4)); // 1 to 3 were dropped
        QCOMPARE(batch[1].seq, quint64(5));
        batch = log.since(batch.last().seq);
        QCOMPARE(batch.size(), 3);
        QCOMPARE(batch.last().seq, quint64(8));
        QCOMPARE(wordsText(batch.last()), QStringLiteral("3"));
        QCOMPARE(batch.last().tMs, 175.0 - 100.0);
        QCOMPARE(batch.last().latencyMs, 7.0);
        QVERIFY(log.since(8).isEmpty());

        log.clear();
        QCOMPARE(log.size(), 0);
        QVERIFY(log.since(0).isEmpty());
        log.onRequest(framed("01 03 00 00 00 01"), 500);
        batch = log.since(8);
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch[0].seq, quint64(9)); // numbers go on
        QCOMPARE(batch[0].tMs, 0.0);        // time starts again
        QCOMPARE(log.counters().requests, 5);
    }
};

QTEST_GUILESS_MAIN(TstTrafficLog)
#include "tst_trafficlog.moc"
