#include "SimLinkRig.h"

#include "params/ParameterTransfer.h"

#include <QAtomicInt>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <limits>

using Status = ParameterTransfer::Status;
Q_DECLARE_METATYPE(ParameterTransfer::Status)

namespace
{
// The parameter set's registers in the order every transfer takes them.
const QList<int> kOrder{0, 1, 31, 32, 64, 65, 68, 69, 72, 73, 78, 79, 80, 153, 255, 81};

QByteArray frame(int fn, int reg, int data)
{
    return SimLinkRig::frame(fn, reg, data);
}

struct Rig : SimLinkRig {
    ParamTable table;
};

// The waits on the manual clock: every DelayMs(N) moves it N ms and a
// thousandth, so a figure made of k waits is within k x 0.001 ms above its sum.
#define QCOMPARE_MS(actual, expected)                                                                                  \
    do {                                                                                                               \
        const double a_ = (actual), e_ = (expected);                                                                   \
        QVERIFY2(a_ >= e_ && a_ < e_ + 0.05, qPrintable(QStringLiteral("%1 ms, expected %2 ms").arg(a_).arg(e_)));     \
    } while (false)

// One request for one register at 38400 baud: eight bytes 1 ms apart (8 ms),
// ReplyWait (7 ms), the short wait after the reply is taken in (1 ms) and
// the settling ReplyWait (7 ms).
constexpr double kTransactionMs = 8 + 7 + 1 + 7;

ParameterTransfer::Values values(std::initializer_list<float> v)
{
    ParameterTransfer::Values out{};
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}
} // namespace

// The parameter set's transfers to and from the drive, without a window.
class TstParameterTransfer : public QObject
{
    Q_OBJECT
private slots:
    void readRamReadsTheSixteenInOrderWithTheirWaits()
    {
        Rig rig;
        rig.drive.setValue(0, 65535);
        rig.drive.setValue(31, 128);  // 0.125 A: shows as 0.12
        rig.drive.setValue(81, 6400); // 6.4 ms
        rig.drive.setValue(255, 6);
        ParameterTransfer transfer(rig.link, rig.access);

        const double t0 = rig.clock.nowMs();
        const ParameterTransfer::ReadResult r = transfer.readRam(rig.table);

        QCOMPARE(r.status, Status::Done);
        QVERIFY(r.ok());
        QCOMPARE(r.count, 16);
        QCOMPARE(r.failedRow, -1);
        QList<QByteArray> expected;
        for (int reg : kOrder)
            expected << frame(3, reg, 1);
        QCOMPARE(rig.frames(), expected);
        QCOMPARE(rig.frames().first(), QByteArray::fromHex("010300000001840A"));
        const QList<quint16> words(r.words.begin(), r.words.end());
        QCOMPARE(words, (QList<quint16>{65535, 200, 128, 16, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1000, 6, 6400}));

        // Back to back: each read starts when the one before has settled.
        const QList<double> starts = rig.starts();
        QCOMPARE_MS(starts.first(), t0);
        for (int i = 1; i < 16; ++i)
            QCOMPARE_MS(starts[i] - starts[i - 1], kTransactionMs);
        QCOMPARE_MS(rig.clock.nowMs() - starts.last(), kTransactionMs);

        // Direct transactions: nothing in the status panel, no message, the link let go.
        QCOMPARE(rig.status.text(), QString());
        QVERIFY(rig.prompter.boxes.isEmpty());
        QVERIFY(!rig.link.isHeld());

        r.applyTo(rig.table);
        QCOMPARE(rig.table[0].Value, 65535.0f);
        QCOMPARE(rig.table[2].Value, 0.12f);
        QCOMPARE(rig.table[14].Value, 6.0f);
        QCOMPARE(rig.table[15].Value, 6.4f);
    }

    // Every register has twelve attempts of its own, and the first one to use
    // them all up ends the read.
    void readRamAttempts_data()
    {
        QTest::addColumn<int>("silent"); // requests swallowed from the fifth one (register 64) on
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("requests");
        QTest::newRow("eleven missed, the twelfth answered") << 11 << Status::Done << 16 << 16 + 11;
        QTest::newRow("twelve missed: register 64 gives up") << 12 << Status::Failed << 4 << 4 + 12;
    }
    void readRamAttempts()
    {
        QFETCH(int, silent);
        QFETCH(Status, status);
        QFETCH(int, count);
        QFETCH(int, requests);
        Rig rig;
        rig.drive.setValue(64, 77);
        rig.drive.injectFaultAt(SimFault::NoReply, 5, silent);
        ParameterTransfer transfer(rig.link, rig.access);

        const ParameterTransfer::ReadResult r = transfer.readRam(rig.table);

        QCOMPARE(r.status, status);
        QCOMPARE(r.count, count);
        QCOMPARE(r.failedRow, status == Status::Done ? -1 : 4);
        const QList<QByteArray> frames = rig.frames();
        QCOMPARE(frames.size(), requests);
        QCOMPARE(frames.mid(0, 4),
                 (QList<QByteArray>{frame(3, 0, 1), frame(3, 1, 1), frame(3, 31, 1), frame(3, 32, 1)}));
        QCOMPARE(frames.mid(4, qMin(silent + 1, 12)), QList<QByteArray>(qMin(silent + 1, 12), frame(3, 64, 1)));
        if (status == Status::Done)
            QCOMPARE(frames.last(), frame(3, 81, 1));
        // Rows read before the failure still come back; nothing beyond them.
        ParamTable table;
        r.applyTo(table);
        QCOMPARE(table[3].Value, 16.0f);
        QCOMPARE(table[4].Value, status == Status::Done ? 77.0f : 0.0f);
        QVERIFY(rig.prompter.boxes.isEmpty());
        QVERIFY(!rig.link.isHeld());
    }

    void writeRamWritesInOrderWithFiftyMsBetween()
    {
        Rig rig;
        ParameterTransfer transfer(rig.link, rig.access);
        // Peak current 0.98 A goes out as 0.98 x 1024 = 1003.52 -> 1004; 6.4 ms as 6400 us.
        const auto v = values({65535, 150, 0.98f, 64, 100, 200, 300, 400, 129, 130, 40, 500, 1, 1500, 5, 6.4f});

        const ParameterTransfer::WriteResult w = transfer.writeRam(rig.table, v);

        QCOMPARE(w.status, Status::Done);
        QVERIFY(!w.anyFailed());
        QCOMPARE(w.written, 16);
        const QList<int> words{65535, 150, 1004, 64, 100, 200, 300, 400, 129, 130, 40, 500, 1, 1500, 5, 6400};
        QList<QByteArray> expected;
        for (int i = 0; i < 16; ++i)
            expected << frame(6, kOrder[i], words[i]);
        QCOMPARE(rig.frames(), expected);
        QCOMPARE(rig.frames()[2], QByteArray::fromHex("0106001F03EC") + expected[2].right(2));
        for (int i = 0; i < 16; ++i) {
            QCOMPARE(int(w.sent[size_t(i)]), words[i]);
            QCOMPARE(int(rig.drive.readValue(quint16(kOrder[i]))), words[i]);
        }
        // WriteReg settles after each good write; 50 ms come on top, none after the last.
        const QList<double> starts = rig.starts();
        for (int i = 1; i < 16; ++i)
            QCOMPARE_MS(starts[i] - starts[i - 1], kTransactionMs + 50);
        QCOMPARE_MS(rig.clock.nowMs() - starts.last(), kTransactionMs);
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over！"));
        QVERIFY(!rig.link.isHeld());
    }

    void writeDefaults()
    {
        Rig rig;
        ParameterTransfer transfer(rig.link, rig.access);
        const ParameterTransfer::WriteResult w = transfer.writeDefaults(rig.table);
        QCOMPARE(w.status, Status::Done);
        const QList<int> defaults{1000, 200, 1024, 1, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1000, 0, 0};
        QList<QByteArray> expected;
        for (int i = 0; i < 16; ++i)
            expected << frame(6, kOrder[i], defaults[i]);
        QCOMPARE(rig.frames(), expected);
    }

    // A value its register cannot hold stops the whole write before anything is sent.
    void writeRamRefusesValuesThatDoNotFit()
    {
        Rig rig;
        ParameterTransfer transfer(rig.link, rig.access);
        auto v = ParameterTransfer::defaultsOf(rig.table);
        v[0] = -1; // negative
        v[2] = 64; // 64 x 1024 = 65536
        v[13] = std::numeric_limits<float>::quiet_NaN();
        v[15] = 65.5355f; // 65535.5 us rounds to 65536

        const ParameterTransfer::WriteResult w = transfer.writeRam(rig.table, v);

        QCOMPARE(w.status, Status::Unfit);
        QCOMPARE(w.written, 0);
        QList<int> rows, regs;
        for (const ParameterTransfer::Unfit &u : w.unfit) {
            rows << u.row;
            regs << u.reg;
        }
        QCOMPARE(rows, (QList<int>{0, 2, 13, 15}));
        QCOMPARE(regs, (QList<int>{0, 31, 153, 81}));
        QCOMPARE(w.unfit[1].name, QStringLiteral("PeakCurrent"));
        QCOMPARE(w.unfit[1].value, 64.0f);
        QVERIFY(rig.port.written().isEmpty());
        QVERIFY(rig.drive.requests().isEmpty());
    }

    // A write that fails its four attempts does not stop the sequence; the
    // result names it, and says whether it was the last one.
    void failedWritesAreNamed_data()
    {
        QTest::addColumn<int>("failing"); // request number at which four requests go unanswered
        QTest::addColumn<int>("row");
        QTest::newRow("first write") << 1 << 0;
        QTest::newRow("last write") << 16 << 15;
    }
    void failedWritesAreNamed()
    {
        QFETCH(int, failing);
        QFETCH(int, row);
        Rig rig;
        rig.drive.injectFaultAt(SimFault::NoReply, failing, 4);
        ParameterTransfer transfer(rig.link, rig.access);

        const ParameterTransfer::WriteResult w = transfer.writeDefaults(rig.table);

        QCOMPARE(w.status, Status::Done);
        QCOMPARE(w.written, 16);
        QVERIFY(w.anyFailed());
        QCOMPARE(w.lastFailed(), row == 15);
        QCOMPARE(w.failedRegisters(rig.table), QList<quint16>{quint16(kOrder[row])});
        QCOMPARE(rig.frames().size(), 16 + 3);
        QCOMPARE(rig.frames().mid(row, 4), QList<QByteArray>(4, frame(6, kOrder[row], row == 0 ? 1000 : 0)));
        QCOMPARE(rig.frames().last(), frame(6, 81, 0));
    }

    // The store waits ReplyWait + 1000 ms before it looks at the reply: a
    // drive that takes a second to answer is heard at the first attempt, and
    // one that takes a little longer never is.
    void storeToEeprom_data()
    {
        QTest::addColumn<double>("driveMs");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("requests");
        QTest::newRow("answered after 1000 ms") << 1000.0 << Status::Done << 1;
        QTest::newRow("answered after 1010 ms: too late each time") << 1010.0 << Status::Failed << 12;
    }
    void storeToEeprom()
    {
        QFETCH(double, driveMs);
        QFETCH(Status, status);
        QFETCH(int, requests);
        Rig rig;
        rig.drive.setStoreDelayMs(driveMs);
        rig.drive.setValue(0, 1234);
        ParameterTransfer transfer(rig.link, rig.access);

        QCOMPARE(transfer.storeToEeprom(), status);

        QCOMPARE(rig.frames(), QList<QByteArray>(requests, QByteArray::fromHex("0106000C00018809")));
        if (status == Status::Done) {
            QCOMPARE(rig.drive.eeprom().value(0), quint16(1234));
            // Frame, ReplyWait, 1000 ms, the look, the short wait, 500 ms, ReplyWait.
            QCOMPARE_MS(rig.clock.nowMs() - rig.starts().first(), 8 + 7 + 1000 + 1 + 500 + 7);
        }
        QVERIFY(rig.prompter.boxes.isEmpty());
        QCOMPARE(rig.status.text(), QString());
    }

    // The read-back compares what each register holds with the word it was sent.
    void verifyListsEachMismatch()
    {
        Rig rig;
        rig.drive.ignoreWritesTo(31);
        rig.drive.ignoreWritesTo(153);
        ParameterTransfer transfer(rig.link, rig.access);
        const auto v = values({900, 150, 2.5f, 64, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1500, 0, 1.5f});
        const ParameterTransfer::WriteResult w = transfer.writeRam(rig.table, v);
        QVERIFY(!w.anyFailed()); // the echoes were all good
        rig.port.clearWritten();

        const ParameterTransfer::VerifyResult check = transfer.verify(rig.table, w.sent);

        QCOMPARE(check.status, Status::Done);
        QVERIFY(!check.ok());
        QCOMPARE(check.mismatches.size(), 2);
        const ParameterTransfer::Mismatch &m = check.mismatches[0];
        QCOMPARE(m.row, 2);
        QCOMPARE(m.reg, quint16(31));
        QCOMPARE(m.name, QStringLiteral("PeakCurrent"));
        QCOMPARE(m.sent, quint16(2560));
        QCOMPARE(m.read, quint16(3072));
        QCOMPARE(check.mismatches[1].reg, quint16(153));
        QCOMPARE(check.mismatches[1].name, QStringLiteral("Electronic Damp"));
        QCOMPARE(check.mismatches[1].sent, quint16(1500));
        QCOMPARE(check.mismatches[1].read, quint16(1000));
        QCOMPARE(check.readBack.count, 16);
        QCOMPARE(rig.frames().size(), 16); // the sixteen reads, nothing else
        QCOMPARE(rig.frames().first(), frame(3, 0, 1));

        // Once the drive holds them, the same check passes.
        rig.drive.setValue(31, 2560);
        rig.drive.setValue(153, 1500);
        QVERIFY(transfer.verify(rig.table, w.sent).ok());
    }

    void verifyThatCannotReadBackFails()
    {
        Rig rig;
        ParameterTransfer transfer(rig.link, rig.access);
        const ParameterTransfer::WriteResult w = transfer.writeDefaults(rig.table);
        rig.drive.setValue(0, 999);
        rig.drive.injectFaultAt(SimFault::NoReply, 3, -1); // from register 31 on, for good
        const ParameterTransfer::VerifyResult check = transfer.verify(rig.table, w.sent);
        QCOMPARE(check.status, Status::Failed);
        QVERIFY(!check.ok());
        QCOMPARE(check.readBack.count, 2);
        QCOMPARE(check.readBack.failedRow, 2);
        QCOMPARE(check.mismatches.size(), 1); // of what could be read
        QCOMPARE(check.mismatches[0].read, quint16(999));
    }

    // An owner destroyed during a wait ends the sequence there: the request
    // in flight is finished, nothing further is sent.
    void ownerGoneStopsTheSequence_data()
    {
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("frames");
        QTest::newRow("read") << false << 3;
        QTest::newRow("write, during the pacing") << true << 3;
    }
    void ownerGoneStopsTheSequence()
    {
        QFETCH(bool, write);
        QFETCH(int, frames);
        Rig rig;
        auto *owner = new QObject;
        ParameterTransfer transfer(rig.link, rig.access, owner);
        QTimer timer;
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] {
            // Once the third frame is out (and, for the writes, its reply is in).
            if (rig.frames().size() == frames &&
                (!write || rig.status.text() == QStringLiteral("Communication Over！")) && owner) {
                delete owner;
                owner = nullptr;
            }
        });
        timer.start();

        Status status;
        if (write) {
            rig.status.setText({});
            const ParameterTransfer::WriteResult w = transfer.writeDefaults(rig.table);
            status = w.status;
            QCOMPARE(w.written, frames);
        } else {
            status = transfer.readRam(rig.table).status;
        }
        QCOMPARE(status, Status::OwnerGone);
        QVERIFY(!owner);
        QCOMPARE(rig.frames().size(), frames);
        QVERIFY(!rig.link.inTransaction());
        QVERIFY(!rig.link.isHeld());
    }

    // Started from inside another transaction's wait, a read is refused by the
    // link at once rather than interleaving with it.
    void refusedInsideAnotherWait()
    {
        Rig rig;
        ParameterTransfer transfer(rig.link, rig.access);
        Status nested = Status::Done;
        QTimer::singleShot(0, [&] { nested = transfer.readRam(rig.table).status; });
        rig.link.SendRequest(1, 3, 253, 1);
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 3);
        QCOMPARE(nested, Status::Refused);
        QCOMPARE(rig.link.ErrCount(), quint8(0)); // the waiting one was not disturbed
        QCOMPARE(rig.frames(), QList<QByteArray>{frame(3, 253, 1)});
    }

    // One link per thread, as when many drives are provisioned at once: the
    // transfers run there as they do on the main thread, and the link does
    // not reach for the main thread's objects (which Qt would warn about).
    void runsInAThreadOfItsOwn()
    {
        static QAtomicInt warnings;
        warnings.storeRelaxed(0);
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
                if (type != QtDebugMsg && type != QtInfoMsg) {
                    warnings.ref();
                    fprintf(stderr, "%s\n", qPrintable(msg));
                }
            });
        QList<quint16> peaks;
        QList<bool> verified;
        QMutex mutex;
        QList<QThread *> threads;
        for (int t = 0; t < 3; ++t) {
            threads << QThread::create([&, t] {
                Rig rig;
                rig.drive.setValue(31, quint16(1024 * (t + 1)));
                ParameterTransfer transfer(rig.link, rig.access);
                const ParameterTransfer::ReadResult r = transfer.readRam(rig.table);
                auto v = ParameterTransfer::defaultsOf(rig.table);
                const ParameterTransfer::WriteResult w = transfer.writeRam(rig.table, v);
                const bool ok = r.ok() && transfer.verify(rig.table, w.sent).ok();
                QMutexLocker lock(&mutex);
                peaks << r.words[2];
                verified << ok;
            });
            threads.last()->start();
        }
        for (QThread *t : std::as_const(threads)) {
            QVERIFY(t->wait(60000));
            delete t;
        }
        qInstallMessageHandler(previous);
        std::sort(peaks.begin(), peaks.end());
        QCOMPARE(peaks, (QList<quint16>{1024, 2048, 3072}));
        QCOMPARE(verified, (QList<bool>{true, true, true}));
        QCOMPARE(warnings.loadRelaxed(), 0);
    }
};

QTEST_GUILESS_MAIN(TstParameterTransfer)
#include "tst_parametertransfer.moc"
