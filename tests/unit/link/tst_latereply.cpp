#include "LinkRig.h"
#include "SimLinkRig.h"

#include "cli/DriveLogin.h"
#include "link/Exchange.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"

#include <QtTest>

Q_DECLARE_METATYPE(LinkProfile)

namespace
{
// A drive whose registers all hold different values, so that a value read
// for the wrong register shows.
void giveDistinctValues(SimDrive &drive)
{
    for (size_t i = 0; i < Reg::ParameterSet.size(); ++i)
        drive.setValue(Reg::ParameterSet[i], quint16(1100 + 37 * i));
    drive.setValue(Reg::UserPassword, 4321);
    drive.setValue(Reg::AdminPassword, 8765);
}

// One read of `reg` with a single attempt, as the connection probe makes it.
Exchange::Result readOnce(ModbusLink &link, quint16 reg)
{
    Exchange::Policy once;
    once.attempts = 1;
    return Exchange::run(link, Exchange::Request::read(reg), once);
}
} // namespace

// A read reply carries no register number: a drive that answers a request
// after it gave up, and then misses the next one, must not have its late
// answer taken as the next register's value.
class TstLateReply : public QObject
{
    Q_OBJECT
private slots:
    // The drive answers request K late (after the link gave up on it) and
    // ignores request K + 1. K is either a one-attempt read just before the
    // sequence (so K + 1 is the sequence's first request, for another
    // register), or a request inside the sequence. Every value the sequence
    // returns is the drive's own for that register.
    void lateReplyIsNeverTakenForTheNextRequest_data()
    {
        QTest::addColumn<QString>("sequence"); // read, login, readBack
        QTest::addColumn<int>("lateReg");      // the one-attempt read before it; -1: none
        QTest::addColumn<int>("request");      // K, counted from the sequence's first request
        QTest::addColumn<double>("lateMs");
        QTest::addColumn<LinkProfile>("profile");
        for (const LinkProfile profile : {LinkProfile::Prescribed, LinkProfile::Fast}) {
            const char *p = profile == LinkProfile::Fast ? "fast" : "prescribed";
            const auto row = [&](const char *name) -> QTestData & { return QTest::addRow("%s, %s", name, p); };
            // Read RAM: a password, read just before, must not come back as Kp.
            row("read: password before Kp") << "read" << int(Reg::UserPassword) << 0 << 25.0 << profile;
            row("read: row 5, first attempt") << "read" << -1 << 5 << 25.0 << profile;
            row("read: row 5, far too late") << "read" << -1 << 5 << 60.0 << profile;
            // Log In: the probe's late answer (Kp) must not be the user password.
            row("login: probe before password") << "login" << int(Reg::Kp) << 0 << 25.0 << profile;
            row("login: firmware read") << "login" << -1 << 2 << 25.0 << profile;
            // Read-back: Kp ignores the write of V; Ki took V. Ki's late
            // answer taken as Kp's would make the write look verified. A
            // reply later than the quiet line's wait still reaches the next
            // request: then the second read-back catches it.
            row("read-back: Ki before Kp") << "readBack" << int(Reg::Ki) << 0 << 25.0 << profile;
            row("read-back: Ki before Kp, past the quiet wait") << "readBack" << int(Reg::Ki) << 0 << 40.0 << profile;
            row("read-back: row 3") << "readBack" << -1 << 4 << 25.0 << profile;
        }
    }
    void lateReplyIsNeverTakenForTheNextRequest()
    {
        QFETCH(QString, sequence);
        QFETCH(int, lateReg);
        QFETCH(int, request);
        QFETCH(double, lateMs);
        QFETCH(LinkProfile, profile);

        SimLinkRig rig;
        rig.link.setProfile(profile);
        giveDistinctValues(rig.drive);
        ParamTable table;
        ParameterTransfer transfer(rig.link, rig.access);
        constexpr quint16 v = 1500;
        ParameterTransfer::WriteResult written;
        if (sequence == QLatin1String("readBack")) {
            rig.drive.ignoreWritesTo(Reg::Kp);
            ParameterTransfer::Values values = ParameterTransfer::defaultsOf(table);
            values[0] = v; // Kp: answered, but not taken
            values[1] = v; // Ki
            written = transfer.writeRam(table, values);
            QCOMPARE(written.status, ParameterTransfer::Status::Done);
            QVERIFY(!written.anyFailed());
        }
        if (lateReg >= 0) {
            rig.drive.injectLateReplyAt(1, lateMs);
            QVERIFY2(!readOnce(rig.link, quint16(lateReg)).ok(), "the reply came in time");
        } else {
            rig.drive.injectLateReplyAt(request, lateMs);
        }
        const qsizetype requestsBefore = rig.drive.requests().size();

        if (sequence == QLatin1String("read")) {
            const ParameterTransfer::ReadResult r = transfer.readRam(table);
            QCOMPARE(r.status, ParameterTransfer::Status::Done);
            for (int i = 0; i < ParamTable::Size; ++i)
                QCOMPARE(r.words[size_t(i)], rig.drive.readValue(table[i].Register));
        } else if (sequence == QLatin1String("login")) {
            const DriveLogin::Reads r = DriveLogin::readForLogin(rig.link);
            QVERIFY(r.ok);
            QCOMPARE(r.userPassword, std::optional<quint16>(4321));
            QCOMPARE(r.firmware, std::optional<quint16>(12));
            QCOMPARE(r.adminPassword, std::optional<quint16>(8765));
            QCOMPARE(r.model, std::optional<quint16>(88));
        } else {
            const ParameterTransfer::VerifyResult check = transfer.verify(table, written.sent);
            QCOMPARE(check.status, ParameterTransfer::Status::Done);
            QCOMPARE(check.mismatches.size(), 1);
            QCOMPARE(check.mismatches[0].reg, Reg::Kp);
            QCOMPARE(check.mismatches[0].sent, v);
            QCOMPARE(check.mismatches[0].read, quint16(1100));
        }
        // The late reply was answered and the next request missed: the
        // sequence needed at least one repeat, and no message was shown.
        QVERIFY(rig.drive.requests().size() - requestsBefore > (sequence == QLatin1String("login") ? 4 : 16));
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // Once an attempt has failed, a value read back is read again and must
    // agree; before that (and in plain reads) each register is read once.
    void readBackIsReadAgainAfterAFailedAttempt()
    {
        SimLinkRig rig;
        ParamTable table;
        ParameterTransfer transfer(rig.link, rig.access);
        const ParameterTransfer::WriteResult written = transfer.writeRam(table, ParameterTransfer::defaultsOf(table));
        QCOMPARE(written.status, ParameterTransfer::Status::Done);

        rig.port.clearWritten();
        ParameterTransfer::VerifyResult check = transfer.verify(table, written.sent);
        QVERIFY(check.ok());
        QCOMPARE(check.readBack.confirmed, 0);
        QCOMPARE(rig.frames().size(), 16);

        // Row 6 (register 68) misses one reply: from there on every row is
        // read twice (and agrees), the rows before it once.
        rig.port.clearWritten();
        rig.drive.injectFaultAt(SimFault::NoReply, 7, 1);
        check = transfer.verify(table, written.sent);
        QVERIFY(check.ok());
        QCOMPARE(check.readBack.confirmed, 10);
        QList<QByteArray> expected;
        for (int i = 0; i < ParamTable::Size; ++i) {
            const QByteArray f = SimLinkRig::frame(3, table[i].Register, 1);
            expected << f;
            if (i == 6)
                expected << f; // the repeat after the missed reply
            if (i >= 6)
                expected << f; // the second read-back
        }
        QCOMPARE(rig.frames(), expected);

        // A plain read after a failed attempt reads each register once.
        rig.port.clearWritten();
        rig.drive.injectFaultAt(SimFault::NoReply, 7, 1);
        QVERIFY(transfer.readRam(table).ok());
        QCOMPARE(rig.frames().size(), 17);
    }

    // A value that changes from read to read is never taken: when three
    // further reads bring no two in a row that agree, the read-back fails
    // at that row and reads nothing after it.
    void readBackThatNeverSettlesFails()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        ParamTable table;
        ParameterTransfer transfer(rig.link, access);
        ParameterTransfer::Words sent{};
        // Row 0: the first attempt is missed, then 1000, 1001, 1002, 1003.
        rig.port.replies << ScriptedPort::Reply{};
        for (const quint16 v : {1000, 1001, 1002, 1003})
            rig.port.replies << ScriptedPort::Reply{readReply(1, {v})};
        const ParameterTransfer::VerifyResult check = transfer.verify(table, sent);
        QCOMPARE(check.status, ParameterTransfer::Status::Failed);
        QCOMPARE(check.readBack.failedRow, 0);
        QCOMPARE(check.readBack.count, 0);
        QCOMPARE(rig.port.requests.size(), 5);
        QVERIFY(!rig.link.isHeld());
    }

    // After a reply that never came whole, the next request goes out only
    // once the line has been silent for as long as that reply was waited
    // for, and what came meanwhile is thrown away. After a good reply the
    // next request goes at once.
    void nextRequestWaitsForASilentLine_data()
    {
        QTest::addColumn<LinkProfile>("profile");
        QTest::newRow("prescribed") << LinkProfile::Prescribed;
        QTest::newRow("fast") << LinkProfile::Fast;
    }
    void nextRequestWaitsForASilentLine()
    {
        QFETCH(LinkProfile, profile);
        LinkRig rig(true, profile);
        // 1: no reply at all.
        rig.transact(Reg::FnRead, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(12));
        QVERIFY(rig.link.replyMissed());
        const double gaveUp = rig.clock.nowMs();
        const double span = gaveUp - (rig.port.written.last().first);
        QVERIFY(span > 10);

        // The late reply comes a while later, and then a stray byte.
        bool replied = false;
        double strayAt = -1;
        rig.port.onLook = [&](int) {
            const double now = rig.clock.nowMs();
            if (!replied && now > gaveUp + 5) {
                replied = true;
                rig.port.arrive(readReply(1, {4321}));
            }
            if (strayAt < 0 && now > gaveUp + 12) {
                strayAt = now;
                rig.port.arrive(hexBytes("00"));
            }
        };
        rig.port.replies << ScriptedPort::Reply{readReply(1, {1000})};
        const qsizetype sentBefore = rig.port.written.size();
        rig.transact(Reg::FnRead, 0, 1);
        rig.port.onLook = {};
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues().value(0), 1000.0f);
        QCOMPARE(rig.link.discardedLateBytes(), quint64(8));
        // Silent for a whole span (as the link counts it: from the last
        // request byte on the line) after the stray byte.
        const double linkSpan = profile == LinkProfile::Fast ? span - 8 * 11.0 / 38.0 : span;
        const double firstByte = rig.port.written[sentBefore].first;
        QVERIFY2(
            firstByte >= strayAt + linkSpan - 0.01 && firstByte < strayAt + linkSpan + 1.5,
            qPrintable(QStringLiteral("%1 ms after the stray byte, span %2").arg(firstByte - strayAt).arg(linkSpan)));
        QVERIFY(!rig.link.replyMissed());

        // 3: right after a good reply, no wait before the request.
        rig.port.replies << ScriptedPort::Reply{readReply(1, {1000})};
        const double before = rig.clock.nowMs();
        rig.transact(Reg::FnRead, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QVERIFY(rig.port.written[sentBefore + 8].first - before < 0.01);
    }

    // A request made long after the miss, with nothing come since, does not
    // wait; one that finds bytes come since (at a time unknown) waits a span
    // from now and drops them.
    void silenceCountsFromTheMiss()
    {
        LinkRig rig;
        rig.transact(Reg::FnRead, 0, 1);
        rig.clock.advance(1000);
        rig.port.replies << ScriptedPort::Reply{readReply(1, {7})};
        double before = rig.clock.nowMs();
        rig.transact(Reg::FnRead, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QVERIFY(rig.port.written[8].first - before < 0.01);

        rig.transact(Reg::FnRead, 0, 1); // missed again
        rig.clock.advance(1000);
        rig.port.arrive(readReply(1, {4321}));
        rig.port.replies << ScriptedPort::Reply{readReply(1, {7})};
        before = rig.clock.nowMs();
        rig.transact(Reg::FnRead, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues().value(0), 7.0f);
        QVERIFY(rig.port.written[24].first - before > 10);
    }
};

QTEST_MAIN(TstLateReply)
#include "tst_latereply.moc"
