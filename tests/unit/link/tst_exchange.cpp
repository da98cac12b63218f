#include "LinkRig.h"

#include "link/Exchange.h"

#include <QtTest>
#include <memory>

using Exchange::Outcome;
using Exchange::Wait;

Q_DECLARE_METATYPE(Exchange::Outcome)
Q_DECLARE_METATYPE(Exchange::Wait)

namespace
{
// The frame with its last CRC byte inverted.
QByteArray damaged(QByteArray frame)
{
    frame.back() = char(~frame.back());
    return frame;
}

// Deletes `victim` from the first wait that starts at or after `atMs` on the
// manual clock: every wait handles the pending events once before the clock
// jumps, so a zero-interval timer sees the start of each wait.
class DeleteAt : public QObject
{
public:
    DeleteAt(ManualClock &clock, double atMs, QObject *victim) : clock_(clock), atMs_(atMs), victim_(victim)
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (clock_.nowMs() < atMs_ || !victim_)
                return;
            timer_.stop();
            delete victim_.data();
        });
        timer_.start();
    }

private:
    ManualClock &clock_;
    double atMs_;
    QPointer<QObject> victim_;
    QTimer timer_;
};
} // namespace

// The one exchange call: attempts, waits, settling, refusal, an owner that
// goes away, and the reply's registers as unsigned words.
class TstExchange : public QObject
{
    Q_OBJECT
private slots:
    // Attempts stop at the first good reply; the count bounds the failures.
    void attempts_data()
    {
        QTest::addColumn<int>("silentReplies");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("ok");
        QTest::newRow("good at once") << 0 << 5 << 1 << true;
        QTest::newRow("good at the fifth") << 4 << 5 << 5 << true;
        QTest::newRow("five silent") << 5 << 5 << 5 << false;
        QTest::newRow("twelve attempts, good at the twelfth") << 11 << 12 << 12 << true;
        QTest::newRow("no attempt count: one") << 1 << 0 << 1 << false;
    }
    void attempts()
    {
        QFETCH(int, silentReplies);
        QFETCH(int, attempts);
        QFETCH(int, requests);
        QFETCH(bool, ok);
        LinkRig rig;
        for (int i = 0; i < silentReplies; ++i)
            rig.port.replies << ScriptedPort::Reply{};
        rig.port.replies << ScriptedPort::Reply{readReply(10, {6})};
        int started = 0;
        Exchange::Policy policy;
        policy.attempts = attempts;
        policy.beforeEachAttempt = [&] { ++started; };
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::read(16, 10), policy);
        QCOMPARE(r.ok(), ok);
        QCOMPARE(r.outcome, ok ? Outcome::Ok : Outcome::Failed);
        QCOMPARE(r.attempts, requests);
        QCOMPARE(started, requests);
        QCOMPARE(rig.port.requests, QList<QByteArray>(requests, framed("01 03 00 10 00 0A")));
        QCOMPARE(rig.link.ErrCount() == 0, ok);
        QCOMPARE(r.errCount, rig.link.ErrCount());
        QCOMPARE(r.words, ok ? QVector<quint16>(10, 6) : QVector<quint16>());
        if (ok)
            QCOMPARE(rig.link.RegValues(), QList<float>(10, 6.0f));
        QVERIFY(!rig.link.inTransaction());
    }

    // The faults the link raises travel in the result, and each is told
    // (through the program's reporter) before the next attempt's request.
    void faultInResult_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QList<int>>("requestsAtBoxes");
        const auto none = int(LinkFault::None);
        QTest::newRow("good") << QStringList{"ok"} << true << none << QList<int>();
        QTest::newRow("silent, then good") << QStringList{"none", "ok"} << true << none << QList<int>();
        QTest::newRow("CRC, then good") << QStringList{"crc", "ok"} << true << int(LinkFault::Crc) << QList<int>{1};
        QTest::newRow("CRC, address, silent")
            << QStringList{"crc", "address", "none"} << false << int(LinkFault::AddressFunction) << QList<int>{1, 2};
    }
    void faultInResult()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, ok);
        QFETCH(int, fault);
        QFETCH(QList<int>, requestsAtBoxes);
        LinkRig rig;
        const QByteArray good = readReply(1, {5});
        for (const QString &a : answers) {
            if (a == QLatin1String("ok"))
                rig.port.replies << ScriptedPort::Reply{good};
            else if (a == QLatin1String("crc"))
                rig.port.replies << ScriptedPort::Reply{damaged(good)};
            else if (a == QLatin1String("address"))
                rig.port.replies << ScriptedPort::Reply{readReply(1, {5}, 2)};
            else
                rig.port.replies << ScriptedPort::Reply{};
        }
        QList<int> requestsAt;
        rig.prompter.onShow = [&](const ScriptedPrompter::Box &box) {
            QCOMPARE(box.title, QStringLiteral("通讯故障！"));
            requestsAt << int(rig.port.requests.size());
        };
        Exchange::Policy policy;
        policy.attempts = int(answers.size());
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::read(0), policy);
        QCOMPARE(r.ok(), ok);
        QCOMPARE(int(r.fault), fault);
        QCOMPARE(requestsAt, requestsAtBoxes);
        QCOMPARE(rig.prompter.boxes.size(), requestsAtBoxes.size());
    }

    // A read's registers come back as the drive sent them: unsigned words,
    // where the link's RegValues take them as signed.
    void wordsUnsigned()
    {
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{readReply(3, {0x8000, 0xFFFF, 0x0001})};
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::read(5, 3));
        QVERIFY(r.ok());
        QCOMPARE(r.words, (QVector<quint16>{32768, 65535, 1}));
        QCOMPARE(r.word(1), quint16(65535));
        QCOMPARE(r.word(3), quint16(0)); // beyond the reply
        QCOMPARE(rig.link.RegValues(), (QList<float>{-32768, -1, 1}));
    }

    // Each wait policy between the request's last byte and the first look,
    // and what follows the look. A fast line without turnaround allowance,
    // so that the link's first-look floor hides none of the waits: ReplyWait
    // 5 ms, ShortWait 1 ms for a write; 1 ms after the last byte belongs to
    // the request, 1 ms after the look to the reply.
    void waits_data()
    {
        QTest::addColumn<LinkProfile>("profile");
        QTest::addColumn<Wait>("wait");
        QTest::addColumn<int>("extraBefore");
        QTest::addColumn<int>("extraAfter");
        QTest::addColumn<bool>("settle");
        QTest::addColumn<double>("look");  // ms after the last request byte
        QTest::addColumn<double>("after"); // ms from the look to the return
        QTest::newRow("reply") << LinkProfile::Prescribed << Wait::Reply << 0 << 0 << false << 1.0 + 5 << 1.0;
        QTest::newRow("short") << LinkProfile::Prescribed << Wait::Short << 0 << 0 << false << 1.0 + 1 << 1.0;
        QTest::newRow("trigger: reply - 5 + 500")
            << LinkProfile::Prescribed << Wait::Trigger << 0 << 0 << false << 1.0 + 500 << 1.0;
        QTest::newRow("none") << LinkProfile::Prescribed << Wait::None << 0 << 0 << false << 1.0 << 1.0;
        QTest::newRow("settle: another ReplyWait")
            << LinkProfile::Prescribed << Wait::Reply << 0 << 0 << true << 1.0 + 5 << 1.0 + 5;
        QTest::newRow("EEPROM store: +1000 before the look, +500 after")
            << LinkProfile::Prescribed << Wait::Reply << 1000 << 500 << true << 1.0 + 5 + 1000 << 1.0 + 500 + 5;
        // The fast profile looks when the reply can first be whole: the
        // request's and the echo's 8 characters each at 0.011 ms. Only the
        // drive's own delays stay: the trigger's answer, the store's waits.
        const double wire = 16 * 11.0 / 1000;
        QTest::newRow("fast: reply") << LinkProfile::Fast << Wait::Reply << 0 << 0 << false << wire << 0.0;
        QTest::newRow("fast: short, settle") << LinkProfile::Fast << Wait::Short << 0 << 0 << true << wire << 0.0;
        QTest::newRow("fast: trigger still 500")
            << LinkProfile::Fast << Wait::Trigger << 0 << 0 << false << 500.0 << 0.0;
        QTest::newRow("fast: EEPROM store still +1000 before the look, +500 after")
            << LinkProfile::Fast << Wait::Reply << 1000 << 500 << true << 1000.0 << 500.0;
    }
    void waits()
    {
        QFETCH(Wait, wait);
        QFETCH(int, extraBefore);
        QFETCH(int, extraAfter);
        QFETCH(bool, settle);
        QFETCH(double, look);
        QFETCH(double, after);
        QFETCH(LinkProfile, profile);
        LinkRig rig(true, profile);
        rig.link.setBaudK(1000);
        rig.link.setTurnaroundAllowanceMs(0);
        rig.port.replies << ScriptedPort::Reply{framed("01 06 00 0C 00 01")};
        Exchange::Policy policy;
        policy.wait = wait;
        policy.extraBeforeLookMs = extraBefore;
        policy.extraAfterLookMs = extraAfter;
        policy.settle = settle;
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::write(12, 1), policy);
        const double end = rig.clock.nowMs();
        QVERIFY(r.ok());
        // The fast profile's first look finds the reply whole, and the
        // counted look that follows at once takes it in.
        QCOMPARE(rig.port.lookTimes.size(), profile == LinkProfile::Fast ? 2 : 1);
        const double lookAt = rig.port.lookTimes.first() - rig.port.written.last().first;
        QVERIFY2(lookAt >= look && lookAt < look + 0.1, qPrintable(QString::number(lookAt)));
        const double afterLook = end - rig.port.lookTimes.first();
        QVERIFY2(afterLook >= after && afterLook < after + 0.1, qPrintable(QString::number(afterLook)));
    }

    // A failed attempt neither settles nor counts its extra waits twice: the
    // next request follows the failed look's own waits.
    void noSettleAfterFailure()
    {
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{damaged(framed("01 06 00 0C 00 01"))};
        rig.port.replies << ScriptedPort::Reply{framed("01 06 00 0C 00 01")};
        Exchange::Policy policy;
        policy.attempts = 2;
        policy.settle = true;
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::write(12, 1), policy);
        QVERIFY(r.ok());
        QCOMPARE(r.attempts, 2);
        QCOMPARE(rig.prompter.texts(), QStringList{QStringLiteral("接收CRC失败！")});
        // The second request starts right after the first reply's short wait (1 ms).
        const double gap = rig.port.written[8].first - rig.port.lookTimes.first();
        QVERIFY2(gap >= 1 && gap < 1.1, qPrintable(QString::number(gap)));
    }

    // A slider's value is taken as each attempt starts: a repeat sends where
    // it stands now, and the result says what went out last.
    void latestDataEachAttempt()
    {
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{} << ScriptedPort::Reply{framed("01 06 00 16 00 14")};
        float position = 10;
        Exchange::Policy policy;
        policy.attempts = 5;
        policy.beforeEachAttempt = [&] { position += 5; };
        const Exchange::Result r =
            Exchange::run(rig.link, Exchange::Request::writeLatest(22, [&] { return position; }), policy);
        QVERIFY(r.ok());
        QCOMPARE(r.data, 20.0f);
        QCOMPARE(rig.port.requests, (QList<QByteArray>{framed("01 06 00 16 00 0F"), framed("01 06 00 16 00 14")}));
    }

    // The probe looks at once, once; only silence or a short reply leaves
    // ErrCount above 10, a reply that fails its checks does not.
    void probe_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<bool>("aboveTen");
        QTest::newRow("01 03 02 00 07 CRC") << readReply(1, {7}) << Outcome::Ok << false;
        QTest::newRow("01 03 02 00 07 CRC damaged") << damaged(readReply(1, {7})) << Outcome::Failed << false;
        QTest::newRow("01 03 02 (short)") << hexBytes("01 03 02") << Outcome::Failed << true;
        QTest::newRow("silence") << QByteArray() << Outcome::Failed << true;
    }
    void probe()
    {
        QFETCH(QByteArray, reply);
        QFETCH(Outcome, outcome);
        QFETCH(bool, aboveTen);
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{reply};
        Exchange::Policy policy;
        policy.wait = Wait::None;
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::read(0), policy);
        QCOMPARE(r.outcome, outcome);
        QCOMPARE(r.attempts, 1);
        QCOMPARE(r.errCount > 10, aboveTen);
        QCOMPARE(rig.port.requests, QList<QByteArray>{framed("01 03 00 00 00 01")});
    }

    // Started inside another transaction's wait: refused once, at once, with
    // no further attempts and no waits of its own; the outer one goes on.
    void refusedInsideAnotherWait()
    {
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{readReply(1, {7})};
        Exchange::Result result;
        double spent = -1;
        int started = 0;
        QTimer::singleShot(0, [&] {
            const double t0 = rig.clock.nowMs();
            Exchange::Policy policy;
            policy.attempts = 5;
            policy.settle = true;
            policy.beforeEachAttempt = [&] { ++started; };
            result = Exchange::run(rig.link, Exchange::Request::write(31, 100), policy);
            spent = rig.clock.nowMs() - t0;
        });
        rig.transact(3, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{7});
        QCOMPARE(result.outcome, Outcome::Refused);
        QCOMPARE(result.attempts, 1);
        QCOMPARE(result.errCount, ModbusLink::RefusedErrCount);
        QCOMPARE(started, 0);
        QCOMPARE(spent, 0.0);
        QCOMPARE(rig.link.refusedCount(), 1);
        QCOMPARE(rig.port.requests, QList<QByteArray>{hexBytes("01 03 00 00 00 01 84 0A")});
    }

    // The owner goes away during one of the waits: no later wait is made,
    // the reply is still taken in (so the link is free for the next
    // transaction and later waits are not taken for nested ones), and the
    // result says the owner is gone. A write at 38400 baud: bytes 1 ms apart,
    // ReplyWait 7, 1000 before the look, 500 after it, settle 7.
    void ownerGoneDuringWait_data()
    {
        QTest::addColumn<double>("goneAt"); // ms after the start
        QTest::addColumn<double>("endsFrom");
        QTest::addColumn<double>("endsBefore");
        QTest::newRow("while the request goes out") << 2.0 << 10.0 << 20.0;
        QTest::newRow("in the reply wait") << 7.5 << 10.0 << 20.0;
        QTest::newRow("in the wait before the look") << 12.0 << 1010.0 << 1020.0;
        QTest::newRow("in the wait after the reply") << 1015.5 << 1510.0 << 1520.0;
        QTest::newRow("in the settle wait") << 1516.0 << 1520.0 << 1530.0;
    }
    void ownerGoneDuringWait()
    {
        QFETCH(double, goneAt);
        QFETCH(double, endsFrom);
        QFETCH(double, endsBefore);
        LinkRig rig;
        auto *owner = new QObject;
        QPointer<QObject> watch(owner);
        rig.port.replies << ScriptedPort::Reply{framed("01 06 00 0C 00 01")};
        const double t0 = rig.clock.nowMs();
        DeleteAt killer(rig.clock, t0 + goneAt, owner);
        Exchange::Policy policy;
        policy.attempts = 5;
        policy.extraBeforeLookMs = 1000;
        policy.extraAfterLookMs = 500;
        policy.settle = true;
        const Exchange::Result r = Exchange::run(rig.link, Exchange::Request::write(12, 1), policy, owner);
        const double spent = rig.clock.nowMs() - t0;
        QVERIFY(watch.isNull());
        QCOMPARE(r.outcome, Outcome::OwnerGone);
        QVERIFY2(spent >= endsFrom && spent < endsBefore, qPrintable(QString::number(spent)));
        QCOMPARE(rig.port.requests.size(), 1);
        QVERIFY(!rig.link.inTransaction());

        bool ran = false;
        QTimer::singleShot(0, [&] {
            rig.port.replies << ScriptedPort::Reply{readReply(1, {9})};
            rig.transact(3, 1, 1);
            ran = true;
        });
        rig.link.DelayMs(20);
        QVERIFY(ran);
        QCOMPARE(rig.link.refusedCount(), 0);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{9});
    }
};

QTEST_GUILESS_MAIN(TstExchange)
#include "tst_exchange.moc"
