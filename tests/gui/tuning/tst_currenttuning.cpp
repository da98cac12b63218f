/*
 * Works a Current Tuning window on a simulated drive by key presses, clicks and close requests,
 * then compares the exact list of requests the drive logged with an expected one. Box texts,
 * TuningState, the status line, message boxes and the link and task flags are checked beside it.
 * Each test builds its own fixture and opens the window with open(), which keeps the two load
 * reads in the list, or openClean(), which drops them. To act in the middle of a sequence, a test
 * arms an AtRequest beforehand, which fires from inside a link wait. Once gone() has returned
 * true, form is null and just the rig may still be read.
 */
#include "CurrentTuningFixture.h"

#include "sim/StepModel.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace
{
// Compared character for character, so the full-width exclamation marks here and in the two texts
// around the notice are part of the expectation.
const QString kComErr = QStringLiteral("Please check if the communication cable or the drive is ok！");
const QString kComErrTitle = QStringLiteral("Com Err！");
// Does double duty: autoTune() also recognises this box by its text to time a fault.
const QString kNotice = QStringLiteral("Current loop testing interface will be closed!");
const QString kReadFailed = QStringLiteral("Please check connection and restart！");
} // namespace

// The Current Tuning window: load, the boxes, close, Auto, and how its
// sequences keep each other (and the user) out.
class TstTuningWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its _data twin and runs it once per row, so every row gets a new
    // fixture and a new drive.
    void loadShowsGainsAsRead_data()
    {
        QTest::addColumn<int>("kp");
        QTest::addColumn<int>("ki");
        QTest::newRow("factory") << 1000 << 200;
        // The floor of 1 that a commit applies must not touch a loaded value, or the box would
        // hide what the drive really holds.
        QTest::newRow("zero gains are shown, not clamped") << 0 << 0;
        // Both values have the top bit set. Read as signed 16-bit numbers they would show as -1
        // and -25536.
        QTest::newRow("raw unsigned above 32767") << 65535 << 40000;
    }
    void loadShowsGainsAsRead()
    {
        QFETCH(int, kp);
        QFETCH(int, ki);
        CurrentTuningFixture h;
        // Set before open(), because the load reads the registers while the window is being
        // opened.
        h.rig.drive.setValue(Reg::Kp, quint16(kp));
        h.rig.drive.setValue(Reg::Ki, quint16(ki));
        h.open();
        QCOMPARE(h.requests(), QStringList({"R0x1", "R1x1"}));
        QCOMPARE(h.box(0)->text(), QString::number(kp));
        QCOMPARE(h.box(1)->text(), QString::number(ki));
        // The load asks for Kp and Ki alone, so the test current box starts empty.
        QCOMPARE(h.box(2)->text(), QString());
        QCOMPARE(h.state().KpValue, float(kp));
        QCOMPARE(h.state().KiValue, float(ki));
        QCOMPARE(h.rig.status.text(), QStringLiteral("Communication Over！"));
        QVERIFY(h.rig.access.LinkIdle());
        QVERIFY(h.rig.tasks.winOpen(TaskKind::CurrentTuning));
        QVERIFY(!h.dataSource()->isActive());
        QVERIFY(h.rig.prompter.boxes.isEmpty());
        QCOMPARE(h.form->windowTitle(), QStringLiteral("Current Tuning"));
        QCOMPARE(h.form->size(), QSize(581, 365));
    }

    // The two lost reads end differently. Without Kp the load gives up before asking for Ki, shows
    // a message and leaves the link idle; without Ki it shows no message and LinkIdle stays false.
    void loadFailures_data()
    {
        QTest::addColumn<int>("answered");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("kpText");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("linkIdle");
        QTest::newRow("Kp read lost") << 0 << repeated("R0x1", 12) << QString() << QStringList{kComErr} << true;
        QTest::newRow("Ki read lost") << 1 << QStringList{"R0x1"} + repeated("R1x1", 12) << QStringLiteral("1000")
                                      << QStringList() << false;
    }
    void loadFailures()
    {
        QFETCH(int, answered);
        QFETCH(QStringList, expected);
        QFETCH(QString, kpText);
        QFETCH(QStringList, messages);
        QFETCH(bool, linkIdle);
        CurrentTuningFixture h;
        // The fault starts once this many requests are handled. With 0 even the first read is
        // lost; with 1 the reply to R0x1 still arrives, so box 0 shows 1000, and R1x1 is then
        // tried 12 times.
        AtRequest fail(h.rig.drive, answered, [&] { h.rig.drive.injectFault(SimFault::NoReply); });
        h.open();
        QCOMPARE(h.requests(), expected);
        QCOMPARE(h.rig.prompter.texts(), messages);
        if (!messages.isEmpty())
            QCOMPARE(h.rig.prompter.boxes.first().title, kComErrTitle);
        QCOMPARE(h.box(0)->text(), kpText);
        QCOMPARE(h.box(1)->text(), QString());
        QCOMPARE(h.rig.access.LinkIdle(), linkIdle);
        QCOMPARE(h.rig.status.text(), QStringLiteral("In Communications Equipment……"));
        QVERIFY(!h.dataSource()->isActive());
        // gone() delivers pending deletions first, so this also catches a window that had been
        // closed and was just waiting to be deleted.
        QVERIFY(!h.gone());
        QVERIFY(h.form->isVisible());
    }

    // Gains are held to 1..65535 and written at once, while the test current is held to 0..5 and
    // sends nothing on Enter. The value column is what TuningState keeps, which may have a
    // fraction that the register cannot take.
    void enterCommits_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<float>("value");
        QTest::newRow("Kp empty") << 0 << ""
                                  << "1" << QStringList{"W0=1"} << 1.0f;
        QTest::newRow("Kp 0") << 0 << "0"
                              << "1" << QStringList{"W0=1"} << 1.0f;
        QTest::newRow("Kp 70000") << 0 << "70000"
                                  << "65535" << QStringList{"W0=65535"} << 65535.0f;
        QTest::newRow("Kp 65535") << 0 << "65535"
                                  << "65535" << QStringList{"W0=65535"} << 65535.0f;
        // Halves round to the even neighbour: 12.5 goes out as 12 and 13.5 in the next row as 14.
        // The box and KpValue keep the fraction.
        QTest::newRow("Kp 12.5 sent as 12") << 0 << "12.5"
                                            << "12.5" << QStringList{"W0=12"} << 12.5f;
        QTest::newRow("Kp 13.5 sent as 14") << 0 << "13.5"
                                            << "13.5" << QStringList{"W0=14"} << 13.5f;
        // The text is read up to the second point, giving 1.2; the rest is dropped from the box as
        // well.
        QTest::newRow("Kp several points") << 0 << "1.2.3"
                                           << "1.2" << QStringList{"W0=1"} << 1.2f;
        // The key filter drops the letters, the minus and the slash while they are typed, so the
        // commit sees just 12.
        QTest::newRow("Kp letters dropped") << 0 << "a1b2-c/"
                                            << "12" << QStringList{"W0=12"} << 12.0f;
        QTest::newRow("Kp huge") << 0 << "99999999999999999999"
                                 << "65535" << QStringList{"W0=65535"} << 65535.0f;
        // 400 nines exceed the largest double, about 1.8e308, so the conversion itself overflows.
        // The result must still be the upper limit, not 0 or an error.
        QTest::newRow("Kp beyond a double")
            << 0 << QString(400, QLatin1Char('9')) << "65535" << QStringList{"W0=65535"} << 65535.0f;
        QTest::newRow("Ki 0 becomes 1") << 1 << "0"
                                        << "1" << QStringList{"W1=1"} << 1.0f;
        QTest::newRow("Ki 300") << 1 << "300"
                                << "300" << QStringList{"W1=300"} << 300.0f;
        QTest::newRow("I-test 7.5 shows 5, sends nothing") << 2 << "7.5"
                                                           << "5" << QStringList() << 5.0f;
        // Empty counts as 0 here, where an empty gain box becomes 1.
        QTest::newRow("I-test empty") << 2 << ""
                                      << "0" << QStringList() << 0.0f;
        QTest::newRow("I-test 2.25") << 2 << "2.25"
                                     << "2.25" << QStringList() << 2.25f;
        QTest::newRow("I-test minus dropped") << 2 << "-3"
                                              << "3" << QStringList() << 3.0f;
    }
    void enterCommits()
    {
        QFETCH(int, index);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QStringList, expected);
        QFETCH(float, value);
        CurrentTuningFixture h;
        h.openClean();
        // The load has already left its "Communication Over" text behind. Clearing it means the
        // check below can pass only if the commit sets it again.
        h.rig.status.setText(QString());
        h.enter(index, typed);
        QCOMPARE(h.box(index)->text(), shown);
        QCOMPARE(h.requests(), expected);
        // In box order, so the row's index picks the state value that belongs to the box.
        const float kept[] = {h.state().KpValue, h.state().KiValue, h.state().ITest};
        QCOMPARE(kept[index], value);
        // For the gains, box index and register number are the same, and "W0=12" gives 12 after
        // the equals sign. The I-test rows must stay out: their expected list is empty and first()
        // needs an entry.
        if (index < 2)
            QCOMPARE(h.rig.drive.readValue(quint16(index)), quint16(expected.first().section('=', 1).toUInt()));
        QCOMPARE(h.rig.status.text(), QStringLiteral("Communication Over！"));
        QVERIFY(h.rig.access.LinkIdle());
        QVERIFY(h.rig.prompter.boxes.isEmpty());
    }

    // Every character key runs the handler (status and LinkIdle go round),
    // but only digits, the point and Backspace change the text; cursor keys
    // are not typing and leave everything alone.
    void keyFilter_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("handled");
        QTest::newRow("digit") << int(Qt::Key_5) << "5"
                               << "125" << true;
        QTest::newRow("point") << int(Qt::Key_Period) << "."
                               << "12." << true;
        // Backspace comes with a control character as its text, so a filter that looks at the
        // character has to let it through by name.
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b"
                                   << "1" << true;
        QTest::newRow("letter") << int(Qt::Key_A) << "a"
                                << "12" << true;
        QTest::newRow("minus") << int(Qt::Key_Minus) << "-"
                               << "12" << true;
        QTest::newRow("slash") << int(Qt::Key_Slash) << "/"
                               << "12" << true;
        QTest::newRow("blank") << int(Qt::Key_Space) << " "
                               << "12" << true;
        // Character 0x16 is what Ctrl+V produces as text. It must count as a dropped character and
        // not paste anything.
        QTest::newRow("ctrl+v") << int(Qt::Key_V) << "\x16"
                                << "12" << true;
        // An empty text marks a key that types nothing, which is why the handler is expected to
        // stay out of it.
        QTest::newRow("cursor left") << int(Qt::Key_Left) << ""
                                     << "12" << false;
    }
    void keyFilter()
    {
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(QString, after);
        QFETCH(bool, handled);
        CurrentTuningFixture h;
        h.openClean();
        h.box(1)->setText(QStringLiteral("12"));
        // With the cursor at the end, 5 gives "125" and Backspace gives "1".
        h.box(1)->end(false);
        // The status text and the idle flag start at values the handler would change, so a key
        // that was ignored can be told from one that was handled but left the text alone.
        h.rig.status.setText(QStringLiteral("-"));
        h.rig.access.setLinkIdle(false);
        // Built by hand because the rows need key and text set separately, such as 0x16 without a
        // Ctrl modifier.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(h.box(1), &press);
        QCOMPARE(h.box(1)->text(), after);
        QCOMPARE(h.rig.status.text(), handled ? QStringLiteral("Communication Over！") : QStringLiteral("-"));
        QCOMPARE(h.rig.access.LinkIdle(), handled);
        QVERIFY(h.requests().isEmpty());
    }

    // A commit sends the value its box then shows, so committing the box
    // again (Enter, or Start for the test current) sends the same; the box
    // never shows an exponent, and a positive gain never reaches the drive
    // as 0 where the floor is 1.
    void commitTwiceSendsTheSame_data()
    {
        // The rows sit on the edges of rounding. A value is first cut to what the box can show and
        // then rounded for the register; rounding the typed value instead would make the second
        // commit differ from the first.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("viaStart");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("sent");
        QTest::newRow("Kp 0.3 would round to 0") << 0 << false << "0.3"
                                                 << "1"
                                                 << "W0=1";
        // 0.5 rounds to the even 0, so the floor applies and the box changes to 1. The next row's
        // 0.51 rounds to 1 by itself and stays as typed.
        QTest::newRow("Ki 0.5 would round to even 0") << 1 << false << "0.5"
                                                      << "1"
                                                      << "W1=1";
        QTest::newRow("Kp 0.51 rounds to 1") << 0 << false << "0.51"
                                             << "0.51"
                                             << "W0=1";
        QTest::newRow("Ki tiny") << 1 << false << "0.00005"
                                 << "1"
                                 << "W1=1";
        // The box shows seven digits, 1234.5, which rounds to the even 1234. Sending the typed
        // 1234.5001 would give 1235 the first time and 1234 the second.
        QTest::newRow("Kp beyond seven digits") << 0 << false << "1234.5001"
                                                << "1234.5"
                                                << "W0=1234";
        QTest::newRow("Start: Kp 0.3") << 0 << true << "0.3"
                                       << "1"
                                       << "W0=1";
        // On Start Ki has no floor of 1, so 0.3 stays in the box and 0 is sent, unlike Kp in the
        // row above.
        QTest::newRow("Start: Ki 0.3 may be 0") << 1 << true << "0.3"
                                                << "0.3"
                                                << "W1=0";
        // The register takes 1024 counts per ampere, so this is 0.05 of a count and goes out as 0.
        // The box must show it in full and not as 5e-05.
        QTest::newRow("Start: I-test tiny") << 2 << true << "0.00005"
                                            << "0.00005"
                                            << "W4=0";
        // Exactly 1/1024, the smallest current that makes one whole count.
        QTest::newRow("Start: I-test one step") << 2 << true << "0.0009765625"
                                                << "0.0009765625"
                                                << "W4=1";
        // Typed, this is exactly 13.5 counts, which would round to 14. Cut to seven digits,
        // 0.01318359 times 1024 is just under 13.5, so 13 is sent both times.
        QTest::newRow("Start: I-test beyond seven digits") << 2 << true << "0.01318359375"
                                                           << "0.01318359"
                                                           << "W4=13";
    }
    void commitTwiceSendsTheSame()
    {
        QFETCH(int, index);
        QFETCH(bool, viaStart);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, sent);
        CurrentTuningFixture h;
        h.openClean();
        h.box(index)->clear();
        QTest::keyClicks(h.box(index), typed);
        if (index == 2)
            QTest::keyClick(h.box(index), Qt::Key_Return); // shows the value, sends nothing
        // Start writes other registers too, so the requests are narrowed to the one in question,
        // for example "W4=".
        const QString reg = sent.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        // Clears the log first, so each call returns the requests of its own commit and the two
        // lists can be compared.
        const auto commit = [&] {
            h.rig.drive.clearRequests();
            if (viaStart)
                h.start();
            else
                QTest::keyClick(h.box(index), Qt::Key_Return);
            return h.requests().filter(reg);
        };
        // The box is checked after each commit: the first may rewrite it, the second must find it
        // already in its final form.
        const QStringList first = commit();
        QCOMPARE(h.box(index)->text(), shown);
        const QStringList second = commit();
        QCOMPARE(h.box(index)->text(), shown);
        QCOMPARE(first, QStringList{sent});
        QCOMPARE(second, first);
        QVERIFY(h.rig.prompter.boxes.isEmpty());
    }

    // A failed commit tells the user once and then closes the window. The closing W2=0 is lost as
    // well, 12 times, but adds no second message.
    void enterFailureClosesWindow()
    {
        CurrentTuningFixture h;
        h.openClean();
        // Started by hand so that the window is torn down with this timer active.
        h.dataSource()->start();
        h.rig.drive.injectFault(SimFault::NoReply);
        h.enter(0, QStringLiteral("500"));
        QCOMPARE(h.requests(), repeated("W0=500", 12) + repeated("W2=0", 12));
        QCOMPARE(h.rig.prompter.texts(), QStringList{kComErr});
        QCOMPARE(h.rig.prompter.boxes.first().title, kComErrTitle);
        QVERIFY(h.gone());
        QVERIFY(!h.rig.access.LinkIdle());
        QCOMPARE(h.rig.status.text(), QStringLiteral("In Communications Equipment……"));
        QVERIFY(!h.rig.tasks.taskOpen());
        QVERIFY(!h.rig.link.isHeld());
    }

    // A dead link must not keep the window open: close() still succeeds after its 12 attempts, and
    // without a message.
    void closeSequence_data()
    {
        QTest::addColumn<bool>("linkDown");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("drive answers") << false << QStringList{"W2=0"};
        QTest::newRow("link down: 12 short attempts") << true << repeated("W2=0", 12);
    }
    void closeSequence()
    {
        QFETCH(bool, linkDown);
        QFETCH(QStringList, expected);
        CurrentTuningFixture h;
        h.openClean();
        if (linkDown)
            h.rig.drive.injectFault(SimFault::NoReply);
        QVERIFY(h.form->close());
        QCOMPARE(h.requests(), expected);
        QVERIFY(h.rig.prompter.boxes.isEmpty());
        QVERIFY(h.gone());
        QVERIFY(!h.rig.tasks.taskOpen());
        QVERIFY(!h.rig.tasks.winOpen(TaskKind::CurrentTuning));
        if (!linkDown)
            QVERIFY(!h.rig.drive.stepTestRunning());
        // The task-window rule lets it open again.
        h.rig.drive.clearFault();
        // form became null in gone(), so a non-null result shows that the factory made a second
        // window. The fault had to be cleared first, or the new load would lose its reads.
        QVERIFY(h.open());
        QVERIFY(h.rig.tasks.winOpen(TaskKind::CurrentTuning));
    }

    // The values live in the shared TuningState and not in the window, so they survive it; the
    // next load overwrites just the two gains.
    void valuesOutliveTheWindow()
    {
        CurrentTuningFixture h;
        h.openClean();
        h.enter(2, QStringLiteral("2.5"));
        h.enter(0, QStringLiteral("700"));
        QVERIFY(h.form->close());
        QVERIFY(h.gone());
        QCOMPARE(h.state().ITest, 2.5f);
        QCOMPARE(h.state().KpValue, 700.0f);
        // Changed while no window is open, so 321 can reach KiValue only through a new read.
        h.rig.drive.setValue(Reg::Ki, 321);
        h.open();
        QCOMPARE(h.state().ITest, 2.5f);                   // kept
        QCOMPARE(h.box(2)->text(), QString());             // yet the box opens empty
        QCOMPARE(h.box(0)->text(), QStringLiteral("700")); // read back from the drive
        QCOMPARE(h.state().KiValue, 321.0f);
    }

    // Auto tries each request four times, not 12, and goes on after a failure: a lost command
    // still leads to the notice and both reads, and a lost Kp read still leads to the Ki read.
    // Every row ends with the window closing itself.
    void autoTune_data()
    {
        QTest::addColumn<int>("lostAtStart");
        QTest::addColumn<int>("lostAfterNotice");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("kpRead");
        const QStringList good{"W97=1", "R0x1", "R1x1", "W2=0"};
        QTest::newRow("drive tunes") << 0 << 0 << good << QStringList{kNotice} << true;
        QTest::newRow("command never acknowledged")
            << 4 << 0 << repeated("W97=1", 4) + QStringList{"R0x1", "R1x1", "W2=0"} << QStringList{kNotice} << true;
        QTest::newRow("Kp read fails") << 0 << 4
                                       << QStringList{"W97=1"} + repeated("R0x1", 4) + QStringList{"R1x1", "W2=0"}
                                       << QStringList{kNotice, kReadFailed} << false;
    }
    void autoTune()
    {
        QFETCH(int, lostAtStart);
        QFETCH(int, lostAfterNotice);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, messages);
        QFETCH(bool, kpRead);
        CurrentTuningFixture h;
        h.openClean();
        h.rig.drive.injectFault(SimFault::NoReply, lostAtStart);
        // The notice appears after the W97=1 command and before the reads, so a fault set here
        // hits R0x1 first. Matching the text keeps a later message box from setting the fault
        // again.
        h.rig.prompter.onShow = [&](const ScriptedPrompter::Box &box) {
            if (box.text == kNotice)
                h.rig.drive.injectFault(SimFault::NoReply, lostAfterNotice);
        };
        // A marker the key filter would never let in. If it is still there afterwards, the Kp read
        // left the box alone.
        h.box(0)->setText(QStringLiteral("x"));
        QTest::mouseClick(h.button("Command2"), Qt::LeftButton);
        QCOMPARE(h.requests(), expected);
        QCOMPARE(h.rig.prompter.texts(), messages);
        QCOMPARE(h.rig.prompter.boxes.first().title, QStringLiteral("prompt"));
        if (lostAtStart == 0)
            QCOMPARE(h.rig.drive.writtenValue(Reg::AutoTune), quint16(1));

        int kp = 0;
        int ki = 0;
        // The expected gains come from the simulator's own model, so the test holds no numbers
        // that would go stale if the model changed.
        StepModel::autoTune(kp, ki);
        QCOMPARE(h.box(0)->text(), kpRead ? QString::number(kp) : QStringLiteral("x"));
        QCOMPARE(h.box(1)->text(), QString::number(ki));
        QCOMPARE(h.state().KiValue, float(ki));
        QVERIFY(h.gone());
        QVERIFY(!h.rig.tasks.taskOpen());
    }

    // While a sequence waits on the link, the user can still press keys and
    // click: none of it may start an exchange or touch the plot, and a close
    // request waits for the sequence to end.
    void inputHeldOffDuringSequence_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::newRow("load") << "load";
        QTest::newRow("enter commit") << "enter";
        QTest::newRow("start") << "start";
        QTest::newRow("auto") << "auto";
    }
    void inputHeldOffDuringSequence()
    {
        QFETCH(QString, sequence);
        CurrentTuningFixture h;
        const bool atLoad = sequence == QLatin1String("load");
        if (!atLoad) {
            // A first capture gives the plot a view that stray mouse input could change. The log
            // is then cleared so that the count of 1 below refers to the sequence under test and
            // not to this one.
            h.openClean();
            h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("1"));
            h.start();
            h.rig.drive.clearRequests();
        }
        StepPlot::View levelZero;
        // Before the load there is no window, so no plot to ask.
        if (!atLoad)
            levelZero = h.plot()->view(0);

        QStringList during;
        bool stillThere = false;
        // Fires after the sequence's first request and tries everything a user could reach: a drag
        // and a right click on the plot, both buttons, typing, Enter and close.
        AtRequest poke(h.rig.drive, 1, [&] {
            StepPlot *plot = h.plot();
            QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(20, 20));
            QTest::mouseMove(plot, QPoint(300, 150));
            QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(300, 150));
            QTest::mouseClick(plot, Qt::RightButton, {}, QPoint(30, 30));
            QTest::mouseClick(h.button("Command2"), Qt::LeftButton);
            QTest::mouseClick(h.button("Command1"), Qt::LeftButton);
            h.box(2)->setFocus();
            // 7 occurs in none of the values filled in, so finding one in the box later would
            // prove that the key got through.
            QTest::keyClick(h.box(2), Qt::Key_7);
            QTest::keyClick(h.box(2), Qt::Key_Return);
            QTest::keyClick(h.box(0), Qt::Key_Return);
            // close() returns false when the window puts the request off. The answer is stored now
            // because the window will be gone by the time it is checked.
            stillThere = !h.form->close();
            during = h.requests();
        });
        if (atLoad)
            h.open();
        else if (sequence == QLatin1String("enter"))
            h.enter(0, QStringLiteral("650"));
        else if (sequence == QLatin1String("start"))
            h.start();
        else
            QTest::mouseClick(h.button("Command2"), Qt::LeftButton);
        // Checked first, since most of the checks below would also hold if nothing had been
        // pressed.
        QVERIFY(poke.fired());
        QVERIFY(stillThere);

        // Nothing that was pressed during the sequence got through...
        QCOMPARE(h.rig.link.refusedCount(), 0);
        QCOMPARE(h.rig.prompter.texts().count(kNotice), sequence == QLatin1String("auto") ? 1 : 0);
        QVERIFY(!h.rig.prompter.texts().contains(kComErr));
        // These checks reach through form, so they must come before gone() deletes the window.
        QVERIFY(!h.plot()->dragging());
        QCOMPARE(h.plot()->viewLevel(), 0);
        if (!atLoad)
            QCOMPARE(h.plot()->view(0), levelZero);
        QVERIFY(!h.box(2)->text().contains(QLatin1Char('7')));
        // ...and the close asked for ran once the sequence was over.
        QCOMPARE(h.requests().last(), QStringLiteral("W2=0"));
        // Auto closes the window by itself, so the remembered close request must not add a second
        // stop.
        QCOMPARE(h.requests().count(QStringLiteral("W2=0")), 1);
        QVERIFY(!h.requests().contains(QStringLiteral("W97=1")) || sequence == QLatin1String("auto"));
        QVERIFY(h.gone());
        QVERIFY(!h.rig.tasks.taskOpen());
    }

    // In the workspace the frame's close box asks the window first; while
    // the close sequence itself waits, further close clicks change nothing.
    void frameCloseInWorkspace()
    {
        CurrentTuningFixture h;
        // Declared after the fixture and so destroyed before it. A window still inside goes with
        // the area, which nulls form before the fixture's destructor deletes through it.
        QMdiArea area;
        // Must be set before the window is opened, as it decides where the new window goes.
        h.rig.tasks.setHost([&](TaskWindow *w) { area.addSubWindow(w)->show(); });
        area.show();
        h.openClean();
        QPointer<QMdiSubWindow> frame = qobject_cast<QMdiSubWindow *>(h.form->parentWidget());
        QVERIFY(frame);

        bool refusedDuringStart = false;
        // Two requests in, W0=600 and W1=180 are done and the test has not been switched on, so
        // the close lands in the middle of Start.
        AtRequest duringStart(h.rig.drive, 2, [&] { refusedDuringStart = !frame->close(); });
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("1"));
        h.start();
        QVERIFY(refusedDuringStart);
        QVERIFY(h.gone());
        QVERIFY(frame.isNull());
        // The refused close ran after the capture: one start of the test, then one stop.
        QCOMPARE(h.requests().filter(QStringLiteral("W2=")), QStringList({"W2=1", "W2=0"}));

        // Again, this time clicking the close box during the close sequence.
        h.openClean();
        // The earlier frame was deleted with its window, so the pointer has to be set to the new
        // one.
        frame = qobject_cast<QMdiSubWindow *>(h.form->parentWidget());
        h.rig.drive.injectFault(SimFault::NoReply);
        bool aliveAfterSecondClick = false;
        // The third of the 12 stop attempts, well inside the first close() call.
        AtRequest duringClose(h.rig.drive, 3, [&] {
            frame->close();
            // Delivers any deletion the second click may have queued. If there were one, the
            // window would be destroyed here while its own close sequence is still running.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            aliveAfterSecondClick = !h.form.isNull() && !frame.isNull();
        });
        QVERIFY(frame->close());
        QVERIFY(aliveAfterSecondClick);
        // Still 12 attempts, so the second click neither restarted nor repeated the sequence.
        QCOMPARE(h.requests(), repeated("W2=0", 12));
        QVERIFY(h.gone());
        QVERIFY(frame.isNull());
    }

    // Someone deleting the window in the middle of a capture (the program
    // going down) must not leave the link held or touch freed memory.
    void deletedDuringCapture()
    {
        CurrentTuningFixture h;
        h.openClean();
        // Four requests in, the test has just been switched on with W2=1. The window is deleted
        // while Start is still waiting further up the call stack, which then has to unwind without
        // it.
        AtRequest kill(h.rig.drive, 4, [&] { delete h.form.data(); });
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("1"));
        h.button("Command1")->click();
        QVERIFY(kill.fired());
        QVERIFY(h.form.isNull());
        QVERIFY(!h.rig.link.isHeld());
        // Deleting skips the close sequence, so no W2=0 follows. The 1024 is the test current of 1
        // A in register counts.
        QCOMPARE(h.requests(), QStringList({"W0=600", "W1=180", "W4=1024", "W2=1"}));
    }

    // Opened, and asked to close, while another window's sequence holds the
    // link: it loads once the link is free, and then closes.
    void waitsForLinkHeldElsewhere()
    {
        CurrentTuningFixture h;
        {
            // Stands in for the other window's sequence; the link is released at the closing
            // brace.
            LinkHold other(h.rig.link);
            h.open();
            QVERIFY(h.requests().isEmpty());
            // The window is already visible with its load still pending, so Enter, Start and close
            // are all possible and must be held back.
            h.box(0)->setText(QStringLiteral("7"));
            QTest::keyClick(h.box(0), Qt::Key_Return);
            QTest::mouseClick(h.button("Command1"), Qt::LeftButton);
            QVERIFY(!h.form->close());
            QVERIFY(h.requests().isEmpty());
        }
        // The load waits for the event loop to run, so the test has to keep processing events
        // until the window has loaded and closed.
        QTRY_VERIFY(h.gone());
        // The close waits behind the load, and neither the typed 7 nor the Start click left a
        // request.
        QCOMPARE(h.requests(), QStringList({"R0x1", "R1x1", "W2=0"}));
        QVERIFY(!h.rig.tasks.taskOpen());
    }
};

QTEST_MAIN(TstTuningWindow)
#include "tst_currenttuning.moc"
