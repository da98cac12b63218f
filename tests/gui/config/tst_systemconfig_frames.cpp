/*
 * Runs the configuration window against a simulated drive and checks what it sends and shows. Each
 * test builds its own fixture, seeds drive registers where the case needs it, opens the window,
 * acts on its widgets and then compares the logged register writes, the message boxes and the
 * widget states. Qt Test calls a test once per row of its _data partner, so rows share no state.
 * Register values must be seeded before the window opens and faults meant for an action injected
 * after it, or loading sees the wrong drive. Messages are answered by a scripted prompter, so no
 * modal box waits for a user.
 */
#include "SystemConfigFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

// The pulse smoother, the resonance compensation and the internal pulser
// frames of the SystemConfig window.
class TstSystemConfigFrames : public QObject
{
    Q_OBJECT

    static inline const QString kComFail = QStringLiteral("Please check connection and restart！");
    static inline const QString kTimeRange = QStringLiteral("Filtering time range is 0 to 6.4 ms");

    // A drag that ends at `to`, passing `via` on its way.
    static void drag(QSlider *s, const QList<int> &via, int to)
    {
        // Holding the slider down makes the following positions one drag. A write for each
        // position passed would show up as extra entries in the write log.
        s->setSliderDown(true);
        for (int p : via)
            s->setSliderPosition(p);
        s->setSliderPosition(to);
        // The release ends the drag. Without it the slider stays down, and code that waits for the
        // end of a drag would have nothing to act on.
        s->setSliderDown(false);
    }

private slots:
    // --- Pulse smoother -----------------------------------------------------

    void filterSwitch_data()
    {
        QTest::addColumn<int>("filterAtLoad");
        QTest::addColumn<bool>("driveAnswers");
        QTest::addColumn<int>("written");
        // One attempt when the drive answers. A filter write without a reply is sent 12 times
        // before the window gives up.
        QTest::addColumn<int>("attempts");
        QTest::addColumn<bool>("timeBoxOn");
        QTest::newRow("on") << 0 << true << 1 << 1 << true;
        QTest::newRow("off") << 1 << true << 0 << 1 << false;
        // The time box is disabled only once the drive has accepted the 0, so a failed switch-off
        // leaves it enabled.
        QTest::newRow("off fails: box stays on") << 1 << false << 0 << 12 << true;
        // Switching on is the other way round: the time box is enabled even though none of the 12
        // attempts got a reply.
        QTest::newRow("on fails: box already on") << 0 << false << 1 << 12 << true;
    }
    void filterSwitch()
    {
        QFETCH(int, filterAtLoad);
        QFETCH(bool, driveAnswers);
        QFETCH(int, written);
        QFETCH(int, attempts);
        QFETCH(bool, timeBoxOn);
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseFilter, quint16(filterAtLoad));
        QVERIFY(rig.openActive());
        // The fault comes after opening, so the load succeeds and only the click's write fails.
        if (!driveAnswers)
            rig.drive.injectFault(SimFault::NoReply);
        QTest::mouseClick(rig.w<QCheckBox>("Check2"), Qt::LeftButton);
        // Parentheses select the count-and-value constructor: 12 attempts give twelve equal
        // entries, so both the number of retries and their unchanged content are checked.
        QCOMPARE(rig.writes(), Writes(attempts, {Reg::PulseFilter, written}));
        QCOMPARE(rig.box("Text3")->isEnabled(), timeBoxOn);
        QCOMPARE(rig.prompter.texts(), driveAnswers ? QStringList{} : QStringList{kComFail});
        // A write that fails for good also closes the window after its message, while an answered
        // one leaves it open.
        QCOMPARE(rig.windowGone(), !driveAnswers);
        if (driveAnswers) {
            QCOMPARE(rig.drive.readValue(Reg::PulseFilter), quint16(written));
            QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        }
    }

    void grayedFilterBoxTogglesAfterFailedLoad()
    {
        SystemConfigFixture rig;
        // The fault is limited to 12, the number of attempts a failed filter write makes in
        // filterSwitch. It is used up by the load, since each click below gets through with a
        // single write.
        rig.drive.injectFault(SimFault::NoReply, 12);
        QVERIFY(rig.openActive());
        auto *check = rig.w<QCheckBox>("Check2");
        // The filter state could not be read, so the box shows neither on nor off.
        QCOMPARE(check->checkState(), Qt::PartiallyChecked);
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(check->checkState(), Qt::Checked);
        QTest::mouseClick(check, Qt::LeftButton);
        QCOMPARE(check->checkState(), Qt::Unchecked);
        // The two clicks go from partial to checked to unchecked. The drive gets plain 1 and 0,
        // never the numeric value of a Qt check state, where checked is 2.
        QCOMPARE(rig.writes(), (Writes{{Reg::PulseFilter, 1}, {Reg::PulseFilter, 0}}));
    }

    void timeRangeCheckOnEveryChange_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("messages");
        QTest::newRow("7") << "7"
                           << "6.4" << 1;
        // The check runs per keystroke: "6" and "6." pass, and the final 5 makes 6.5, which is
        // over the limit. The replacement 6.4 is itself in range, so there is no second message.
        QTest::newRow("6.5 at the 5") << "6.5"
                                      << "6.4" << 1;
        // The upper limit is inclusive.
        QTest::newRow("6.4 passes") << "6.4"
                                    << "6.4" << 0;
        // Text with several points is left alone while typing and draws no message; timeCommit
        // covers how it is read once the box is left.
        QTest::newRow("several points") << "1.2.3"
                                        << "1.2.3" << 0;
        QTest::newRow("letters dropped") << "a5"
                                         << "5" << 0;
    }
    void timeRangeCheckOnEveryChange()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(int, messages);
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseFilter, 1);
        QVERIFY(rig.openActive());
        QStringList seenAt;
        // The hook records the box text at the moment a message appears, which a check after
        // typing could not tell apart from a later replacement.
        rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { seenAt << rig.box("Text3")->text(); };
        rig.type("Text3", typed);
        QCOMPARE(rig.box("Text3")->text(), shown);
        // A count of 0 gives an empty list, so the same line also proves that no message came.
        QCOMPARE(rig.prompter.texts(), QStringList(messages, kTimeRange));
        if (messages) {
            QCOMPARE(rig.boxTitles(), QStringList{QStringLiteral("Prompt!")});
            QCOMPARE(seenAt, QStringList{QStringLiteral("6.4")}); // replaced before the message
        }
        QVERIFY(rig.writes().isEmpty()); // typing alone sends nothing
    }

    void timeCommit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Writes>("written");
        QTest::addColumn<QString>("shown");
        // The box holds milliseconds and the register thousandths of them: 2.5 * 1000 = 2500.
        QTest::newRow("2.5 ms") << "2.5" << Writes{{Reg::PulseFilterTime, 2500}} << "2.5";
        QTest::newRow("6.4 ms") << "6.4" << Writes{{Reg::PulseFilterTime, 6400}} << "6.4";
        // 0.0005 * 1000 = 0.5, and a half goes to the even neighbour 0, where rounding up would
        // send 1. The typed text stays as it is.
        QTest::newRow("0.0005 ms to even") << "0.0005" << Writes{{Reg::PulseFilterTime, 0}} << "0.0005";
        // Reading stops at the second point, so 1.2 becomes 1200 and the box is rewritten to match
        // what was sent.
        QTest::newRow("1.2.3 as 1.2") << "1.2.3" << Writes{{Reg::PulseFilterTime, 1200}} << "1.2";
        // Text without a number must not be sent as 0. The box returns to 3, the 3000 seeded
        // below.
        QTest::newRow("empty: nothing sent") << "" << Writes{} << "3";
        QTest::newRow("lone point: nothing sent") << "." << Writes{} << "3";
    }
    void timeCommit()
    {
        QFETCH(QString, typed);
        QFETCH(Writes, written);
        QFETCH(QString, shown);
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::PulseFilter, 1);
        rig.drive.setValue(Reg::PulseFilterTime, 3000);
        QVERIFY(rig.openActive());
        rig.type("Text3", typed);
        // Tab moves the focus away, and that commits the entry; typing alone sends nothing.
        QTest::keyClick(rig.box("Text3"), Qt::Key_Tab);
        QCOMPARE(rig.writes(), written);
        QVERIFY(rig.readRegisters().isEmpty());
        QCOMPARE(rig.box("Text3")->text(), shown);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // --- Resonance compensation ---------------------------------------------

    void resonanceBoxCommit_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<int>("atLoad");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Writes>("written");
        // This row and the next are needed together: rounding halves up would turn 1234.5 into
        // 1235, and cutting off the fraction would turn 1235.5 into 1235.
        QTest::newRow("Amp1 1234.5 to even")
            << QByteArray("Amp1") << 0 << "1234.5" << 1234 << "1234" << Writes{{Reg::Res1Amp, 1234}};
        QTest::newRow("Amp1 1235.5 to even")
            << QByteArray("Amp1") << 0 << "1235.5" << 1236 << "1236" << Writes{{Reg::Res1Amp, 1236}};
        // The entry equals the value already loaded, so there is nothing to write.
        QTest::newRow("Phase1 where the slider is") << QByteArray("Phase1") << 800 << "800" << 800 << "800" << Writes{};
        // Unlike the filter time, an entry without a number counts as 0 here and is written.
        QTest::newRow("Phase1 no number is 0")
            << QByteArray("Phase1") << 800 << "." << 0 << "0" << Writes{{Reg::Res1Phase, 0}};
        QTest::newRow("Amp1 beyond range: the bound")
            << QByteArray("Amp1") << 0 << "20000" << 13000 << "13000" << Writes{{Reg::Res1Amp, 13000}};
        // 5000 is limited to 1608, which the drive already holds. Only the text is corrected and
        // nothing is written.
        QTest::newRow("Phase1 beyond range at the bound")
            << QByteArray("Phase1") << 1608 << "5000" << 1608 << "1608" << Writes{};
        // The slider can only show 13000, but the box keeps the drive's real 20000. Confirming
        // that same text must not overwrite the drive with the limited value.
        QTest::newRow("drive's value beyond range kept")
            << QByteArray("Amp1") << 20000 << "20000" << 13000 << "20000" << Writes{};
        // 15000 is limited to 13000, where the slider already stands, so the slider's value does
        // not change. The write is still due because the drive holds 20000; relying on the
        // slider's change signal alone would lose it.
        QTest::newRow("beyond range, other entry")
            << QByteArray("Amp1") << 20000 << "15000" << 13000 << "13000" << Writes{{Reg::Res1Amp, 13000}};
    }
    void resonanceBoxCommit()
    {
        QFETCH(QByteArray, row);
        QFETCH(int, atLoad);
        QFETCH(QString, typed);
        QFETCH(int, position);
        QFETCH(QString, shown);
        QFETCH(Writes, written);
        const bool amp = row == "Amp1";
        const char *box = amp ? "Text2_3" : "Text2_2";
        SystemConfigFixture rig;
        rig.drive.setValue(amp ? Reg::Res1Amp : Reg::Res1Phase, quint16(atLoad));
        QVERIFY(rig.openActive());
        rig.type(box, typed);
        rig.enter(box);
        QCOMPARE(rig.w<QSlider>(amp ? "Slider1_0" : "Slider1_1")->value(), position);
        QCOMPARE(rig.box(box)->text(), shown);
        QCOMPARE(rig.writes(), written);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    void resonanceLoadBeyondRangeWritesNothing()
    {
        SystemConfigFixture rig;
        rig.drive.setValue(Reg::Res1Amp, 20000);
        rig.drive.setValue(Reg::Res1Phase, 0);
        // Uses open rather than openActive because the writes made while loading are the subject
        // here. The single filter write expected below is one of them.
        QVERIFY(rig.open());
        QCOMPARE(rig.box("Text2_3")->text(), QStringLiteral("20000"));
        QCOMPARE(rig.w<QSlider>("Slider1_0")->value(), 13000);
        QCOMPARE(rig.box("Text2_2")->text(), QStringLiteral("0"));
        QCOMPARE(rig.writes(), (Writes{{Reg::PulseFilter, 0}}));
        // Setting the slider during the load limits it to 13000; that must not travel back to the
        // drive.
        QCOMPARE(rig.drive.readValue(Reg::Res1Amp), quint16(20000));
    }

    void resonanceDragWritesOnceWhereItEnds()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        // The drag passes 1000 and comes back to 800, so neither the positions on the way nor the
        // furthest one may be written.
        drag(rig.w<QSlider>("Slider1_1"), {100, 400, 1000}, 800);
        QCOMPARE(rig.writes(), (Writes{{Reg::Res1Phase, 800}}));
        QCOMPARE(rig.box("Text2_2")->text(), QStringLiteral("800"));
        QVERIFY(rig.readRegisters().isEmpty());
    }

    void sliderWriteFailsAfterFiveAttempts_data()
    {
        QTest::addColumn<QByteArray>("slider");
        QTest::addColumn<int>("reg");
        QTest::newRow("Amp1") << QByteArray("Slider1_0") << int(Reg::Res1Amp);
        QTest::newRow("speed") << QByteArray("Slider4") << int(Reg::PulserSpeed);
    }
    void sliderWriteFailsAfterFiveAttempts()
    {
        QFETCH(QByteArray, slider);
        QFETCH(int, reg);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        rig.drive.injectFault(SimFault::NoReply);
        // A marker text shows that a failed slider write leaves the status alone; an empty text
        // could hide a change.
        rig.status.setText(QStringLiteral("unchanged"));
        rig.w<QSlider>(slider)->setValue(6000);
        // Slider writes give up after 5 attempts, not the 12 of the filter switch and the start
        // button.
        QCOMPARE(rig.writes(), Writes(5, {reg, 6000}));
        QCOMPARE(rig.prompter.texts(), QStringList{kComFail});
        QCOMPARE(rig.status.text(), QStringLiteral("unchanged"));
        QCOMPARE(rig.w<QLabel>("Label2")->text(), QStringLiteral("10")); // the speed label keeps its text
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
    }

    // --- Internal pulser ----------------------------------------------------

    void startWritesSettingsThenRuns_data()
    {
        QTest::addColumn<bool>("bidirectional");
        QTest::addColumn<bool>("positive");
        QTest::addColumn<QString>("repeats");
        QTest::addColumn<QString>("distance");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<Writes>("written");
        // The pairs are register and value in sending order. The distance is sent in hundredths,
        // so 10 becomes 1000, and 22 gets the speed slider's value. Register 9 starts the run and
        // comes last, so the pulser never runs on half-written settings.
        QTest::newRow("design values") << true << true << "5"
                                       << "10"
                                       << "50"
                                       << Writes{{28, 1}, {26, 1}, {25, 5}, {24, 1000}, {27, 50}, {22, 10}, {9, 1}};
        QTest::newRow("2.5 r, one way, negative")
            << false << false << "3"
            << "2.5"
            << "0" << Writes{{28, 0}, {26, 0}, {25, 3}, {24, 250}, {27, 0}, {22, 10}, {9, 1}};
        // 0.125 * 100 = 12.5 goes to the even 12. "abc" counts as 0, and "1e3" is read up to the
        // letter as 1, not as 1000.
        QTest::newRow("0.125 r to even, letters")
            << true << true << "abc"
            << "0.125"
            << "1e3" << Writes{{28, 1}, {26, 1}, {25, 0}, {24, 12}, {27, 1}, {22, 10}, {9, 1}};
        // 655.35 * 100 = 65535, the largest value a 16-bit register can hold, so all three boxes
        // are at their upper limit.
        QTest::newRow("655.35 r fits") << true << true << "65535"
                                       << "655.35"
                                       << "65535" << Writes{{28, 1},     {26, 1},  {25, 65535}, {24, 65535},
                                                            {27, 65535}, {22, 10}, {9, 1}};
    }
    void startWritesSettingsThenRuns()
    {
        QFETCH(bool, bidirectional);
        QFETCH(bool, positive);
        QFETCH(QString, repeats);
        QFETCH(QString, distance);
        QFETCH(QString, interval);
        QFETCH(Writes, written);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        rig.w<QCheckBox>("Check1_0")->setChecked(bidirectional);
        rig.w<QCheckBox>("Check1_1")->setChecked(positive);
        rig.box("Text4_5")->setText(repeats);
        rig.box("Text4_4")->setText(distance);
        rig.box("Text4_6")->setText(interval);
        // Clearing the status first proves that the text checked below comes from this start.
        rig.status.setText(QString());
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        QCOMPARE(rig.writes(), written);
        QVERIFY(rig.readRegisters().isEmpty());
        QVERIFY(rig.drive.pulserRunning());
        QVERIFY(rig.w<QPushButton>("Command4_1")->isVisible());
        QVERIFY(!rig.w<QPushButton>("Command4_0")->isVisible());
        // The stop button takes exactly the place of the start button, so only one of them may be
        // visible at a time.
        QCOMPARE(rig.w<QPushButton>("Command4_1")->geometry(), rig.w<QPushButton>("Command4_0")->geometry());
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        QVERIFY(rig.window->CommOver);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    void startRefusesValuesBeyondAWord_data()
    {
        QTest::addColumn<QByteArray>("boxName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // 700 * 100 = 70000 does not fit into 16 bits; cut down to a word it would become 4464, a
        // distance nobody entered.
        QTest::newRow("distance 700 r") << QByteArray("Text4_4") << "700"
                                        << "Distance range is 0 to 655.35 r";
        QTest::newRow("negative distance") << QByteArray("Text4_4") << "-1"
                                           << "Distance range is 0 to 655.35 r";
        // One above the limit: as a word, 65536 would wrap to 0.
        QTest::newRow("repeats 65536") << QByteArray("Text4_5") << "65536"
                                       << "Repeats range is 0 to 65535";
        QTest::newRow("interval 1000000000") << QByteArray("Text4_6") << "1000000000"
                                             << "Interval range is 0 to 65535 ms";
    }
    void startRefusesValuesBeyondAWord()
    {
        QFETCH(QByteArray, boxName);
        QFETCH(QString, text);
        QFETCH(QString, message);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        rig.box(boxName)->setText(text);
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        QCOMPARE(rig.prompter.texts(), QStringList{message});
        QCOMPARE(rig.boxTitles(), QStringList{QStringLiteral("Prompt!")});
        // All values are checked before the first write. Otherwise the direction settings, which
        // are sent ahead of these three, would already be in the drive.
        QVERIFY(rig.writes().isEmpty());
        QVERIFY(rig.w<QPushButton>("Command4_0")->isVisible());
        QCOMPARE(rig.window->focusWidget(), rig.box(boxName));
        QVERIFY(rig.window->CommOver);
        QCOMPARE(rig.link.refusedCount(), 0);
    }

    void stopWritesOnlyTheStop()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        // Drops the start sequence from the log so that only the stop's traffic is compared.
        rig.drive.clearRequests();
        QTest::mouseClick(rig.w<QPushButton>("Command4_1"), Qt::LeftButton);
        QCOMPARE(rig.writes(), (Writes{{Reg::PulserRun, 0}}));
        QVERIFY(!rig.drive.pulserRunning());
        QVERIFY(rig.w<QPushButton>("Command4_0")->isVisible());
        QVERIFY(!rig.w<QPushButton>("Command4_1")->isVisible());
        QCOMPARE(rig.status.text(), QStringLiteral("Communication Over"));
        QVERIFY(rig.window->close());
        QVERIFY(rig.prompter.boxes.isEmpty()); // stopped: no question on close
    }

    void failedStartLeavesWindowOpen_data()
    {
        QTest::addColumn<bool>("unplugged");
        QTest::addColumn<Writes>("written");
        // The start ends at the first setting that fails: all 12 entries are for that register and
        // no later one is tried.
        QTest::newRow("no reply to the first write") << false << Writes(12, {Reg::PulserBidirectional, 1});
        // The port is gone after the distance request: its later attempts send nothing.
        QTest::newRow("unplugged mid-sequence") << true << Writes{{28, 1}, {26, 1}, {25, 5}, {24, 1000}};
    }
    void failedStartLeavesWindowOpen()
    {
        QFETCH(bool, unplugged);
        QFETCH(Writes, written);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        if (unplugged)
            rig.duringWriteOf(Reg::PulserRepeats, [&] { rig.drive.injectFault(SimFault::Vanish); });
        else
            rig.drive.injectFault(SimFault::NoReply);
        // Answers are used up in the order the boxes appear: Ok for the failure message, No for
        // the pulser question.
        rig.prompter.answers = {MsgResult::Ok, MsgResult::No};
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        QCOMPARE(rig.writes(), written);
        // The report's close asks about the pulser first, then is refused.
        QCOMPARE(rig.prompter.texts(), (QStringList{kComFail, QStringLiteral("Close the InternerPulser?")}));
        // The No is not what keeps the window open: in the unplugged case below the same answer
        // lets a later close through.
        QVERIFY(!rig.windowGone());
        // The stop button shows although the start failed, so the user can still send a stop to a
        // drive that may have taken part of the sequence.
        QVERIFY(rig.w<QPushButton>("Command4_1")->isVisible());
        QVERIFY(rig.window->CommOver);
        QCOMPARE(rig.link.refusedCount(), 0);
        if (unplugged) {
            rig.prompter.answers = {MsgResult::No};
            QVERIFY(rig.window->close());
            QCOMPARE(rig.writes(), written);
        } else {
            // The drive has to answer again, because Yes makes the close write the stop. The log
            // still holds the 12 failed attempts, hence only its last entry is compared.
            rig.drive.clearFault();
            rig.prompter.answers = {MsgResult::Yes};
            QVERIFY(rig.window->close());
            QCOMPARE(rig.writes().last(), qMakePair(int(Reg::PulserRun), 0));
        }
        QVERIFY(rig.windowGone());
        QVERIFY(!rig.tasks.taskOpen());
    }

    void speedWrite_data()
    {
        QTest::addColumn<bool>("running");
        QTest::newRow("idle") << false;
        QTest::newRow("while running") << true;
    }
    void speedWrite()
    {
        QFETCH(bool, running);
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        if (running)
            QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        // In the running case the start has written the speed register too, so its requests must
        // go before the drag is measured.
        rig.drive.clearRequests();
        rig.status.setText(QStringLiteral("unchanged"));
        drag(rig.w<QSlider>("Slider4"), {3000}, 6000);
        QCOMPARE(rig.writes(), (Writes{{Reg::PulserSpeed, 6000}}));
        QCOMPARE(rig.w<QLabel>("Label2")->text(), QStringLiteral("6000"));
        // Changing the speed neither starts an idle pulser nor stops a running one.
        QCOMPARE(rig.drive.pulserRunning(), running);
        QCOMPARE(rig.status.text(), QStringLiteral("unchanged"));
    }

    // A speed change during the start sequence is written after it.
    void speedChangeDuringStartFollowsIt()
    {
        SystemConfigFixture rig;
        QVERIFY(rig.openActive());
        // The slider moves while the third setting is being written, before the sequence has
        // reached the speed register. Sending the change at once would put a foreign write in the
        // middle of the start.
        rig.duringWriteOf(Reg::PulserRepeats, [&] { rig.w<QSlider>("Slider4")->setValue(2500); });
        QTest::mouseClick(rig.w<QPushButton>("Command4_0"), Qt::LeftButton);
        // The start writes the position the slider has by then; the change's own write follows.
        QCOMPARE(rig.writes(),
                 (Writes{{28, 1}, {26, 1}, {25, 5}, {24, 1000}, {27, 50}, {22, 2500}, {9, 1}, {22, 2500}}));
        QCOMPARE(rig.w<QLabel>("Label2")->text(), QStringLiteral("2500"));
        QCOMPARE(rig.link.refusedCount(), 0);
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included afterwards
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TstSystemConfigFrames)
#include "tst_systemconfig_frames.moc"
