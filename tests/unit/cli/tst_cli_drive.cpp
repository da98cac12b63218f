/*
 * Exercises login, fault records, drive sessions and provisioning against simulated drives. The
 * lower-level tests build a SimLinkRig, preset its drive, call DriveLogin or FaultRecords on
 * rig.link and compare rig.frames() with the exact requests expected. The session and provisioning
 * tests open "sim:" targets by name instead, steer them with simulator arguments, and judge by the
 * returned report, error text or messages. Functions ending in _data supply the rows that QtTest
 * feeds one by one to the test of the same name. The interruption tests share the state behind
 * Interrupt, so each resets it before and after the run.
 */
#include "SimLinkRig.h"

#include "cli/DriveLogin.h"
#include "cli/DriveSession.h"
#include "cli/ExitCode.h"
#include "cli/FaultRecords.h"
#include "cli/Interrupt.h"
#include "cli/Provision.h"
#include "link/DriveIdentity.h"

#include <QtTest>

namespace
{
// Keeps the expected lists short. For function 3 the last number is how many registers to read,
// for function 6 the value to write: frame(3, 16, 10) reads ten registers from 16 on, frame(6, 16,
// 1) writes 1 into register 16.
QByteArray frame(int fn, int reg, int data)
{
    return SimLinkRig::frame(fn, reg, data);
}
} // namespace

// What calibrix-cli says to a drive: Log In's reads and check, Err Check's
// read and clear, and a whole provisioning run, on the simulated drive.
class TstCliDrive : public QObject
{
    Q_OBJECT
private slots:
    // A fault the link raises is kept as the window program's box would tell
    // it, title first, and a probe that saw one still finds the drive.
    void linkFaultsKeptAsText_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("none") << QString() << QStringList();
        // The count after the colon limits the fault to one reply, so a later try of the probe
        // gets through and open() still succeeds.
        QTest::newRow("bad CRC") << QStringLiteral("bad-crc:1")
                                 << QStringList{QStringLiteral("通讯故障！ 接收CRC失败！")};
        QTest::newRow("wrong address") << QStringLiteral("wrong-address:1")
                                       << QStringList{QStringLiteral("通讯故障！ 接收设备号功能码失败！")};
    }
    void linkFaultsKeptAsText()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, messages);
        // Without a fault the option is left out entirely, since "--fault" followed by an empty
        // name would be a different command line.
        const QStringList simArgs = fault.isEmpty() ? QStringList() : QStringList{QStringLiteral("--fault"), fault};
        DriveSession session(Target{QStringLiteral("sim:a"), QStringLiteral("sim:a")}, simArgs);
        QString error;
        QVERIFY2(session.open(&error), qPrintable(error));
        QCOMPARE(session.messages(), messages);
        // A fault stays readable on the link even though the session opened in the end, and an
        // undisturbed opening must leave it at None.
        QCOMPARE(session.link().lastFault() != LinkFault::None, !messages.isEmpty());
    }

    // Pins the order of requests as well as the values: 192 and 251 hold the two passwords, 252
    // and 253 the firmware and model, and they are not asked for in numerical order.
    void loginReadsInLogInsOrder()
    {
        SimLinkRig rig;
        // Only the User password is preset. The other values expected below are what the simulated
        // drive holds unprompted.
        rig.drive.setValue(192, 4321);
        const DriveLogin::Reads r = DriveLogin::readForLogin(rig.link);
        QVERIFY(r.ok);
        QCOMPARE(rig.frames(),
                 (QList<QByteArray>{frame(3, 192, 1), frame(3, 252, 1), frame(3, 251, 1), frame(3, 253, 1)}));
        QCOMPARE(r.userPassword, std::optional<quint16>(4321));
        QCOMPARE(r.adminPassword, std::optional<quint16>(8888));
        QCOMPARE(r.firmware, std::optional<quint16>(12));
        QCOMPARE(r.model, std::optional<quint16>(88));
        // No settling wait: the next request follows the reply's short wait.
        const QList<double> starts = rig.starts();
        // Measured from the start of one request to the start of the next, so request, reply and
        // waits together must stay below 16.1 ms. The loop begins at 1 because a gap needs a
        // predecessor.
        for (int i = 1; i < 4; ++i)
            QVERIFY(starts[i] - starts[i - 1] < 8 + 7 + 1 + 0.1);
        QVERIFY(!rig.link.isHeld());

        // identify asks only for what Log In shows before the password.
        rig.port.clearWritten();
        // The written bytes were cleared just before, so frames() now lists this call's requests
        // alone.
        const DriveLogin::Reads id = DriveLogin::readIdentity(rig.link);
        QVERIFY(id.ok);
        QCOMPARE(rig.frames(), (QList<QByteArray>{frame(3, 252, 1), frame(3, 253, 1)}));
        // Neither password register was asked for, so both optionals must stay empty instead of
        // holding a zero.
        QVERIFY(!id.userPassword && !id.adminPassword);
    }

    // Twelve attempts per register; the first register that uses them all
    // up ends the reads, and the rest are not asked for.
    void loginGivesUpAfterTwelveAttempts_data()
    {
        QTest::addColumn<int>("silent"); // requests swallowed from the second (register 252) on
        QTest::addColumn<bool>("ok");
        // The limit counts attempts, not lost replies: with eleven lost, the twelfth attempt is
        // answered and the reads go on.
        QTest::newRow("eleven missed") << 11 << true;
        QTest::newRow("twelve missed") << 12 << false;
    }
    void loginGivesUpAfterTwelveAttempts()
    {
        QFETCH(int, silent);
        QFETCH(bool, ok);
        SimLinkRig rig;
        // Request 1 (register 192) is answered, and the silence starts with the first attempt at
        // 252. With 11 silent, requests 2 to 12 are lost and request 13, the twelfth attempt, gets
        // its reply.
        rig.drive.injectFaultAt(SimFault::NoReply, 2, silent);
        const DriveLogin::Reads r = DriveLogin::readForLogin(rig.link);
        QCOMPARE(r.ok, ok);
        QList<QByteArray> expected{frame(3, 192, 1)};
        // Both rows send twelve requests for 252: min(11 + 1, 12) and min(12 + 1, 12) are both 12.
        // What tells them apart is whether 251 and 253 follow.
        expected << QList<QByteArray>(qMin(silent + 1, 12), frame(3, 252, 1));
        if (ok)
            expected << frame(3, 251, 1) << frame(3, 253, 1);
        QCOMPARE(rig.frames(), expected);
        // Zero stands for no failure; otherwise the report names the register that used up its
        // attempts.
        QCOMPARE(r.failedRegister, quint16(ok ? 0 : 252));
        // What was read before the failure is kept: 192 had answered, while 251 comes after 252
        // and is reached only in the good case.
        QVERIFY(r.userPassword.has_value());
        QCOMPARE(r.adminPassword.has_value(), ok);
        // Lost replies must not raise a message box here; the outcome is told through the returned
        // Reads.
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // Log In's rule: the number the text begins with, against the account's register.
    void passwordCheck_data()
    {
        QTest::addColumn<int>("user");
        QTest::addColumn<int>("admin");
        QTest::addColumn<bool>("asAdmin");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("user, exact") << 1234 << 8888 << false << "1234" << true;
        QTest::newRow("leading zeros and blanks") << 1234 << 8888 << false << "  01234" << true;
        // Reading the number stops at the first letter, so "1234abc" counts as 1234.
        QTest::newRow("letters after the digits") << 1234 << 8888 << false << "1234abc" << true;
        QTest::newRow("wrong") << 1234 << 8888 << false << "1235" << false;
        // The fraction belongs to the number: 1234.5 is compared as it is and not cut down to
        // 1234.
        QTest::newRow("fraction never matches") << 1234 << 8888 << false << "1234.5" << false;
        // The account picks the register to compare with, so the right User password is refused
        // when 8888 is wanted.
        QTest::newRow("user's password as administrator") << 1234 << 8888 << true << "1234" << false;
        QTest::newRow("administrator") << 1234 << 8888 << true << "8888" << true;
        QTest::newRow("empty is zero") << 0 << 8888 << false << "" << true;
        // Taken as a signed 16-bit number, 40000 would be -25536 and never match the typed text;
        // the register has to be compared unsigned.
        QTest::newRow("above 32767, unsigned") << 40000 << 8888 << false << "40000" << true;
    }
    void passwordCheck()
    {
        QFETCH(int, user);
        QFETCH(int, admin);
        QFETCH(bool, asAdmin);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        SimLinkRig rig;
        // Both registers must be set before the reads, because accepts() gets only the Reads and
        // has no link to ask the drive again.
        rig.drive.setValue(192, quint16(user));
        rig.drive.setValue(251, quint16(admin));
        const DriveLogin::Reads r = DriveLogin::readForLogin(rig.link);
        QVERIFY(r.ok);
        QCOMPARE(DriveLogin::accepts(r, asAdmin ? Account::Administrator : Account::User, typed), accepted);
    }

    // A password that was never read is not a password of 0. With no value in the optional, even a
    // typed "0" has to be refused.
    void passwordNotReadMatchesNothing()
    {
        DriveLogin::Reads r;
        r.userPassword = std::nullopt;
        QVERIFY(!DriveLogin::accepts(r, Account::User, QString()));
        QVERIFY(!DriveLogin::accepts(r, Account::User, QStringLiteral("0")));
    }

    // The two halves of a row are independent inputs. Names exist for 85, 88 and 89 here, while 84
    // and 90 give an empty text. Firmware counts tenths, and a zero tenth is dropped: 105 becomes
    // V10.5, 10 becomes V1.
    void names_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<QString>("version");
        QTest::newRow("85") << 85 << "VX110" << 10 << "V1";
        QTest::newRow("88") << 88 << "VX140" << 12 << "V1.2";
        QTest::newRow("89") << 89 << "VX150" << 105 << "V10.5";
        QTest::newRow("90: no name") << 90 << "" << 123 << "V12.3";
        QTest::newRow("84: no name") << 84 << "" << 0 << "V0";
    }
    void names()
    {
        QFETCH(int, model);
        QFETCH(QString, name);
        QFETCH(int, firmware);
        QFETCH(QString, version);
        QCOMPARE(DriveIdentity::modelName(quint16(model)), name);
        QCOMPARE(DriveIdentity::firmwareText(quint16(firmware)), version);
    }

    // Names are listed from the lowest bit up: bits 0 to 4 are over-current, over-voltage,
    // under-voltage, phase error and encoder, and bit 6 is the tracking error. 0x41 sets bits 0
    // and 6 and so gives two names.
    void faultBits_data()
    {
        QTest::addColumn<int>("record");
        QTest::addColumn<QStringList>("faults");
        QTest::newRow("0x0000") << 0x0000 << QStringList{};
        QTest::newRow("0x0041") << 0x0041 << QStringList{"over-current", "tracking error"};
        QTest::newRow("0x003F: bit 5 means nothing")
            << 0x003F << QStringList{"over-current", "over-voltage", "under-voltage", "phase error", "encoder"};
        // Compared with 0x3F this adds bits 6 and 7 but only one name, so bit 7 is passed over
        // just as bit 5 is.
        QTest::newRow("0x00FF") << 0x00FF << QStringList{"over-current", "over-voltage", "under-voltage",
                                                         "phase error",  "encoder",      "tracking error"};
        QTest::newRow("0xFF00: only the low byte") << 0xFF00 << QStringList{};
    }
    void faultBits()
    {
        QFETCH(int, record);
        QFETCH(QStringList, faults);
        QCOMPARE(FaultRecords::decode(quint16(record)), faults);
    }

    // Err Check's exchanges: five attempts each; a clear is followed by a fresh read.
    void faultReadAndClear()
    {
        SimLinkRig rig;
        // The first and the last of the ten records are filled, so a wrong offset or a short read
        // would show.
        rig.drive.setFaultRecord(0, 0x41);
        rig.drive.setFaultRecord(9, 0x08);
        // Four lost replies leave the fifth and last attempt to succeed, hence the five identical
        // frames below.
        rig.drive.injectFault(SimFault::NoReply, 4);
        const auto records = FaultRecords::read(rig.link);
        QVERIFY(records);
        QCOMPARE((*records)[0], quint16(0x41));
        QCOMPARE((*records)[9], quint16(0x08));
        QCOMPARE(rig.frames(), QList<QByteArray>(5, frame(3, 16, 10)));

        rig.port.clearWritten();
        // With false, 0 is written to register 16 and only record 0 is cleared; record 9 is there
        // to show that the rest survive. With true, 1 is written and record 9 goes as well.
        QVERIFY(FaultRecords::clear(rig.link, false));
        QCOMPARE(rig.drive.faultRecord(0), quint16(0));
        QCOMPARE(rig.drive.faultRecord(9), quint16(0x08));
        QVERIFY(FaultRecords::clear(rig.link, true));
        QCOMPARE(rig.drive.faultRecord(9), quint16(0));
        // clear() sends the write alone: no function 3 frame is in the list, so reading again is
        // up to the caller.
        QCOMPARE(rig.frames(), (QList<QByteArray>{frame(6, 16, 0), frame(6, 16, 1)}));

        rig.port.clearWritten();
        // One more lost reply than before uses up all five attempts: the read yields no records,
        // and a sixth request must not go out.
        rig.drive.injectFault(SimFault::NoReply, 5);
        QVERIFY(!FaultRecords::read(rig.link));
        QCOMPARE(rig.frames().size(), 5);
    }

    // Drives in threads of their own, two at a time: the report of each says
    // what it went through; a device that cannot be opened fails alone.
    void provisionInThreads()
    {
        ProvisionPlan plan;
        // Starts from a value for each parameter in the table. The indices used below are
        // positions in that table, not register numbers: position 2, the peak current, lives in
        // register 31.
        plan.values = ParameterTransfer::defaultsOf(plan.table);
        // The register holds 1024 per unit, so 2.5 x 1024 = 2560. The 3072 found before the run is
        // 3.0 on the same scale.
        plan.values[2] = 2.5f;  // peak current: 2560
        plan.values[13] = 1500; // electronic damping
        plan.password = QStringLiteral("1234");
        // Register 0 starts at 1111, which differs from the default of 1000 that the plan writes,
        // so the reports can show a change from before to after.
        plan.simArgs = QStringList{"--set", "0=1111"};
        // The device that cannot be opened sits in the middle, so the test also shows that reports
        // keep the order of the targets.
        const QList<Target> targets{{"A", "sim:a"}, {"B", "/nonexistent/ttyNONE"}, {"C", "sim:c"}};

        const QList<DriveReport> reports = provisionAll(targets, plan, 2, nullptr);

        QCOMPARE(reports.size(), 3);
        for (int i : {0, 2}) {
            const DriveReport &r = reports[i];
            QVERIFY2(r.ok(), qPrintable(r.error));
            QCOMPARE(r.target, targets[i]);
            QCOMPARE(r.model(), QStringLiteral("VX140"));
            QCOMPARE(r.firmwareText(), QStringLiteral("V1.2"));
            QVERIFY(r.before && r.after);
            QCOMPARE((*r.before)[0], quint16(1111));
            QCOMPARE((*r.before)[2], quint16(3072));
            QCOMPARE((*r.after)[0], quint16(1000));
            QCOMPARE((*r.after)[2], quint16(2560));
            QCOMPARE((*r.after)[13], quint16(1500));
            QCOMPARE(r.verify, DriveReport::Verify::Ok);
            // NotRequested means that the plan did not ask for storing. A run that asked for it
            // but stopped earlier reports NotRun.
            QCOMPARE(r.store, DriveReport::Store::NotRequested);
            QVERIFY(r.durationMs > 0);
        }
        const DriveReport &b = reports[1];
        // 3 is the connection status of this one drive. The run as a whole ends with 5, since some
        // drives failed while others succeeded.
        QCOMPARE(b.exitCode, 3);
        QVERIFY2(b.error.startsWith(QLatin1String("cannot open /nonexistent/ttyNONE")), qPrintable(b.error));
        QVERIFY(!b.before && !b.after && !b.modelCode);
        QCOMPARE(b.verify, DriveReport::Verify::NotRun);
        QCOMPARE(overallExitCode(reports), 5);
    }

    // A run that stops early says where, and keeps what it learnt.
    void provisionStops_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("store");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        // Both enums travel through the table as int, and the report's values are cast the same
        // way before they are compared.
        QTest::addColumn<int>("verify");
        QTest::addColumn<int>("storeResult");
        // Given without a count, the silence does not end after a few replies, so every try of the
        // probe goes unanswered.
        QTest::newRow("no drive") << QStringList{"--fault", "no-reply"} << "1234" << true << 3
                                  << "no drive answers on sim:x" << int(DriveReport::Verify::NotRun)
                                  << int(DriveReport::Store::NotRun);
        // Changes the password in the drive, not the one in the plan, so the plan's 1234 no longer
        // fits.
        QTest::newRow("wrong password") << QStringList{"--user-password", "999"} << "1234" << true << 6
                                        << "the drive refused the User password" << int(DriveReport::Verify::NotRun)
                                        << int(DriveReport::Store::NotRun);
        // The writing step raises no error here; only the read-back reveals that register 31 kept
        // 3072. The mismatch also keeps the run from storing.
        QTest::newRow("register ignores writes")
            << QStringList{"--ignore-writes", "31"} << "1234" << true << 4
            << "verify: register 31 (PeakCurrent) sent 2560, read 3072" << int(DriveReport::Verify::Mismatch)
            << int(DriveReport::Store::NotRun);
        QTest::newRow("stored") << QStringList{} << "1234" << true << 0 << "" << int(DriveReport::Verify::Ok)
                                << int(DriveReport::Store::Stored);
    }
    void provisionStops()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QString, password);
        QFETCH(bool, store);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(int, verify);
        QFETCH(int, storeResult);
        ProvisionPlan plan;
        plan.values = ParameterTransfer::defaultsOf(plan.table);
        plan.values[2] = 2.5f;
        plan.password = password;
        plan.store = store;
        plan.simArgs = simArgs;

        const DriveReport r = provisionDrive({"X", "sim:x"}, plan);

        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.error, error);
        QCOMPARE(int(r.verify), verify);
        QCOMPARE(int(r.store), storeResult);
        if (exitCode == 4) {
            QVERIFY(r.after); // what the drive holds: the read-back
            QCOMPARE((*r.after)[2], quint16(3072));
            QCOMPARE((*r.after)[0], quint16(1000));
        }
        // Model and firmware are read ahead of the password check, so a refused drive can still be
        // named in the report.
        if (exitCode == 6)
            QCOMPARE(r.model(), QStringLiteral("VX140")); // identified before the password was refused
    }

    // A stop asked for as a step begins (as a signal would during it): the
    // exchange in flight is finished, nothing more is sent, nothing stored,
    // and the report says how far the drive got.
    void provisionInterrupted_data()
    {
        // Has to equal the step name handed to the progress callback. A name that never comes up
        // would request no stop, and the run would finish normally and fail the exit code check.
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("store");
        QTest::addColumn<bool>("before");
        // An unfinished first reading is not kept, so this is the one row in which the report has
        // no values from before.
        QTest::newRow("reading before") << "reading before"
                                        << "interrupted while reading before (0 of 16 read); nothing was written"
                                        << int(DriveReport::Store::NotRun) << false;
        // The write of register 0 is still completed and counted, whereas a stop at the start of a
        // reading step leaves the count at 0.
        QTest::newRow("writing") << "writing"
                                 << "interrupted after register 0 (writing: 1 of 16 written); not stored"
                                 << int(DriveReport::Store::NotRun) << true;
        QTest::newRow("verifying") << "verifying"
                                   << "interrupted while verifying (0 of 16 read); all 16 written, not stored"
                                   << int(DriveReport::Store::NotRun) << true;
        QTest::newRow("storing") << "storing"
                                 << "interrupted before storing; all 16 written and read back as written, not stored"
                                 << int(DriveReport::Store::NotRun) << true;
        // The stop comes after storing, so the report says Stored even though the run ends as
        // interrupted.
        QTest::newRow("reading after") << "reading after"
                                       << "interrupted while reading after (0 of 16 read)"
                                       << int(DriveReport::Store::Stored) << true;
    }
    void provisionInterrupted()
    {
        QFETCH(QString, at);
        QFETCH(QString, error);
        QFETCH(int, store);
        QFETCH(bool, before);
        ProvisionPlan plan;
        plan.values = ParameterTransfer::defaultsOf(plan.table);
        plan.password = QStringLiteral("1234");
        plan.store = true;
        Interrupt::reset();
        QStringList steps;
        // The callback raises the stop from inside the run, at the moment the named step is
        // announced, and records each step for the last check.
        const DriveReport r = provisionDrive({"X", "sim:x"}, plan, [&](const QString &step) {
            steps << step;
            if (step == at)
                Interrupt::request();
        });
        // Must come before the comparisons: a failing QCOMPARE returns from the function at once
        // and would leave the stop standing for the tests that follow.
        Interrupt::reset();
        QCOMPARE(r.exitCode, ExitCode::Interrupted);
        QCOMPARE(r.result(), QStringLiteral("interrupted"));
        QCOMPARE(r.error, error);
        QCOMPARE(int(r.store), store);
        QCOMPARE(r.before.has_value(), before);
        QCOMPARE(steps.last(), at); // no later step was begun
    }

    // After a stop no further drive is started; each one is told as it is.
    void drivesNotStartedAfterAStop()
    {
        ProvisionPlan plan;
        plan.values = ParameterTransfer::defaultsOf(plan.table);
        plan.password = QStringLiteral("1234");
        // Tells a drive that was started from one that was not: had either been probed, it would
        // report that no drive answers instead of the interruption.
        plan.simArgs = QStringList{"--fault", "no-reply"};
        Interrupt::reset();
        // The stop is already standing when provisionAll() is called, so even the first drive must
        // not begin.
        Interrupt::request();
        const QList<DriveReport> reports = provisionAll({{"A", "sim:a"}, {"B", "sim:b"}}, plan, 1, nullptr);
        Interrupt::reset();
        QCOMPARE(reports.size(), 2);
        for (const DriveReport &r : reports) {
            QCOMPARE(r.exitCode, ExitCode::Interrupted);
            QCOMPARE(r.error, QStringLiteral("interrupted before it started; nothing was sent"));
            QVERIFY(!r.modelCode);
        }
        QCOMPARE(reports[1].target.name, QStringLiteral("B"));
        // When the drives were merely held back by a stop, the overall status is Interrupted and
        // not the 5 of failed drives.
        QCOMPARE(overallExitCode(reports), ExitCode::Interrupted);
    }

    // The probe is tried three times: two lost replies are a noisy line, three a missing drive.
    void probeTriedThreeTimes_data()
    {
        QTest::addColumn<int>("lost");
        QTest::addColumn<bool>("opens");
        QTest::newRow("one lost") << 1 << true;
        QTest::newRow("two lost") << 2 << true;
        QTest::newRow("three lost") << 3 << false;
    }
    void probeTriedThreeTimes()
    {
        QFETCH(int, lost);
        QFETCH(bool, opens);
        // A lost count of 2 becomes "no-reply:2": two tries go unanswered and the third finds the
        // drive. With 3, all tries are used up.
        DriveSession session({"X", "sim:x"}, {"--fault", QStringLiteral("no-reply:%1").arg(lost)});
        QString error;
        QCOMPARE(session.open(&error), opens);
        QCOMPARE(error, opens ? QString() : QStringLiteral("no drive answers on sim:x"));
        if (opens) // and the drive is there for what follows
            QVERIFY(DriveLogin::readIdentity(session.link()).ok);
    }
};

// The tests need no window system, so a QCoreApplication is enough. The .moc include below is
// required because a class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(TstCliDrive)
#include "tst_cli_drive.moc"
