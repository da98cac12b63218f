/*
 * Runs whole register reads and writes against a port that answers from a script, and checks what
 * they leave behind: requests sent, status texts, message boxes, error flags and elapsed time.
 * Each test builds its own LinkRig and queues the replies before the call that consumes them; a
 * call with nothing queued meets a silent drive. Reads that should end in a failure box go through
 * rig.reporter, while writes call RegisterAccess directly. The Q10 conversions are checked by
 * themselves and then in the bytes of a request.
 */
#include "LinkRig.h"

#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"

#include <QtTest>

namespace
{
// Panel 2, with every text it was given.
class RecordingStatus final : public StatusText
{
public:
    void setText(const QString &text) override { history << text; }
    // QStringList::last() must not be called on an empty list, hence the empty text before the
    // first setText.
    QString text() const override { return history.isEmpty() ? QString() : history.last(); }
    QStringList history;
};

const QString kBusy = QStringLiteral("In Communications Equipment……");
const QString kReadOver = QStringLiteral("Communication Over");
// Differs from kReadOver only by the full-width mark at the end, which is how the status lists
// tell a finished write from a finished read.
const QString kWriteOver = QStringLiteral("Communication Over！");
const QString kComError = QStringLiteral("Please check connection and restart！");
const QString kCrc = QStringLiteral("接收CRC失败！");
} // namespace

// Complete register reads and writes, four attempts each.
class TstRegisterAccess : public QObject
{
    Q_OBJECT

    // One scripted drive answer per attempt: ok, none (silent), late (one
    // wait too late), crc (damaged).
    static void script(ScriptedPort &port, const QStringList &answers, const QByteArray &good)
    {
        // Replies are queued in attempt order. For "crc" only the last byte is inverted (AC
        // becomes 53 in the write echo), so the length stays right and just the checksum fails.
        // Any unknown word, a misspelt one too, counts as silence.
        for (const QString &a : answers) {
            if (a == QLatin1String("ok"))
                port.replies << ScriptedPort::Reply{good};
            else if (a == QLatin1String("late"))
                port.replies << ScriptedPort::Reply{good, 1};
            else if (a == QLatin1String("crc"))
                port.replies << ScriptedPort::Reply{good.left(good.size() - 1) + char(~good.back())};
            else
                port.replies << ScriptedPort::Reply{};
        }
    }

private slots:
    void attempts_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<bool>("failed");

        // Statuses hold one busy text per attempt, plus the closing text only on success.
        QTest::newRow("read answered at once")
            << false << QStringList{"ok"} << 1 << QStringList() << QStringList{kBusy, kReadOver} << false;
        QTest::newRow("read, no drive") << false << QStringList{"none", "none", "none", "none"} << 4
                                        << QStringList{kComError} << QStringList{kBusy, kBusy, kBusy, kBusy} << true;
        QTest::newRow("read good at the third attempt")
            << false << QStringList{"none", "late", "ok"} << 3 << QStringList()
            << QStringList{kBusy, kBusy, kBusy, kReadOver} << false;
        // Each damaged reply brings its own box and the final failure adds one more: five boxes
        // for four attempts.
        QTest::newRow("read, CRC wrong four times")
            << false << QStringList{"crc", "crc", "crc", "crc"} << 4 << QStringList{kCrc, kCrc, kCrc, kCrc, kComError}
            << QStringList{kBusy, kBusy, kBusy, kBusy} << true;
        QTest::newRow("read, only late replies")
            << false << QStringList{"late", "late", "late", "late"} << 4 << QStringList{kComError}
            << QStringList{kBusy, kBusy, kBusy, kBusy} << true;
        QTest::newRow("write answered at once")
            << true << QStringList{"ok"} << 1 << QStringList() << QStringList{kBusy, kWriteOver} << false;
        // A failed write shows no box for the failure itself; only WriteFail and ErrCount tell of
        // it.
        QTest::newRow("write, no drive") << true << QStringList{"none", "none", "none", "none"} << 4 << QStringList()
                                         << QStringList{kBusy, kBusy, kBusy, kBusy} << true;
        // Only the damaged reply raises a box; the silent second attempt adds none.
        QTest::newRow("write good at the third attempt")
            << true << QStringList{"crc", "none", "ok"} << 3 << QStringList{kCrc}
            << QStringList{kBusy, kBusy, kBusy, kWriteOver} << false;
        // The fourth attempt is the last one allowed, and a good reply there still counts as full
        // success.
        QTest::newRow("write good at the fourth attempt")
            << true << QStringList{"late", "late", "late", "ok"} << 4 << QStringList()
            << QStringList{kBusy, kBusy, kBusy, kBusy, kWriteOver} << false;
    }
    void attempts()
    {
        QFETCH(bool, write);
        QFETCH(QStringList, answers);
        QFETCH(int, requests);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, statuses);
        QFETCH(bool, failed);

        LinkRig rig;
        RecordingStatus status;
        RegisterAccess access(rig.link, status);
        if (!write) {
            // WriteFail must be set by a write and left alone by a read: a
            // failed write sets it first.
            access.WriteReg(1, 31, 2560);
            QVERIFY(access.WriteFail());
            // Drop the traces of the preparing write so that the counts below belong to the read
            // alone. The prompter needs no clearing, because a write met by silence shows no box.
            rig.port.requests.clear();
            status.history.clear();
        }
        if (write) {
            // The good answer to a write is its echo: 00 1F is register 31 and 0A 00 is 2560.
            script(rig.port, answers, hexBytes("01 06 00 1F 0A 00 BE AC"));
            access.WriteReg(1, 31, 2560);
        } else {
            script(rig.port, answers, readReply(1, {88}));
            // Read as the windows read: the program's reporter shows the failure.
            rig.reporter.ReadRegs(access, 1, 253, 1);
        }

        QCOMPARE(rig.port.requests.size(), requests);
        QCOMPARE(rig.prompter.texts(), boxes);
        if (!boxes.isEmpty() && boxes.last() == kComError) {
            QCOMPARE(rig.prompter.boxes.last().title, QStringLiteral("Com Error！"));
            QCOMPARE(rig.prompter.boxes.last().buttons, MsgButtons::Ok);
        }
        QCOMPARE(status.history, statuses);
        // Failed attempts before a good one leave no trace here: none, late, ok ends with ErrCount
        // 0.
        QCOMPARE(rig.link.ErrCount() != 0, failed);
        if (write) {
            QCOMPARE(access.WriteFail(), failed);
            // Even a write that failed four times leaves LinkIdle alone; only reads set it.
            QCOMPARE(access.LinkIdle(), false);
        } else {
            QCOMPARE(access.LinkIdle(), failed);
            // Still true from the preparing write, whether this read succeeded or not.
            QCOMPARE(access.WriteFail(), true);
            if (!failed)
                QCOMPARE(rig.link.RegValues(), QList<float>{88});
        }
    }

    // Every attempt is request, ReplyWait, reply; a good one settles another ReplyWait.
    void pacing()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        rig.port.replies << ScriptedPort::Reply{readReply(10, {1})};
        const double t0 = rig.clock.nowMs();
        access.ReadRegs(1, 16, 10);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        // 8 bytes 1 ms apart, ReplyWait 11, the short wait 1 after reading, ReplyWait 11.
        const double elapsed = rig.clock.nowMs() - t0;
        // The sum is 31, so elapsed must lie from 31 up to but not including 33 ms. A second
        // attempt would not fit, as its 8 request bytes alone take longer than the 2 ms of slack.
        QVERIFY2(elapsed >= 8 + 11 + 1 + 11 && elapsed < 8 + 11 + 1 + 11 + 2, qPrintable(QString::number(elapsed)));
    }

    // LinkIdle is set by a failed read and never cleared by a later good one.
    void linkIdleStaysSet()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        // Nothing is queued yet, so this read fails.
        access.ReadRegs(1, 0, 1);
        QVERIFY(access.LinkIdle());
        rig.port.replies << ScriptedPort::Reply{readReply(1, {1})};
        access.ReadRegs(1, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        // LinkIdle is true beside an ErrCount of 0, so the result of the latest read has to be
        // taken from ErrCount.
        QVERIFY(access.LinkIdle());
    }

    // The failed read's ErrCount survives whatever runs while its message is up.
    void failureSurvivesMessage()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        // Runs while the failure box is up and completes a good transaction on the same link,
        // which by itself would leave ErrCount at 0.
        rig.prompter.onShow = [&](const ScriptedPrompter::Box &) {
            rig.port.replies << ScriptedPort::Reply{readReply(1, {1})};
            rig.transact(3, 0, 1);
        };
        rig.reporter.ReadRegs(access, 1, 0, 1);
        // A single box also shows that the transaction inside the hook raised no message of its
        // own.
        QCOMPARE(rig.prompter.texts(), QStringList{kComError});
        QVERIFY(rig.link.ErrCount() != 0);
    }

    void q10_data()
    {
        QTest::addColumn<float>("x");
        QTest::addColumn<float>("toQ10");
        QTest::addColumn<float>("fromQ10");
        QTest::newRow("0.5") << 0.5f << 512.0f << 0.5f / 1024;
        QTest::newRow("1536") << 1536.0f << 1572864.0f << 1.5f;
        QTest::newRow("2.5 A") << 2.5f << 2560.0f << 2.5f / 1024;
        // 8.3 * 1024 is about 8499.2; the fraction must survive, since rounding is left to the
        // caller.
        QTest::newRow("8.3 A, not rounded") << 8.3f << 8.3f * 1024.0f << 8.3f / 1024;
        QTest::newRow("negative") << -1.0f << -1024.0f << -1.0f / 1024;
    }
    void q10()
    {
        QFETCH(float, x);
        QFETCH(float, toQ10);
        QFETCH(float, fromQ10);
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        // Each conversion both returns its result and keeps it in its own field, so the two must
        // agree.
        QCOMPARE(access.ToQ10(x), toQ10);
        QCOMPARE(access.ToQ10Result, toQ10);
        QCOMPARE(access.FromQ10(x), fromQ10);
        QCOMPARE(access.FromQ10Result, fromQ10);
    }

    // 8.3 A goes to register 31 as 8499: the Q10 value rounded on the wire.
    void q10OnTheWire()
    {
        LinkRig rig;
        MemoryStatus status;
        RegisterAccess access(rig.link, status);
        // No reply is queued, so the write itself fails; the test needs only the first request it
        // sent.
        access.WriteReg(1, 31, quint16(Numbers::roundHalfEven(access.ToQ10(8.3f))));
        // Bytes 4 and 5 follow the address, the function and the two register bytes. They carry
        // the value high byte first: 8499 is 0x2133.
        QCOMPARE(rig.port.requests.first().mid(4, 2), hexBytes("21 33"));
    }
};

QTEST_GUILESS_MAIN(TstRegisterAccess)
#include "tst_registeraccess.moc"
