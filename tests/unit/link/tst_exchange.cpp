#include "LinkRig.h"

#include "link/Exchange.h"

#include <QtTest>

// The retried exchange of the windows' own attempt loops.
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
        QCOMPARE(Exchange::withRetry(rig.link, 3, 16, 10, attempts), ok);
        QCOMPARE(rig.port.requests, QList<QByteArray>(requests, framed("01 03 00 10 00 0A")));
        QCOMPARE(rig.link.ErrCount == 0, ok);
        if (ok)
            QCOMPARE(rig.link.RegValues, QList<float>(10, 6.0f));
        QVERIFY(!rig.link.inTransaction());
    }

    // The caller's wait replaces ReplyWait between request and first look.
    void callerWait()
    {
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{hexBytes("01 06 00 02 00 01 E9 CA")};
        QVERIFY(Exchange::withRetry(rig.link, 6, 2, 1, 5, nullptr, [] { return 40; }));
        const double sinceLastByte = rig.port.lookTimes.first() - rig.port.written.last().first;
        QVERIFY2(sinceLastByte >= 41 && sinceLastByte < 42, qPrintable(QString::number(sinceLastByte)));
    }

    // Started inside another transaction's wait: refused once, at once, with
    // no further attempts and no waits of its own; the outer one goes on.
    void refusedInsideAnotherWait()
    {
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{readReply(1, {7})};
        bool result = true;
        double spent = -1;
        QTimer::singleShot(0, [&] {
            const double t0 = rig.clock.nowMs();
            result = Exchange::withRetry(rig.link, 6, 31, 100, 5);
            spent = rig.clock.nowMs() - t0;
        });
        rig.transact(3, 0, 1);
        QCOMPARE(rig.link.ErrCount, quint8(0));
        QCOMPARE(rig.link.RegValues, QList<float>{7});
        QVERIFY(!result);
        QCOMPARE(spent, 0.0);
        QCOMPARE(rig.link.refusedCount(), 1);
        QCOMPARE(rig.port.requests, QList<QByteArray>{hexBytes("01 03 00 00 00 01 84 0A")});
    }

    // The owner goes away during a wait: false, and the transaction still
    // ends, so the link is free for the next one and later waits are not
    // taken for waits inside a transaction.
    void ownerGoneDuringWait_data()
    {
        QTest::addColumn<bool>("duringRequest");
        QTest::newRow("while the request goes out") << true;
        QTest::newRow("in the reply wait") << false;
    }
    void ownerGoneDuringWait()
    {
        QFETCH(bool, duringRequest);
        LinkRig rig;
        auto *owner = new QObject;
        rig.port.replies << ScriptedPort::Reply{readReply(1, {7})};
        const auto goAway = [owner] { QTimer::singleShot(0, [owner] { delete owner; }); };
        if (duringRequest)
            goAway();
        const auto wait = [&] {
            if (!duringRequest)
                goAway();
            return rig.link.ReplyWait();
        };
        QVERIFY(!Exchange::withRetry(rig.link, 3, 0, 1, 5, owner, wait));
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
        QCOMPARE(rig.link.ErrCount, quint8(0));
        QCOMPARE(rig.link.RegValues, QList<float>{9});
    }
};

QTEST_GUILESS_MAIN(TstExchange)
#include "tst_exchange.moc"
