/*
 * Operates the SystemConfig window through its own widgets and checks both sides of each action:
 * the frames the simulated drive received, and what the window, status text and message boxes
 * show. Each test has its own fixture, and register values must be set before the window opens,
 * because the load reads them. Tests of the load call open() and see its frames; tests of later
 * input call openActive(), which also gives the window the focus and forgets the load's frames and
 * boxes. Where the drive stays silent, a request is tried twelve times before one failure box
 * appears, and the tests then tell apart the cases in which the window stays open and those in
 * which it closes.
 */
#include "SystemConfigFixture.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

// The SystemConfig window as a whole: its load, the setting boxes, the
// pulse-input options, the close handling and the one-exchange-at-a-time rule.
class TstSystemConfig : public QObject
{
    Q_OBJECT

    static inline const QString kComFail = QStringLiteral("Please check connection and restart！");
    // Title of the box that carries kComFail.
    static inline const QString kComErrorTitle = QStringLiteral("Com Error！");

private slots:
    // Compares the complete frame list, so an added, missing or reordered request fails the test.
    void loadReadsTheDriveInOrder()
    {
        SystemConfigFixture rig;
        const QList<QPair<int, int>> preset{
            {Reg::PeakCurrent, 3072}, {Reg::Microstep, 16},        {Reg::ElecDamping, 1000}, {Reg::IdleCurrent, 50},
            {Reg::IdleTime, 2000},    {Reg::Res1Amp, 500},         {Reg::Res1Phase, 0},      {Reg::PulseInputMode, 6},
            {Reg::PulseFilter, 3},    {Reg::PulseFilterTime, 6400}};
        // This must come before open(), which runs the whole load before it returns.
        for (const auto &[reg, value] : preset)
            rig.drive.setValue(quint16(reg), quint16(value));
        QVERIFY(rig.open());

        using F = SystemConfigFixture::Frame;
        // Each entry is function, register, then a count for reads or a value for writes. Two
        // reads are followed by a write to the same register: 64 gets its 500 back, and 80, which
        // held 3, gets 1.
        const QList<F> expected{{3, 31, 1},   {3, 32, 1}, {3, 153, 1}, {3, 78, 1}, {3, 79, 1}, {3, 64, 1},
                                {6, 64, 500}, {3, 65, 1}, {3, 255, 1}, {3, 80, 1}, {6, 80, 1}, {3, 81, 1}};
        QCOMPARE(rig.frames(), expected);
        // The current is held in 1/1024 A, so 3072 / 1024 is shown as 3.00.
        QCOMPARE(rig.box("Text1_9")->text(), QStringLiteral("3.00"));
        QCOMPARE(rig.box("Text1_8")->text(), QStringLiteral("16"));
        QCOMPARE(rig.box("Text1_5")->text(), QStringLiteral("1000"));
        QCOMPARE(rig.box("Text1_0")->text(), QStringLiteral("50"));
        QCOMPARE(rig.box("Text1_1")->text(), QStringLiteral("2000"));
        QCOMPARE(rig.box("Text2_3")->text(), QStringLiteral("500"));
        QCOMPARE(rig.w<QSlider>("Slider1_0")->value(), 500);
        QCOMPARE(rig.box("Text2_2")->text(), QStringLiteral("0"));
        QCOMPARE(rig.w<QSlider>("Slider1_1")->value(), 0);
        // Mode 6 is 2 + 4: the 2 selects Falling and the 4 selects High.
        QVERIFY(rig.w<QRadioButton>("Option1_1")->isChecked()); // Falling
        QVERIFY(rig.w<QRadioButton>("Option1_2")->isChecked()); // PUL/DIR
        QVERIFY(rig.w<QRadioButton>("Option1_5")->isChecked()); // High
        // The register held 3; bit 0 alone decides the check mark.
        QCOMPARE(rig.w<QCheckBox>("Check2")->checkState(), Qt::Checked);
        // The register counts microseconds and the box shows milliseconds: 6400 becomes 6.4.
        QCOMPARE(rig.box("Text3")->text(), QStringLiteral("6.4"));
        QCOMPARE(rig.window->pulseInputMode(), 6.0f);
        // True again once the load has ended, and the window takes input from then on.
        QVERIFY(rig.window->CommOver);
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        QVERIFY(rig.tasks.winOpen(TaskKind::SystemConfig));
        QVERIFY(rig.prompter.boxes.isEmpty());
        QCOMPARE(rig.window->focusWidget(), rig.w("Command4_0"));
    }

    void loadShowsFilterAndTime_data()
    {
        // The first two columns are what the drive holds before the load. The third is what the
        // load writes back to the filter register, and the last two describe the time box
        // afterwards.
        QTest::addColumn<int>("filter");
        QTest::addColumn<int>("micros");
        QTest::addColumn<int>("written");
        QTest::addColumn<bool>("timeBoxOn");
        QTest::addColumn<QString>("shown");
        QTest::newRow("on, 0.5 ms") << 1 << 500 << 1 << true << "0.5";
        // 3 has bit 0 set, so the filter counts as on and the register is brought to 1.
        QTest::newRow("bit 0 of 3, 3 ms") << 3 << 3000 << 1 << true << "3";
        QTest::newRow("off, still shows the time") << 0 << 2500 << 0 << false << "2.5";
        // 2 has bit 0 clear, so the filter counts as off although the register is not zero; 0 is
        // written.
        QTest::newRow("bit 0 clear in 2, 0 ms") << 2 << 0 << 0 << false << "0";
        // 2.45 ms lies midway between two tenths and goes to the even one, 2.4; in the next row
        // 2.55 goes up to 2.6 by the same rule.
        QTest::newRow("2450 halves to even") << 1 << 2450 << 1 << true << "2.4";
        QTest::newRow("2550 halves to even") << 1 << 2550 << 1 << true << "2.6";
    }
    void loadShowsFilterAndTime()
    {
        QFETCH(int, filter);
        QFETCH(int, micros);
        QFETCH(int, written);
        QFETCH(bool, timeBoxOn);
        QFETCH(QString, shown);
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseFilter, quint16(filter));
        rig.drive.setValue(Reg::PulseFilterTime, quint16(micros));
        QVERIFY(rig.open());
        // The load may write other registers too, so the pair is only looked for among the writes.
        QVERIFY(rig.writes().contains(qMakePair(int(Reg::PulseFilter), written)));
        QCOMPARE(rig.w<QCheckBox>("Check2")->checkState(), written ? Qt::Checked : Qt::Unchecked);
        QCOMPARE(rig.box("Text3")->isEnabled(), timeBoxOn);
        // The grey background must go with the disabled state: both are checked against the same
        // column.
        QCOMPARE(rig.box("Text3")->palette().color(QPalette::Base) == QColor(200, 200, 200), !timeBoxOn);
        QCOMPARE(rig.box("Text3")->text(), shown);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    void loadAgainstDeadDrive_data()
    {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<int>("requests");
        // All twelve attempts go out because the port stays open; only the answers are missing.
        QTest::newRow("no reply") << SimFault::NoReply << 12;
        QTest::newRow("unplugged") << SimFault::Vanish << 1; // later attempts find the port closed
    }
    void loadAgainstDeadDrive()
    {
        QFETCH(SimFault, fault);
        QFETCH(int, requests);
        SystemConfigFixture rig;
        rig.drive.injectFault(fault);
        QVERIFY(rig.open());
        // Every request is for the first register of the load: once that read has failed, the load
        // asks for nothing more.
        QCOMPARE(rig.readRegisters(), QList<int>(requests, Reg::PeakCurrent));
        // One box for the whole load, not one for each attempt.
        QCOMPARE(rig.prompter.texts(), QStringList{kComFail});
        QCOMPARE(rig.boxTitles(), QStringList{kComErrorTitle});
        // The close that the report asks for is refused during the load.
        QVERIFY(!rig.windowGone());
        QVERIFY(rig.window->isVisible());
        // This is the form's starting text. A value loaded from the drive would have two decimals,
        // as in 3.00.
        QCOMPARE(rig.box("Text1_9")->text(), QStringLiteral("3"));
        QCOMPARE(rig.box("Text1_1")->text(), QStringLiteral("50"));
        // The progress text stays after a failure, while CommOver below is already true: the
        // window is free although the exchange did not succeed.
        QCOMPARE(rig.status.text(), QStringLiteral("In Communications Equipment……"));
        QVERIFY(rig.window->CommOver);
        // With the load over, the same window accepts a close, and both task flags are cleared
        // with it.
        QVERIFY(rig.window->close());
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
        QVERIFY(!rig.tasks.winOpen(TaskKind::SystemConfig));
    }

    void settingCommit_data()
    {
        // An empty message means that the entry is accepted as typed and no box may appear;
        // replaced is then unused. The column shown is the text after the whole commit, including
        // any read back.
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("replaced"); // the box's text while the message shows
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        // False for the micro step rows only: that setting is written without being read again, so
        // its box keeps the entered or replaced text.
        QTest::addColumn<bool>("readBack");
        QTest::addColumn<QString>("shown");
        const QString peak = QStringLiteral("Please insert suitable Peak Current(0～8.3A)！");
        const QString micro = QStringLiteral("Micro step range is 1 to 512！");
        const QString damp = QStringLiteral("Electronic damping range is 0 to 6000");
        const QString idleCur = QStringLiteral("Please insert suitable Idle Current(0～100)！");
        const QString idleTime = QStringLiteral("Please insert suitable Idle Time(0～1000)！");
        // 9 is cut to 8.3; 8.3 x 1024 = 8499.2 is written as 8499, and reading that back gives
        // 8.2998, shown as 8.30.
        QTest::newRow("PeakCur 9") << "Text1_9"
                                   << "9" << peak << "8.3" << 31 << 8499 << true << "8.30";
        QTest::newRow("PeakCur 2.5") << "Text1_9"
                                     << "2.5"
                                     << ""
                                     << "" << 31 << 2560 << true << "2.50";
        QTest::newRow("PeakCur 8.3") << "Text1_9"
                                     << "8.3"
                                     << ""
                                     << "" << 31 << 8499 << true << "8.30";
        // Zero is refused and yet replaced by 0: the message appears and 0 is still written. The
        // empty box in the next row is handled the same way.
        QTest::newRow("PeakCur 0") << "Text1_9"
                                   << "0" << peak << "0" << 31 << 0 << true << "0.00";
        QTest::newRow("PeakCur empty") << "Text1_9"
                                       << "" << peak << "0" << 31 << 0 << true << "0.00";
        QTest::newRow("MircoStep 600") << "Text1_8"
                                       << "600" << micro << "512" << 32 << 512 << false << "512";
        QTest::newRow("MircoStep 0") << "Text1_8"
                                     << "0" << micro << "1" << 32 << 1 << false << "1";
        // The key filter lets only the digits of x1-6e through, which leaves 16.
        QTest::newRow("MircoStep letters dropped") << "Text1_8"
                                                   << "x1-6e"
                                                   << ""
                                                   << "" << 32 << 16 << false << "16";
        // Damping below 1 brings the message and becomes 0, not 1; 0.5 and 0.99 do the same.
        QTest::newRow("Elec Damp 0") << "Text1_5"
                                     << "0" << damp << "0" << 153 << 0 << true << "0";
        QTest::newRow("Elec Damp 0.5") << "Text1_5"
                                       << "0.5" << damp << "0" << 153 << 0 << true << "0";
        // The bound is applied before the number becomes a 16-bit register value, so a huge entry
        // ends at 6000 and does not wrap round.
        QTest::newRow("Elec Damp far out") << "Text1_5"
                                           << "99999999999999" << damp << "6000" << 153 << 6000 << true << "6000";
        QTest::newRow("Idle Current 100.5") << "Text1_0"
                                            << "100.5" << idleCur << "100" << 78 << 100 << true << "100";
        QTest::newRow("Idle Current 100") << "Text1_0"
                                          << "100"
                                          << ""
                                          << "" << 78 << 100 << true << "100";
        QTest::newRow("Idle time 20000") << "Text1_1"
                                         << "20000" << idleTime << "10000" << 79 << 10000 << true << "10000";
        // Here the lower bound itself is put in, so 0 becomes 1, unlike the damping rows.
        QTest::newRow("Idle time 0") << "Text1_1"
                                     << "0" << idleTime << "1" << 79 << 1 << true << "1";
        // The number ends at the second point: 1.2 is read and rounded to 1.
        QTest::newRow("Idle time 1.2.3") << "Text1_1"
                                         << "1.2.3"
                                         << ""
                                         << "" << 79 << 1 << true << "1";
        // A half goes to the even neighbour, so 2.5 is written as 2.
        QTest::newRow("Idle time 2.5 to even") << "Text1_1"
                                               << "2.5"
                                               << ""
                                               << "" << 79 << 2 << true << "2";
        // Just beside each bound: the bound itself passes, a hundredth
        // beyond it is replaced. Idle Current's lower bound lies below 0,
        // which cannot be typed: 0 is the value just above it.
        QTest::newRow("PeakCur 8.31") << "Text1_9"
                                      << "8.31" << peak << "8.3" << 31 << 8499 << true << "8.30";
        // 0.01 x 1024 = 10.24 is written as 10, and 10 / 1024 = 0.0098 is shown as 0.01.
        QTest::newRow("PeakCur 0.01") << "Text1_9"
                                      << "0.01"
                                      << ""
                                      << "" << 31 << 10 << true << "0.01";
        QTest::newRow("MircoStep 512") << "Text1_8"
                                       << "512"
                                       << ""
                                       << "" << 32 << 512 << false << "512";
        QTest::newRow("MircoStep 513") << "Text1_8"
                                       << "513" << micro << "512" << 32 << 512 << false << "512";
        QTest::newRow("MircoStep 1") << "Text1_8"
                                     << "1"
                                     << ""
                                     << "" << 32 << 1 << false << "1";
        // The range is checked before rounding: 0.99 would round to an allowed 1, but it still
        // brings the message.
        QTest::newRow("MircoStep 0.99") << "Text1_8"
                                        << "0.99" << micro << "1" << 32 << 1 << false << "1";
        QTest::newRow("Elec Damp 6000") << "Text1_5"
                                        << "6000"
                                        << ""
                                        << "" << 153 << 6000 << true << "6000";
        // As above, the unrounded entry is checked: 6000.01 would round to 6000 but counts as out
        // of range.
        QTest::newRow("Elec Damp 6000.01") << "Text1_5"
                                           << "6000.01" << damp << "6000" << 153 << 6000 << true << "6000";
        QTest::newRow("Elec Damp 1") << "Text1_5"
                                     << "1"
                                     << ""
                                     << "" << 153 << 1 << true << "1";
        QTest::newRow("Elec Damp 0.99") << "Text1_5"
                                        << "0.99" << damp << "0" << 153 << 0 << true << "0";
        QTest::newRow("Idle Current 100.01") << "Text1_0"
                                             << "100.01" << idleCur << "100" << 78 << 100 << true << "100";
        QTest::newRow("Idle Current 0") << "Text1_0"
                                        << "0"
                                        << ""
                                        << "" << 78 << 0 << true << "0";
        QTest::newRow("Idle time 10000") << "Text1_1"
                                         << "10000"
                                         << ""
                                         << "" << 79 << 10000 << true << "10000";
        QTest::newRow("Idle time 10000.01") << "Text1_1"
                                            << "10000.01" << idleTime << "10000" << 79 << 10000 << true << "10000";
        QTest::newRow("Idle time 1") << "Text1_1"
                                     << "1"
                                     << ""
                                     << "" << 79 << 1 << true << "1";
        QTest::newRow("Idle time 0.99") << "Text1_1"
                                        << "0.99" << idleTime << "1" << 79 << 1 << true << "1";
    }
    void settingCommit()
    {
        QFETCH(QString, boxName);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QString, replaced);
        QFETCH(int, reg);
        QFETCH(int, value);
        QFETCH(bool, readBack);
        QFETCH(QString, shown);
        SystemConfigFixture rig;
        // Typing and Enter need an active window, and the checks below count only the frames of
        // this commit.
        QVERIFY(rig.openActive());
        const QByteArray name = boxName.toLatin1();
        QStringList seenAt;
        QList<int> writesAt;
        // Runs while the message is up, which is the only moment to see what the box held and how
        // many writes had gone out by then.
        rig.prompter.onShow = [&](const ScriptedPrompter::Box &) {
            seenAt << rig.box(name)->text();
            writesAt << int(rig.writes().size());
        };
        rig.type(name, typed);
        rig.enter(name);
        // Compares the whole list, so a second message for one entry would fail as well.
        QCOMPARE(rig.prompter.texts(), message.isEmpty() ? QStringList{} : QStringList{message});
        if (!message.isEmpty()) {
            QCOMPARE(rig.boxTitles(), QStringList{QStringLiteral("Prompt!")});
            // The bound replaces the entry before the message, and the write follows it.
            QCOMPARE(seenAt, QStringList{replaced});
            QCOMPARE(writesAt, QList<int>{0});
        }
        // Exactly one write for one Enter.
        QCOMPARE(rig.writes(), (Writes{{reg, value}}));
        // The read back, where there is one, asks for the register just written and no other.
        QCOMPARE(rig.readRegisters(), readBack ? QList<int>{reg} : QList<int>{});
        QCOMPARE(rig.drive.readValue(quint16(reg)), quint16(value));
        QCOMPARE(rig.box(name)->text(), shown);
        // A commit neither makes the window busy nor reports progress.
        QVERIFY(rig.window->CommOver);
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        // Enter commits without moving on; the focus stays in the box.
        QCOMPARE(rig.window->focusWidget(), rig.box(name));
    }

    // Enter and leaving the box are separate commits, and the second is not suppressed when the
    // text has not changed.
    void enterThenTabCommitsTwice()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        rig.type("Text1_0", QStringLiteral("40"));
        rig.enter("Text1_0");
        QCOMPARE(rig.writes(), (Writes{{78, 40}}));
        QTest::keyClick(rig.box("Text1_0"), Qt::Key_Tab);
        QCOMPARE(rig.writes(), (Writes{{78, 40}, {78, 40}}));
        // The second commit must not hold back the move to the next box.
        QCOMPARE(rig.window->focusWidget(), rig.box("Text1_1"));
    }

    // What a box shows after a commit is what the drive holds: committing
    // it again (Enter once more) writes the same value or nothing, shows
    // the same text, never an exponent, and asks nothing.
    void commitTwiceWritesTheSame_data()
    {
        // The column shown is the text after the first commit, and must still be there after the
        // second; value is what both may write.
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::newRow("PeakCur 2.5") << "Text1_9"
                                     << "2.5"
                                     << "2.50" << int(Reg::PeakCurrent) << 2560;
        // 2.505 x 1024 = 2565.12 is written as 2565. Two decimals would show 2.50, which commits
        // as 2560, so the box shows 2565 / 1024 in seven digits instead.
        QTest::newRow("PeakCur between two-decimal steps") << "Text1_9"
                                                           << "2.505"
                                                           << "2.504883" << int(Reg::PeakCurrent) << 2565;
        // 0.004 x 1024 = 4.096 is written as 4. Shown as 0.00 it would commit as 0 and bring the
        // range message, so 4 / 1024 is written out in full.
        QTest::newRow("PeakCur below 0.005 A") << "Text1_9"
                                               << "0.004"
                                               << "0.00390625" << int(Reg::PeakCurrent) << 4;
        // Micro step is not read back, so 16.5 stays in the box; it rounds to the even 16 each
        // time.
        QTest::newRow("MircoStep 16.5") << "Text1_8"
                                        << "16.5"
                                        << "16.5" << int(Reg::Microstep) << 16;
        // The read back replaces 2000.5 by the 2000 that was written.
        QTest::newRow("Elec Damp 2000.5") << "Text1_5"
                                          << "2000.5"
                                          << "2000" << int(Reg::ElecDamping) << 2000;
        QTest::newRow("Idle Current tiny") << "Text1_0"
                                           << "0.00001"
                                           << "0" << int(Reg::IdleCurrent) << 0;
        // 1.5 lies between 1 and 2 and goes to the even 2, up this time.
        QTest::newRow("Idle time 1.5") << "Text1_1"
                                       << "1.5"
                                       << "2" << int(Reg::IdleTime) << 2;
        // The text after the second point is dropped. The remaining 0.00001 ms is far below one
        // microsecond, so 0 is written, and the box must not turn to 1e-05.
        QTest::newRow("filtering time tiny, two points") << "Text3"
                                                         << "0.00001.5"
                                                         << "0.00001" << int(Reg::PulseFilterTime) << 0;
        // In seven digits the entry is 0.0025 ms, or 2.5 microseconds, which goes to the even 2.
        // With all its digits it lies just above the half and would give 3, so a second commit of
        // the shown text would differ from the first.
        QTest::newRow("filtering time beyond seven digits") << "Text3"
                                                            << "0.00250000049.1"
                                                            << "0.0025" << int(Reg::PulseFilterTime) << 2;
        // 1.2 ms is 1200 microseconds.
        QTest::newRow("filtering time 1.2.3") << "Text3"
                                              << "1.2.3"
                                              << "1.2" << int(Reg::PulseFilterTime) << 1200;
        QTest::newRow("Amp1 1234.5") << "Text2_3"
                                     << "1234.5"
                                     << "1234" << int(Reg::Res1Amp) << 1234;
        QTest::newRow("Phase1 tiny") << "Text2_2"
                                     << "0.00001"
                                     << "0" << int(Reg::Res1Phase) << 0;
    }
    void commitTwiceWritesTheSame()
    {
        QFETCH(QString, boxName);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, reg);
        QFETCH(int, value);
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseFilter, 1); // the time box takes input
        // Gives the phase a starting value other than 0, so that the row that commits 0 makes a
        // real change.
        rig.drive.setValue(Reg::Res1Phase, 800);
        QVERIFY(rig.openActive());
        const QByteArray name = boxName.toLatin1();
        rig.type(name, typed);
        rig.enter(name);
        QCOMPARE(rig.writes(), (Writes{{reg, value}}));
        QCOMPARE(rig.box(name)->text(), shown);
        // From here on only the second commit is counted.
        rig.drive.clearRequests();
        rig.enter(name);
        // The loop also passes when nothing was written, which is allowed for a repeated commit.
        for (const auto &write : rig.writes())
            QCOMPARE(write, (QPair<int, int>{reg, value}));
        QCOMPARE(rig.drive.readValue(quint16(reg)), quint16(value));
        QCOMPARE(rig.box(name)->text(), shown);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // Follows the focus chain itself, not key presses. Both buttons of an option group therefore
    // appear, while the Tab key stops only at the selected one.
    void tabOrderFollowsTheForm()
    {
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseFilter, 1); // the time box takes part only while enabled
        QVERIFY(rig.openActive());
        const QStringList expected{"Text1_8",   "Text1_9",    "Text1_5",   "Text2_2", "Text2_3", "Slider1_0",
                                   "Slider1_1", "Command4_0", "Slider4",   "Text4_4", "Text4_5", "Option1_5",
                                   "Option1_4", "Option1_0",  "Option1_1", "Text1_0", "Text1_1", "Text4_6",
                                   "Check1_1",  "Check1_0",   "Text3",     "Check2"};
        QStringList seen;
        QWidget *w = rig.box("Text1_8");
        // Takes one step for each expected name, beginning at Text1_8.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QWidget *next = w->nextInFocusChain();
            // Skips whatever Tab would pass over: widgets without tab focus, hidden ones and
            // disabled ones. The chain is a ring, so coming back to w ends the search if nothing
            // else qualifies.
            while (next != w && !((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()))
                next = next->nextInFocusChain();
            seen << w->objectName();
            w = next;
        }
        QCOMPARE(seen, expected);
    }

    void optionWritesKeepOtherBits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<QList<int>>("written");
        // Rising takes the 2 out of 6, leaving 4; Low then takes out the 4, leaving 0. Each click
        // starts from the result of the one before.
        QTest::newRow("Rising then Low") << 6 << QStringList{"Option1_0", "Option1_4"} << QList<int>{4, 0};
        // A click on the button already selected still writes the mode, unchanged.
        QTest::newRow("selected Falling again") << 6 << QStringList{"Option1_1"} << QList<int>{6};
        // 0x0106 loses only the 2 and becomes 0x0104; the 0x0100, which belongs to neither option
        // clicked here, stays.
        QTest::newRow("bit 8 kept") << 0x0106 << QStringList{"Option1_0"} << QList<int>{0x0104};
        // High adds 4 to 0x8001 and Falling then adds 2, giving 0x8005 and 0x8007.
        QTest::newRow("bit 15 kept") << 0x8001 << QStringList{"Option1_5", "Option1_1"} << QList<int>{0x8005, 0x8007};
        // The click on Option1_3 must send nothing.
        QTest::newRow("command type cannot change") << 6 << QStringList{"Option1_3"} << QList<int>{};
    }
    void optionWritesKeepOtherBits()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, clicks);
        QFETCH(QList<int>, written);
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseInputMode, quint16(mode));
        QVERIFY(rig.openActive());
        for (const QString &name : clicks)
            QTest::mouseClick(rig.w<QRadioButton>(name.toLatin1()), Qt::LeftButton);
        Writes expected;
        // One write for each listed value, in the order of the clicks.
        for (int v : written)
            expected.append({Reg::PulseInputMode, v});
        QCOMPARE(rig.writes(), expected);
        // The row without writes has no last value, and its clicked button is not expected to be
        // selected.
        if (!written.isEmpty()) {
            QCOMPARE(rig.drive.readValue(Reg::PulseInputMode), quint16(written.last()));
            QVERIFY(rig.w<QRadioButton>(clicks.last().toLatin1())->isChecked());
        }
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        QVERIFY(rig.window->CommOver);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // Tab enters each option group at its selected button, so passing through
    // writes the mode unchanged; an arrow key chooses the other button.
    void keyboardThroughOptions()
    {
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseInputMode, Reg::ModeFalling); // Falling, Low
        QVERIFY(rig.openActive());
        // Text4_5 stands directly before the option groups in the tab order.
        rig.box("Text4_5")->setFocus(Qt::MouseFocusReason);
        QStringList path;
        for (int i = 0; i < 3; ++i) {
            // The key goes to whichever widget has the focus now, since each Tab moves it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            path << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(path, (QStringList{"Option1_4", "Option1_1", "Text1_0"}));
        // One write for each group entered: receiving the focus is enough to send the mode.
        QCOMPARE(rig.writes(), (Writes{{Reg::PulseInputMode, 2}, {Reg::PulseInputMode, 2}}));
        QVERIFY(rig.w<QRadioButton>("Option1_4")->isChecked());
        QVERIFY(rig.w<QRadioButton>("Option1_1")->isChecked());

        // Back from Idle Current (which commits it) into ActiveEdge, then Left.
        rig.drive.clearRequests();
        // The fixture's drive holds 50 for Idle Current, and leaving the box writes it again
        // although nothing was typed.
        QTest::keyClick(rig.box("Text1_0"), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), rig.w("Option1_1"));
        QTest::keyClick(rig.w("Option1_1"), Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), rig.w("Option1_0"));
        QVERIFY(rig.w<QRadioButton>("Option1_0")->isChecked());
        // The first mode write comes from entering the group with 2, the second from the arrow key
        // choosing Rising, which clears it to 0.
        QCOMPARE(rig.writes(), (Writes{{Reg::IdleCurrent, 50}, {Reg::PulseInputMode, 2}, {Reg::PulseInputMode, 0}}));
    }

    void optionWriteFailureKeepsWindowOpen()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        // The load has left its own text there; clearing it ensures that the text checked below
        // comes from this write.
        rig.status.setText(QString());
        rig.drive.injectFault(SimFault::NoReply);
        QTest::mouseClick(rig.w<QRadioButton>("Option1_0"), Qt::LeftButton);
        // The same write is repeated for all twelve attempts, and the mode is not read in between.
        QCOMPARE(rig.writes(), Writes(12, {Reg::PulseInputMode, 0}));
        QCOMPARE(rig.prompter.texts(), QStringList{kComFail});
        // A failed option write leaves the window open; a failed box commit closes it, as
        // lostConnectionOnCommitClosesWindow shows.
        QVERIFY(!rig.windowGone());
        QCOMPARE(rig.status.text(), QStringLiteral("In Communications Equipment……"));
        QVERIFY(rig.window->CommOver);
        // The failure must not leave the window in a state that blocks a normal close.
        QVERIFY(rig.window->close());
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
    }

    // A load that broke off before register 255 leaves the other bits
    // unknown: the first option write reads them rather than writing zeros.
    void optionWriteAfterFailedLoadReadsTheModeFirst()
    {
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseInputMode, 0x0106);
        // The fault lasts for twelve requests, which are exactly the attempts of the load's first
        // read. The drive answers again for everything after it.
        rig.drive.injectFault(SimFault::NoReply, 12);
        QVERIFY(rig.openActive());
        QVERIFY(rig.window->CommOver);
        QTest::mouseClick(rig.w<QRadioButton>("Option1_0"), Qt::LeftButton);
        using F = SystemConfigFixture::Frame;
        // The mode read is 0x0106; without the 2 for Falling it is 0x0104, so the 0x0100 survives.
        QCOMPARE(rig.frames(), (QList<F>{{3, 255, 1}, {6, 255, 0x0104}}));
        QVERIFY(rig.w<QRadioButton>("Option1_0")->isChecked());
        QVERIFY(rig.w<QRadioButton>("Option1_5")->isChecked()); // High, as read
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        QVERIFY(rig.prompter.boxes.isEmpty());
        // Low takes the 4 out of the remembered 0x0104, which leaves 0x0100, with no new read.
        QTest::mouseClick(rig.w<QRadioButton>("Option1_4"), Qt::LeftButton);
        QCOMPARE(rig.writes().last(), qMakePair(int(Reg::PulseInputMode), 0x0100));
        QCOMPARE(rig.readRegisters(), QList<int>{Reg::PulseInputMode}); // read once only
    }

    // A commit that fails on all attempts reports once, and then the window closes itself; nothing
    // here calls close().
    void lostConnectionOnCommitClosesWindow()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        rig.drive.injectFault(SimFault::NoReply);
        rig.type("Text1_8", QStringLiteral("16"));
        rig.enter("Text1_8");
        QCOMPARE(rig.writes(), Writes(12, {Reg::Microstep, 16}));
        QCOMPARE(rig.prompter.texts(), QStringList{kComFail});
        // Deletion is deferred, so windowGone() has to run the pending deletions before it can
        // tell.
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
        QVERIFY(!rig.tasks.winOpen(TaskKind::SystemConfig));
    }

    void closeAsksToStopRunningPulser_data()
    {
        QTest::addColumn<MsgResult>("answer");
        // The writes expected from the close alone, after the start of the pulser has been cleared
        // from the record.
        QTest::addColumn<Writes>("written");
        QTest::newRow("Yes stops it") << MsgResult::Yes << Writes{{Reg::PulserRun, 0}};
        QTest::newRow("No leaves it running") << MsgResult::No << Writes{};
    }
    void closeAsksToStopRunningPulser()
    {
        QFETCH(MsgResult, answer);
        QFETCH(Writes, written);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        // This button starts the pulser; the next line makes sure the drive is really running
        // before the close is tried.
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        QVERIFY(rig.drive.pulserRunning());
        rig.drive.clearRequests();
        // Must be set before close(), because the question is asked and answered inside that call.
        rig.prompter.answers = {answer};
        // The close is accepted with either answer; the answer decides only whether the stop is
        // written.
        QVERIFY(rig.window->close());
        QCOMPARE(rig.prompter.boxes.size(), 1);
        const ScriptedPrompter::Box &q = rig.prompter.boxes.first();
        QCOMPARE(q.text, QStringLiteral("Close the InternerPulser?"));
        QCOMPARE(q.title, QStringLiteral("Tips!"));
        QCOMPARE(q.buttons, MsgButtons::YesNo);
        QCOMPARE(q.icon, MsgIcon::Information);
        QCOMPARE(rig.writes(), written);
        // After No the drive goes on running with the window gone.
        QCOMPARE(rig.drive.pulserRunning(), answer == MsgResult::No);
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
    }

    // With the pulser never started, closing brings neither the question nor a stop write.
    void closeWithIdlePulserAsksNothing()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        QVERIFY(rig.window->close());
        QVERIFY(rig.prompter.boxes.isEmpty());
        QVERIFY(rig.writes().isEmpty());
        QVERIFY(rig.windowGone());
    }

    void failedStopOnCloseStillClearsFlags()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        rig.drive.clearRequests();
        // Injected only after the start, so the pulser is running and just the stop goes
        // unanswered.
        rig.drive.injectFault(SimFault::NoReply);
        QVERIFY(rig.window->close());
        // No answer is scripted here; the twelve stop writes show that the prompter's unscripted
        // answer lets the stop go ahead.
        QCOMPARE(rig.writes(), Writes(12, {Reg::PulserRun, 0}));
        // The question comes first and the failure report second, and neither keeps the window
        // open.
        QCOMPARE(rig.prompter.texts(), (QStringList{QStringLiteral("Close the InternerPulser?"), kComFail}));
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
        QVERIFY(!rig.tasks.winOpen(TaskKind::SystemConfig));
    }

    // A good exchange of a box commit settles for one more reply wait before
    // the next request; the sliders' writes go on at once.
    void settleAfterCommitNotAfterSlider_data()
    {
        QTest::addColumn<bool>("slider");
        QTest::newRow("commit: write, settle, read back") << false;
        QTest::newRow("two slider writes") << true;
    }
    void settleAfterCommitNotAfterSlider()
    {
        QFETCH(bool, slider);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        // Drops the bytes of the load, so that byte 0 below is the first byte of this test's first
        // request.
        rig.port.clearWritten();
        if (slider) {
            // Two different sliders, because repeated moves of one may be merged into a single
            // write.
            rig.w<QSlider>("Slider1_0")->setValue(100);
            rig.w<QSlider>("Slider1_1")->setValue(200);
        } else {
            // A commit sends its own second request, the read back, so one Enter is enough.
            rig.type("Text1_0", QStringLiteral("40"));
            rig.enter("Text1_0");
        }
        const auto &bytes = rig.port.written();
        // Two requests of eight bytes each: address, function, two bytes of register, two of value
        // or count, and two of CRC.
        QCOMPARE(bytes.size(), 16);
        // Byte 7 ends the first request and byte 8 begins the second; first is the time at which a
        // byte was written.
        const double gap = bytes[8].first - bytes[7].first;
        // Between the two requests: the byte pacing, the reply wait and the
        // reply's own check wait, plus the settle when there is one.
        const int replyWait = rig.link.ReplyWait();
        // One reply wait is always in the gap. The settle adds another, so twice the wait
        // separates the two cases.
        if (slider)
            QVERIFY2(gap < 2 * replyWait, qPrintable(QString::number(gap)));
        else
            QVERIFY2(gap >= 2 * replyWait, qPrintable(QString::number(gap)));
    }

    // Input that arrives while an exchange waits runs after it, never inside it.
    void inputDuringExchangeWaitsForIt()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        QSlider *phase = rig.w<QSlider>("Slider1_1");
        QRadioButton *rising = rig.w<QRadioButton>("Option1_0");
        QLineEdit *damp = rig.box("Text1_5");
        bool fired = false;
        // Fires once only, although Idle Current is written a second time later in this test.
        rig.duringWriteOf(Reg::IdleCurrent, [&] {
            fired = true;
            QVERIFY(rig.window->busy());
            // Both positions are set before any waiting write can go out, so 100 must never reach
            // the drive.
            phase->setValue(100);
            phase->setValue(800); // the waiting write takes the latest position
            damp->setText(QStringLiteral("3000"));
            // The commit is requested while the first exchange is still out and has to be kept
            // until that has ended.
            QTest::keyClick(damp, Qt::Key_Return);
            QTest::mouseClick(rising, Qt::LeftButton);
        });
        rig.type("Text1_0", QStringLiteral("40"));
        rig.enter("Text1_0");
        // Without this the test could pass with the lambda never having run.
        QVERIFY(fired);
        // The click on Rising also took the focus out of Idle Current, which
        // commits it again, before the option write.
        using F = SystemConfigFixture::Frame;
        // The read back of register 78 comes straight after its write, before any of the new
        // input. The phase, damping and option writes then follow in the order of the input.
        const QList<F> expected{{6, 78, 40}, {3, 78, 1},  {6, 65, 800}, {6, 153, 3000},
                                {3, 153, 1}, {6, 78, 40}, {3, 78, 1},   {6, 255, 0}};
        QCOMPARE(rig.frames(), expected);
        // The inputs waited in the window; none reached the link early and was turned away.
        QCOMPARE(rig.link.refusedCount(), 0);
        QVERIFY(rig.prompter.boxes.isEmpty());
        QCOMPARE(rig.box("Text2_2")->text(), QStringLiteral("800"));
        QCOMPARE(rig.box("Text1_5")->text(), QStringLiteral("3000"));
    }

    void inputWaitsWhileTheLinkIsHeldElsewhere()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        {
            // Holds the link until the end of this block, as another user of it would.
            LinkHold elsewhere(rig.link);
            rig.w<QSlider>("Slider1_0")->setValue(700);
            QCOMPARE(rig.box("Text2_3")->text(), QStringLiteral("700")); // the box follows at once
            // Gives a waiting write the chance to go out; without it the empty list would prove
            // nothing.
            QCoreApplication::processEvents();
            QVERIFY(rig.writes().isEmpty());
        }
        // The write is not sent by the release itself but from the event loop afterwards.
        QCoreApplication::processEvents();
        QCOMPARE(rig.writes(), (Writes{{Reg::Res1Amp, 700}}));
    }

    void closeDuringExchange_data()
    {
        QTest::addColumn<bool>("duringLoad");
        QTest::newRow("commit: closes once it has ended") << false;
        QTest::newRow("load: refused") << true;
    }
    void closeDuringExchange()
    {
        QFETCH(bool, duringLoad);
        SystemConfigFixture rig;
        // Starts as true so that only a close() that really returned false can satisfy the check
        // at the end.
        bool accepted = true;
        int closes = 0;
        // The close arrives inside the first wait of the exchange.
        const auto closeNow = [&] {
            ++closes;
            // Asks the task windows for the window, because the fixture's own pointer is set only
            // after open() has finished the load.
            accepted = rig.tasks.current()->close();
        };
        if (duringLoad) {
            // The timer runs at the first chance the event loop gets, which is inside the load's
            // first wait.
            QObject::connect(&rig.tasks, &TaskWindows::windowOpened, &rig.tasks,
                             [&] { QTimer::singleShot(0, &rig.tasks, closeNow); });
            QVERIFY(rig.open());
            // Ten reads are the complete load, so the refused close did not cut it short.
            QCOMPARE(rig.readRegisters().size(), 10);
            QVERIFY(!rig.windowGone());
        } else {
            QVERIFY(rig.openActive());
            rig.duringWriteOf(Reg::IdleCurrent, closeNow);
            rig.type("Text1_0", QStringLiteral("40"));
            rig.enter("Text1_0");
            // Both the write and its read back are there: the commit ran to its end before the
            // window went.
            QCOMPARE(rig.writes(), (Writes{{78, 40}}));
            QCOMPARE(rig.readRegisters(), QList<int>{78});
            QVERIFY(rig.windowGone());
            QVERIFY(!rig.tasks.taskOpen());
        }
        QCOMPARE(closes, 1);
        // close() returns false in both rows. During a commit the request is remembered and
        // carried out afterwards; during the load it is dropped.
        QVERIFY(!accepted);
        QCOMPARE(rig.link.refusedCount(), 0);
    }
};

// Widgets and focus need a full QApplication, which this macro creates.
QTEST_MAIN(TstSystemConfig)
#include "tst_systemconfig.moc"
