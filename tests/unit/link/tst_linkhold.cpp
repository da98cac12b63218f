#include "LinkRig.h"

#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "link/WhenLinkFree.h"

#include <QSignalSpy>
#include <QtTest>

// One transaction at a time: a request started from an event handled inside
// another one's wait is refused, never interleaved, and leaves the waiting
// transaction as it was.
class TstLinkHold : public QObject
{
    Q_OBJECT

    struct Intruder {
        QString kind;
        quint8 errCount = 0;
        bool writeFail = false;
        bool ran = false;
    };

    static void intrude(LinkRig &rig, RegisterAccess &access, Intruder &who)
    {
        who.ran = true;
        if (who.kind == QLatin1String("transaction")) {
            rig.port.replies.append(ScriptedPort::Reply{readReply(1, {999})});
            rig.transact(3, 253, 1);
        } else if (who.kind == QLatin1String("ReadRegs")) {
            access.ReadRegs(1, 253, 1);
        } else {
            access.WriteReg(1, 31, 1);
            who.writeFail = access.WriteFail();
        }
        who.errCount = rig.link.ErrCount();
    }

private slots:
    void nestedRequestRefused_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"transaction", "ReadRegs", "WriteReg"}) {
            const QString k = QString::fromLatin1(kind);
            QTest::addRow("%s while the request goes out", kind) << "sending" << false << k;
            QTest::addRow("%s in the reply wait", kind) << "replyWait" << false << k;
            QTest::addRow("%s in a poll wait", kind) << "poll" << false << k;
            QTest::addRow("%s in the settle wait of a held sequence", kind) << "settle" << true << k;
            QTest::addRow("%s in a reply message box", kind) << "box" << false << k;
        }
    }
    void nestedRequestRefused()
    {
        QFETCH(QString, when);
        QFETCH(bool, held);
        QFETCH(QString, kind);
        LinkRig rig;
        MemoryStatus status;
        status.setText(QStringLiteral("outer"));
        RegisterAccess access(rig.link, status);
        Intruder who{kind};
        const auto post = [&] { QTimer::singleShot(0, [&] { intrude(rig, access, who); }); };

        const QByteArray reply = when == QLatin1String("box") ? hexBytes("01 03 02 00 07 00 00") // CRC box
                                                              : readReply(1, {7});
        rig.port.replies << ScriptedPort::Reply{reply, when == QLatin1String("poll") ? 2 : 0};
        if (when == QLatin1String("poll"))
            rig.port.onLook = [&](int look) {
                if (look == 1)
                    post();
            };
        if (when == QLatin1String("box"))
            rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { intrude(rig, access, who); };

        std::optional<LinkHold> hold;
        if (held)
            hold.emplace(rig.link);
        if (when == QLatin1String("sending"))
            post();
        rig.link.SendRequest(1, 3, 0, 1);
        if (when == QLatin1String("replyWait"))
            post();
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 3);
        const quint8 outerErr = rig.link.ErrCount();
        if (when == QLatin1String("settle"))
            post();
        rig.link.DelayMs(rig.link.ReplyWait());

        QVERIFY(who.ran);
        QVERIFY(who.errCount != 0);
        // Only the outer request went out, whole, and its result stands.
        QCOMPARE(rig.port.requests, QList<QByteArray>{hexBytes("01 03 00 00 00 01 84 0A")});
        QCOMPARE(rig.port.written.size(), 8);
        QCOMPARE(rig.link.RxBuf(), reply);
        QCOMPARE(rig.link.RegValues(), QList<float>{7});
        QCOMPARE(int(outerErr), when == QLatin1String("box") ? 1 : when == QLatin1String("poll") ? 2 : 0);
        QCOMPARE(rig.link.ErrCount(), outerErr);
        QVERIFY(rig.link.refusedCount() >= 1);
        // A refused access blames nothing on the drive.
        QCOMPARE(rig.prompter.texts(),
                 when == QLatin1String("box") ? QStringList{QStringLiteral("接收CRC失败！")} : QStringList());
        QCOMPARE(status.text(), QStringLiteral("outer"));
        QCOMPARE(access.LinkIdle(), false);
        if (kind == QLatin1String("WriteReg"))
            QVERIFY(who.writeFail);
    }

    // A write whose waits saw a nested write refused still reports its own outcome.
    void outerWriteKeepsItsOutcome()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        Intruder who{QStringLiteral("WriteReg")};
        rig.port.replies << ScriptedPort::Reply{hexBytes("01 06 00 1F 00 64 B9 E7")};
        QTimer::singleShot(0, [&] { intrude(rig, access, who); });
        access.WriteReg(1, 31, 100);
        QVERIFY(who.ran);
        QVERIFY(who.writeFail);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(access.WriteFail(), false);
        QCOMPARE(status.text(), QStringLiteral("Communication Over！"));
        QCOMPARE(rig.port.requests.size(), 1);
    }

    // Outside any transaction and hold, a wait lets another request run.
    void unheldIdleWaitAllowsRequest()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        Intruder who{QStringLiteral("transaction")};
        QTimer::singleShot(0, [&] { intrude(rig, access, who); });
        rig.link.DelayMs(5);
        QVERIFY(who.ran);
        QCOMPARE(who.errCount, quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{999});
        QCOMPARE(rig.link.refusedCount(), 0);
    }

    // The holder itself talks freely; the link says when the last hold ends.
    void holdIsScopedAndNests()
    {
        LinkRig rig;
        QSignalSpy released(&rig.link, &ModbusLink::released);
        {
            LinkHold outer(rig.link);
            {
                LinkHold inner(rig.link);
                rig.port.replies << ScriptedPort::Reply{readReply(1, {5})};
                rig.transact(3, 0, 1);
                QCOMPARE(rig.link.ErrCount(), quint8(0));
            }
            QVERIFY(rig.link.isHeld());
            QCOMPARE(released.count(), 0);
        }
        QVERIFY(!rig.link.isHeld());
        QCOMPARE(released.count(), 1);
        QCOMPARE(rig.link.refusedCount(), 0);
    }

    // Work that waits for the link runs at once when it is free, otherwise
    // from the event loop once the hold or the bare transaction has ended:
    // never inside their waits, and not at all for a guard that went away.
    void whenLinkFreeRunsOutsideWaits_data()
    {
        QTest::addColumn<QString>("taken"); // how the link is taken when the work is asked for
        QTest::addColumn<bool>("guardGoes");
        QTest::newRow("free") << "free" << false;
        QTest::newRow("held") << "held" << false;
        QTest::newRow("in a transaction") << "transaction" << false;
        QTest::newRow("held, guard gone") << "held" << true;
        QTest::newRow("in a transaction, guard gone") << "transaction" << true;
    }
    void whenLinkFreeRunsOutsideWaits()
    {
        QFETCH(QString, taken);
        QFETCH(bool, guardGoes);
        LinkRig rig;
        auto guard = std::make_unique<QObject>();
        int runs = 0;
        bool ranWhileTaken = false;
        const auto ask = [&] {
            whenLinkFree(rig.link, guard.get(), [&] {
                ++runs;
                ranWhileTaken = ranWhileTaken || rig.link.isHeld() || rig.link.inTransaction();
                // Work that runs talks to the drive: it must not be refused.
                rig.port.replies << ScriptedPort::Reply{readReply(1, {3})};
                rig.transact(3, 0, 1);
            });
        };
        if (taken == QLatin1String("free")) {
            ask();
            QCOMPARE(runs, 1);
        } else {
            std::optional<LinkHold> hold;
            if (taken == QLatin1String("held"))
                hold.emplace(rig.link);
            rig.port.replies << ScriptedPort::Reply{readReply(1, {7})};
            rig.link.SendRequest(1, 3, 1, 1);
            ask();
            rig.link.DelayMs(rig.link.ReplyWait());
            rig.link.ReceiveReply(1, 3);
            QCOMPARE(runs, 0);
            if (guardGoes)
                guard.reset();
        }
        // A bare transaction's end is looked for by a timer of the real clock.
        QElapsedTimer real;
        real.start();
        while (runs == 0 && real.elapsed() < (guardGoes ? 50 : 5000))
            rig.link.DelayMs(2);
        QCOMPARE(runs, guardGoes ? 0 : 1);
        QVERIFY(!ranWhileTaken);
        QCOMPARE(rig.link.refusedCount(), 0);
        QCOMPARE(rig.port.requests.size(), (taken == QLatin1String("free") ? 0 : 1) + runs);
    }
};

QTEST_GUILESS_MAIN(TstLinkHold)
#include "tst_linkhold.moc"
