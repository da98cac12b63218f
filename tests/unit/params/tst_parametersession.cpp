#include "SimLinkRig.h"

#include "params/ParameterSession.h"

#include <QTimer>
#include <QtTest>
#include <memory>

using End = ParameterSession::Outcome::End;
using Step = ParameterSession::Step;
using RamState = ParameterSession::RamState;
Q_DECLARE_METATYPE(ParameterSession::Outcome::End)
Q_DECLARE_METATYPE(ParameterSession::Step)
Q_DECLARE_METATYPE(ParameterSession::RamState)

namespace
{
// The values the sequences write: the factory defaults with a peak current
// of 2.5 A (word 2560, register 31) and an electronic damping of 3000.
ParameterSession::Values target(const ParamTable &table)
{
    ParameterSession::Values v = ParameterTransfer::defaultsOf(table);
    v[2] = 2.5f;
    v[13] = 3000;
    return v;
}

bool sent(const SimLinkRig &rig, int fn, int reg, int data)
{
    return rig.frames().contains(SimLinkRig::frame(fn, reg, data));
}

bool anyRead(const SimLinkRig &rig)
{
    for (const QByteArray &f : rig.frames())
        if (f.at(1) == 3)
            return true;
    return false;
}

const QByteArray kStore = SimLinkRig::frame(6, 12, 1);
} // namespace

// The parameter workflow without a window: the outcome of each sequence, the
// state it leaves, the one mismatch description, the snapshots.
class TstParameterSession : public QObject
{
    Q_OBJECT
private slots:
    // Write, read back, store: how each ends, and that nothing unverified is
    // ever stored.
    void writeSequence_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("store");
        QTest::addColumn<End>("end");
        QTest::addColumn<Step>("step");
        QTest::addColumn<RamState>("ram");
        QTest::addColumn<bool>("valuesKnown");
        QTest::addColumn<QString>("failure");
        QTest::newRow("verified and stored")
            << "" << true << End::Done << Step::Store << RamState::Verified << true << "";
        QTest::newRow("verified, no store asked for")
            << "" << false << End::Done << Step::Verify << RamState::Verified << true << "";
        QTest::newRow("a register keeps its value: not stored")
            << "ignore 31" << true << End::Mismatch << Step::Verify << RamState::Unverified << true << "";
        QTest::newRow("a write fails: not read back, not stored")
            << "no reply to 31" << true << End::Failed << Step::Write << RamState::Unverified << false
            << "register 31 did not confirm the write after 4 attempts (it holds the old value or the new one)";
        QTest::newRow("the read-back gives up: not stored")
            << "no read-back" << true << End::Failed << Step::Verify << RamState::Unverified << false
            << "register 0 did not answer after 12 attempts";
        QTest::newRow("the store gives up") << "no store" << true << End::Failed << Step::Store << RamState::Verified
                                            << true << "register 12 did not answer after 12 attempts";
        QTest::newRow("a stop asked for after the write")
            << "stop" << true << End::Stopped << Step::Write << RamState::Unverified << false << "";
    }
    void writeSequence()
    {
        QFETCH(QString, fault);
        QFETCH(bool, store);
        QFETCH(End, end);
        QFETCH(Step, step);
        QFETCH(RamState, ram);
        QFETCH(bool, valuesKnown);
        QFETCH(QString, failure);
        SimLinkRig rig;
        rig.drive.setValue(31, 3072);
        ParameterSession session(rig.link, rig.access);
        if (fault == QLatin1String("ignore 31"))
            rig.drive.ignoreWritesTo(31);
        else if (fault == QLatin1String("no reply to 31"))
            rig.drive.injectFaultAt(SimFault::NoReply, 3, RegisterAccess::Attempts); // the third write, every attempt
        else if (fault == QLatin1String("no read-back"))
            rig.drive.injectFaultAt(SimFault::NoReply, 17, ParameterTransfer::Attempts);
        else if (fault == QLatin1String("no store"))
            rig.drive.injectFaultAt(SimFault::NoReply, 33, ParameterTransfer::Attempts);
        else if (fault == QLatin1String("stop"))
            session.setStopCheck([] { return true; });
        QList<Step> heard;
        session.onStep([&](Step s) { heard << s; });
        int changes = 0;
        session.onDriveValuesChanged([&] { ++changes; });
        QCOMPARE(session.ramState(), RamState::NotWritten);

        session.table()[0].Value = 1000; // the table's Kp: what is written to register 0
        const ParameterSession::Values values = target(session.table());
        const ParameterSession::Outcome o = session.write(values, true, store);

        QCOMPARE(o.end, end);
        QCOMPARE(o.step, step);
        QCOMPARE(o.ok(), end == End::Done);
        QVERIFY(!o.ownerGone);
        QCOMPARE(session.ramState(), ram);
        QCOMPARE(session.driveValues().has_value(), valuesKnown);
        QCOMPARE(changes, 1);
        QCOMPARE(heard.last(), step);
        if (end == End::Failed)
            QCOMPARE(o.failure(session.table()), failure);
        // Stored only what was read back as written, and only when asked.
        const bool stored = end == End::Done && store;
        QCOMPARE(o.stored, stored);
        if (fault != QLatin1String("no store")) // a swallowed store may still have been carried out
            QCOMPARE(rig.drive.eeprom().value(31) == 2560, stored);
        QCOMPARE(rig.frames().contains(kStore), stored || fault == QLatin1String("no store"));
        if (fault == QLatin1String("stop"))
            QVERIFY(!anyRead(rig));
        if (valuesKnown) {
            ParameterSession::Values expected = values;
            if (end == End::Mismatch)
                expected[2] = 3.0f; // what the drive kept
            QCOMPARE(*session.driveValues(), expected);
        }
        QCOMPARE(session.pending(0), !valuesKnown); // Kp: the table's 1000 is what was written
        // The table keeps what it had: only a read or a restore changes it.
        QCOMPARE(session.table()[2].Value, 0.0f);
        QVERIFY(!rig.link.isHeld());
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // One read-back that differs, told in each of its forms from the same outcome.
    void oneMismatchDescription()
    {
        SimLinkRig rig;
        rig.drive.setValue(31, 3072);
        rig.drive.setValue(153, 1000);
        rig.drive.ignoreWritesTo(31);
        rig.drive.ignoreWritesTo(153);
        ParameterSession session(rig.link, rig.access);
        const ParameterSession::Outcome o = session.write(target(session.table()), true, true);
        QCOMPARE(o.end, End::Mismatch);
        QCOMPARE(o.readBackAsWritten, std::optional<bool>(false));
        QCOMPARE(o.mismatches.size(), 2);

        QCOMPARE(session.mismatchText(o, ParameterSession::MismatchForm::Message),
                 QStringLiteral("The drive does not hold what was written:\n"
                                "PeakCurrent: sent 2.5 A, read back 3 A\n"
                                "Electronic Damp: sent 3000, read back 1000\n"
                                "The write was not verified."));
        QCOMPARE(session.mismatchText(o, ParameterSession::MismatchForm::Lines),
                 QStringLiteral("Read back: 2 of 16 differ:\n"
                                "  register 31 (PeakCurrent): sent 2560, read 3072\n"
                                "  register 153 (Electronic Damp): sent 3000, read 1000"));
        QCOMPARE(session.mismatchText(o, ParameterSession::MismatchForm::OneLine),
                 QStringLiteral("register 31 (PeakCurrent) sent 2560, read 3072; "
                                "register 153 (Electronic Damp) sent 3000, read 1000"));
    }

    // Snapshots keep the drive's values only when they are known; a restore
    // writes one back, and the table takes it once read back in full.
    void snapshotsAndRestore_data()
    {
        QTest::addColumn<bool>("keeps");
        QTest::addColumn<End>("end");
        QTest::newRow("restored") << false << End::Done;
        QTest::newRow("a register keeps its value") << true << End::Mismatch;
    }
    void snapshotsAndRestore()
    {
        QFETCH(bool, keeps);
        QFETCH(End, end);
        SimLinkRig rig;
        rig.drive.setValue(0, 1234);
        ParameterSession session(rig.link, rig.access);
        session.takeSnapshot(QStringLiteral("%1: nothing read yet"));
        QVERIFY(session.snapshots().isEmpty());

        QCOMPARE(session.read().end, End::Done);
        QCOMPARE(session.table()[0].Value, 1234.0f);
        session.takeSnapshot(QStringLiteral("%1: read"));
        QCOMPARE(session.write(target(session.table())).end, End::Done);
        session.takeSnapshot(QStringLiteral("%1: written"));
        QCOMPARE(session.snapshots().size(), 2);
        QCOMPARE(session.snapshots()[0].label, QStringLiteral("1: read"));
        QCOMPARE(session.snapshots()[1].label, QStringLiteral("2: written"));
        QCOMPARE(session.snapshots()[0].values[0], 1234.0f);
        QCOMPARE(session.snapshots()[1].values[0], 1000.0f);

        if (keeps)
            rig.drive.ignoreWritesTo(0);
        rig.port.clearWritten();
        const ParameterSession::Outcome o = session.restore(0);
        QCOMPARE(o.end, end);
        QVERIFY(sent(rig, 6, 0, 1234));
        QVERIFY(!rig.frames().contains(kStore));
        QCOMPARE(session.table()[0].Value, 1234.0f); // the table shows what was restored
        QCOMPARE((*session.driveValues())[0], keeps ? 1000.0f : 1234.0f);
        QCOMPARE(session.ramState(), keeps ? RamState::Unverified : RamState::Verified);
    }

    // An owner destroyed during a wait ends the sequence there, and a
    // session that goes with it (as the window's does) is not touched again:
    // the sanitizer watches. A store told to outlive its owner (as
    // calibrix-cli's is) is seen to its end all the same.
    void ownerGoes_data()
    {
        QTest::addColumn<bool>("storeOutlives");
        QTest::addColumn<int>("frames"); // the owner goes once this many are out
        QTest::newRow("during the read-back, the session with it") << false << 20;
        QTest::newRow("during the store, which outlives it") << true << 33;
    }
    void ownerGoes()
    {
        QFETCH(bool, storeOutlives);
        QFETCH(int, frames);
        struct Owner : QObject {
            explicit Owner(SimLinkRig &rig) : session(rig.link, rig.access, this) {}
            ParameterSession session;
        };
        SimLinkRig rig;
        QPointer<QObject> owner;
        std::unique_ptr<ParameterSession> own; // the session that outlives its owner
        ParameterSession *session = nullptr;
        if (storeOutlives) {
            owner = new QObject;
            own = std::make_unique<ParameterSession>(rig.link, rig.access, owner.data());
            own->setStoreOutlivesOwner(true);
            session = own.get();
        } else {
            auto *o = new Owner(rig);
            owner = o;
            session = &o->session;
        }
        QTimer timer;
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, [&] {
            if (rig.frames().size() >= frames && owner)
                delete owner.data();
        });
        timer.start();

        const ParameterSession::Outcome o = session->write(target(ParamTable()), true, true);

        QVERIFY(!owner);
        QCOMPARE(o.gone(), !storeOutlives);
        QCOMPARE(o.stored, storeOutlives);
        QCOMPARE(rig.drive.eeprom().value(31) == 2560, storeOutlives);
        if (!storeOutlives) {
            QCOMPARE(o.step, Step::Verify);
            QCOMPARE(rig.frames().size(), frames); // nothing after the read in flight
        }
    }
};

QTEST_GUILESS_MAIN(TstParameterSession)
#include "tst_parametersession.moc"
