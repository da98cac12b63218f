/*
 * Drives the Current Tuning window on the simulated drive and checks what Start sends, how the 200
 * returned samples are decoded, and how the plot draws and zooms them. A test opens the window,
 * fills the boxes for Kp, Ki and the test current, presses Start and compares the drive's request
 * log with short strings: W0=600 is a write of 600 to register 0, R5x200 a read of 200 registers
 * from register 5. The whole exchange, retries included, is over when h.start() returns, so
 * results are checked straight after it. The plot tests call redraw themselves in place of a timer
 * tick, because mouse actions change the view at once but the picture follows at the next tick.
 */
#include "CurrentTuningFixture.h"
#include "TransactionTimes.h"

#include <QMap>

namespace
{
// Pixels are compared with these for exact equality, so a blended or slightly different shade
// counts as another colour.
const QColor kGround(236, 233, 216);
const QColor kCurve(28, 249, 105);
const QColor kSelection(23, 32, 3);
const QColor kZeroLine(39, 20, 100);
const QColor kReference(243, 81, 33);

// Gives a view as left/width/top/height, with samples as whole numbers and amperes to three
// decimals, so that float noise does not break a comparison. Height is negative because the view
// runs down from its top: 0/199/6.000/-12.000 covers samples 0 to 199 and +6 A to -6 A.
QString describe(const StepPlot::View &v)
{
    return QStringLiteral("%1/%2/%3/%4")
        .arg(v.left)
        .arg(v.width)
        .arg(double(v.top), 0, 'f', 3)
        .arg(double(v.height), 0, 'f', 3);
}

int countColour(const QImage &img, const QColor &c)
{
    int n = 0;
    // The comparison yields 0 or 1, which is added straight to the count.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y) == c;
    return n;
}

// A port that hands the link the drive's 200-sample block with chosen raw
// register values in it (the CRC made good again), so decoding can be seen
// for values the simulated step response never produces.
class PatchPort final : public SerialPort
{
public:
    // Holds a reference, so the inner port must outlive this one. Calls other than readAll pass
    // straight through.
    explicit PatchPort(SerialPort &inner) : inner_(inner) {}
    // Sample index (0 to 199) to the raw 16-bit value that replaces it in the reply.
    QMap<int, quint16> patch;

    bool open(const QString &device, const LineSettings &settings) override { return inner_.open(device, settings); }
    void close() override { inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    void discardOutput() override { inner_.discardOutput(); }
    void discardInput() override { inner_.discardInput(); }
    qint64 bytesWaiting() override { return inner_.bytesWaiting(); }
    bool write(const QByteArray &bytes) override { return inner_.write(bytes); }
    QByteArray readAll() override
    {
        QByteArray data = inner_.readAll();
        // A reply of 200 registers is 3 header bytes, 400 data bytes and 2 CRC bytes, 405 in all.
        // Anything of another size, such as the echo of a write, goes through unpatched.
        if (data.size() != 405)
            return data;
        for (auto it = patch.cbegin(); it != patch.cend(); ++it) {
            // Registers travel high byte first after the 3-byte header: sample 0 sits in bytes 3
            // and 4, sample 199 in bytes 401 and 402. A key above 199 would land in the CRC or
            // beyond the block.
            data[3 + 2 * it.key()] = char(it.value() >> 8);
            data[4 + 2 * it.key()] = char(it.value() & 0xFF);
        }
        // The first 403 bytes are header and data. The old CRC is cut off and a new one put on, or
        // the link would reject the patched reply.
        return SimDrive::withCrc(data.left(403));
    }

private:
    SerialPort &inner_;
};

// Plays a script of mouse actions on the plot (QTest takes the point 0,0
// for "the middle of the widget", so scripts avoid it):
//   "d x0,y0 x1,y1"  left press, move with the left button, release
//   "c x,y"          left click
//   "r"              right click
//   "m x,y"          move with no button
//   "t"              a timer tick (applies the view)
void play(StepPlot *plot, const QString &script, float iTest)
{
    // Turns "100,41" into QPoint(100, 41). Negative numbers work too, which lets a script release
    // the button outside the widget.
    const auto point = [](const QString &s) {
        const QStringList xy = s.split(QLatin1Char(','));
        return QPoint(xy.at(0).toInt(), xy.at(1).toInt());
    };
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList w = step.trimmed().split(QLatin1Char(' '));
        const QString op = w.first();
        if (op == QLatin1String("d")) {
            QTest::mousePress(plot, Qt::LeftButton, {}, point(w.at(1)));
            // The move comes before the release because the selection's far corner has to follow
            // the mouse while the button is down. Both use the same end point.
            QTest::mouseMove(plot, point(w.at(2)));
            QTest::mouseRelease(plot, Qt::LeftButton, {}, point(w.at(2)));
        } else if (op == QLatin1String("c")) {
            QTest::mouseClick(plot, Qt::LeftButton, {}, point(w.at(1)));
        } else if (op == QLatin1String("r")) {
            // The position is fixed, as the right-click scripts expect the full view and give no
            // point.
            QTest::mouseClick(plot, Qt::RightButton, {}, QPoint(200, 100));
        } else if (op == QLatin1String("m")) {
            QTest::mouseMove(plot, point(w.at(1)));
        } else if (op == QLatin1String("t")) {
            plot->redraw(iTest);
        } else {
            // QFAIL marks the test as failed but returns from play alone; the calling test goes on
            // to its own checks.
            QFAIL(qPrintable(QStringLiteral("bad step ") + step));
        }
    }
}
} // namespace

// Start, the 200-sample capture, the plot and its zoom.
class TstStepCapture : public QObject
{
    Q_OBJECT
private slots:
    void startSendsFrames_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<float>("fullTop");
        // What follows the three parameter writes in a good run: the trigger in register 2, then
        // the block read.
        const QStringList capture{"W2=1", "R5x200"};
        // An empty Kp box becomes 1, the other two become 0. The full scale is three times the
        // test current, 3.0 for 1 A, but at 0 A that would leave no height, so 0.2 is expected
        // instead.
        QTest::newRow("empty boxes") << QStringList{"", "", ""} << QStringList{"1", "0", "0"}
                                     << QStringList{"W0=1", "W1=0", "W4=0"} + capture << 0.2f;
        QTest::newRow("Ki 0 is sent as 0") << QStringList{"600", "0", "1"} << QStringList{"600", "0", "1"}
                                           << QStringList{"W0=600", "W1=0", "W4=1024"} + capture << 3.0f;
        QTest::newRow("I-test 2") << QStringList{"1000", "200", "2"} << QStringList{"1000", "200", "2"}
                                  << QStringList{"W0=1000", "W1=200", "W4=2048"} + capture << 6.0f;
        // A test current above 5 A is asked about first (testCurrentAboveLimit); 5 itself is not.
        QTest::newRow("clamped") << QStringList{"70000", "99999", "5"} << QStringList{"65535", "65535", "5"}
                                 << QStringList{"W0=65535", "W1=65535", "W4=5120"} + capture << 15.0f;
        // The boxes keep their fractions while the registers get whole numbers. The current goes
        // out in 1/1024 A: 0.3 x 1024 = 307.2 is sent as 307.
        QTest::newRow("fractions") << QStringList{"12.5", "0.4", "0.3"} << QStringList{"12.5", "0.4", "0.3"}
                                   << QStringList{"W0=12", "W1=0", "W4=307"} + capture << 0.9f;
        // The leading number of a text counts: "4x" gives 4, " 2.5.1" gives 2.5 and so 2.5 x 1024
        // = 2560. With no number at the start the box falls back to the value it has when empty.
        QTest::newRow("text") << QStringList{"abc", "4x", " 2.5.1"} << QStringList{"1", "4", "2.5"}
                              << QStringList{"W0=1", "W1=4", "W4=2560"} + capture << 7.5f;
    }
    void startSendsFrames()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, expected);
        QFETCH(float, fullTop);
        CurrentTuningFixture h;
        h.openClean();
        h.fill(typed[0], typed[1], typed[2]);
        h.start();
        QCOMPARE(h.requests(), expected);
        QCOMPARE(QStringList({h.box(0)->text(), h.box(1)->text(), h.box(2)->text()}), shown);
        QVERIFY(h.rig.prompter.boxes.isEmpty());

        StepPlot *plot = h.plot();
        QCOMPARE(plot->viewLevel(), 0);
        QCOMPARE(plot->fullTop(), fullTop);
        // The members are given in the order top, left, height, width. For 1 A this is 3.0, 0,
        // -6.0, 199, which puts 0 A in the middle; the width is 199 because 200 samples span 199
        // steps.
        QCOMPARE(plot->view(0), (StepPlot::View{plot->fullTop(), 0, -2 * plot->fullTop(), 199}));
        QCOMPARE(plot->sampleCount(), 200);
        QCOMPARE(plot->samples().size(), 200);
        // The register holds a signed 16-bit number in 1/1024 A, so it must pass through qint16
        // before the division or negative currents would come out as large positive ones.
        QCOMPARE(plot->samples().at(150), float(qint16(h.rig.drive.readValue(Reg::StepSamples + 150))) / 1024.0f);

        // The plot's timer runs at 100 ms once a capture is there, and the link is idle again, so
        // polling by others can go on.
        QVERIFY(h.dataSource()->isActive());
        QCOMPARE(h.dataSource()->interval(), 100);
        QVERIFY(h.button("Command1")->isEnabled());
        QCOMPARE(h.rig.status.text(), QStringLiteral("Communication Over！"));
        QVERIFY(h.rig.access.LinkIdle());
    }

    // Start with a test current above the 5 A limit asks before any frame goes
    // out, naming the typed and the applied current: Yes runs the test at 5 A
    // and shows 5, No sends nothing and leaves the box as typed. Values at or
    // below the limit ask nothing.
    void testCurrentAboveLimit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<MsgResult>("answer");
        QTest::addColumn<QString>("question"); // empty: none asked
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("expected");
        const QStringList capture{"W2=1", "R5x200"};
        const QStringList frames = QStringList{"W0=1000", "W1=200", "W4=5120"} + capture;
        const QString asked = QStringLiteral("The I-test box holds %1 A, more than the 5 A the step test allows.\n"
                                             "Start the test with 5 A?\n(No sends nothing to the drive.)");
        QTest::newRow("20, yes") << "20" << MsgResult::Yes << asked.arg("20") << "5" << frames;
        QTest::newRow("20, no") << "20" << MsgResult::No << asked.arg("20") << "20" << QStringList{};
        QTest::newRow("7.5, yes") << "7.5" << MsgResult::Yes << asked.arg("7.5") << "5" << frames;
        QTest::newRow("5.01, no") << "5.01" << MsgResult::No << asked.arg("5.01") << "5.01" << QStringList{};
        // The answer queued here is No on purpose. If a question did appear, No would stop the
        // frames and the row would fail.
        QTest::newRow("5 is the limit itself") << "5" << MsgResult::No << ""
                                               << "5" << frames;
        // 4.99 x 1024 = 5109.76 goes out as 5110, so the current is rounded to the nearest step
        // and not cut off.
        QTest::newRow("4.99") << "4.99" << MsgResult::No << ""
                              << "4.99" << QStringList{"W0=1000", "W1=200", "W4=5110"} + capture;
    }
    void testCurrentAboveLimit()
    {
        QFETCH(QString, typed);
        QFETCH(MsgResult, answer);
        QFETCH(QString, question);
        QFETCH(QString, shown);
        QFETCH(QStringList, expected);
        CurrentTuningFixture h;
        h.openClean();
        h.fill(QStringLiteral("1000"), QStringLiteral("200"), typed);
        // Starts at -1 so that the later comparison with 0 also proves that the callback ran.
        int sentBeforeQuestion = -1;
        // Runs while the question is on screen and notes how many frames the drive has had by
        // then. It captures a local variable by reference, which is fine as the box is answered
        // within h.start().
        h.rig.prompter.onShow = [&](const ScriptedPrompter::Box &) {
            sentBeforeQuestion = int(h.rig.drive.requests().size());
        };
        h.rig.prompter.answers << answer;
        h.start();
        if (question.isEmpty()) {
            QVERIFY(h.rig.prompter.boxes.isEmpty());
        } else {
            QCOMPARE(h.rig.prompter.boxes.size(), 1);
            QCOMPARE(h.rig.prompter.boxes[0].text, question);
            QCOMPARE(h.rig.prompter.boxes[0].title, QStringLiteral("I-test"));
            QCOMPARE(h.rig.prompter.boxes[0].buttons, MsgButtons::YesNo);
            QCOMPARE(sentBeforeQuestion, 0);
        }
        QCOMPARE(h.requests(), expected);
        QCOMPARE(h.box(2)->text(), shown);
        // An empty frame list stands for a refused test, after which the plot must still have no
        // samples.
        QCOMPARE(h.plot()->sampleCount(), expected.isEmpty() ? 0 : 200);
        QVERIFY(h.button("Command1")->isEnabled());
        // Both answers must leave the link free, the window open and Start enabled, so that the
        // user can correct the box and try again.
        QVERIFY(!h.rig.link.isHeld());
        QVERIFY(h.form->isVisible());
    }

    // The slip from the field: the cursor before the box's "0", a "2" typed,
    // and the box holds 20. Start asks; Enter first shows the 5 and then
    // Start has nothing left to ask.
    void slippedDigitIsSeenBeforeStart()
    {
        CurrentTuningFixture h;
        h.openClean();
        h.fill(QStringLiteral("1000"), QStringLiteral("200"), QStringLiteral("0"));
        h.box(2)->setFocus();
        h.box(2)->setCursorPosition(0);
        QTest::keyClick(h.box(2), Qt::Key_2);
        QCOMPARE(h.box(2)->text(), QStringLiteral("20"));
        // Drops whatever was logged up to here, so the empty list below speaks for Start alone.
        h.rig.drive.clearRequests();
        h.rig.prompter.answers << MsgResult::No;
        h.start();
        QCOMPARE(h.rig.prompter.boxes.size(), 1);
        QVERIFY(h.rig.prompter.boxes[0].text.startsWith(QStringLiteral("The I-test box holds 20 A")));
        QCOMPARE(h.requests(), QStringList{});

        QTest::keyClick(h.box(2), Qt::Key_Return);
        QCOMPARE(h.box(2)->text(), QStringLiteral("5"));
        QCOMPARE(h.requests(), QStringList{}); // Enter sends no test current
        h.start();
        // Still the one box from the first Start: neither Enter nor the second Start asked
        // anything, as the box already held 5.
        QCOMPARE(h.rig.prompter.boxes.size(), 1);
        QCOMPARE(h.requests(), (QStringList{"W0=1000", "W1=200", "W4=5120", "W2=1", "R5x200"}));
    }

    void startFramesOnTheWire()
    {
        TransactionTimes times; // outlives the window, whose close still writes
        CurrentTuningFixture h;
        h.openClean();
        // Attached after the window has opened, so the recorded transactions begin with Start's
        // own and the index 3 below is the trigger.
        h.rig.link.setObserver(&times);
        h.fill(QStringLiteral("1000"), QStringLiteral("200"), QStringLiteral("2"));
        h.start();
        QStringList hex;
        for (const QByteArray &f : h.rig.drive.requests())
            hex << QString::fromLatin1(f.toHex(' ').toUpper());
        // 1000 is 03 E8, 200 is 00 C8 and 2 A is 2048, or 08 00. The last frame asks for 00 C8 =
        // 200 registers from register 5. The two closing bytes are the Modbus CRC, low byte first.
        QCOMPARE(hex, QStringList({"01 06 00 00 03 E8 89 74", "01 06 00 01 00 C8 D9 9C", "01 06 00 04 08 00 CF CB",
                                   "01 06 00 02 00 01 E9 CA", "01 03 00 05 00 C8 54 5D"}));
        // The trigger's reply is looked at 1 ms after its last byte and then
        // (8 x 10) \ 38 + 5 - 5 + 500 = 502 ms later; the read follows the
        // 1 ms short wait after that reply, with no settling between.
        QCOMPARE(times.all.size(), 5);
        const TransactionTimes::Transaction &trigger = times.all[3];
        QCOMPARE(trigger.outcome, ReplyOutcome::Ok);
        QCOMPARE_MS(trigger.replyMs - trigger.lastByteMs, 1 + 502);
        QCOMPARE_MS(times.all[4].startMs - trigger.replyMs, 1);
    }

    void samplesDecoded()
    {
        CurrentTuningFixture h;
        // The window gets its own link, reporter and register access on top of the patched port,
        // while clock, prompter, status and tasks stay those of the rig.
        PatchPort port(h.rig.port);
        port.patch = {{0, 65535}, {1, 1024}, {2, 32767}, {3, 32768}, {199, 512}};
        ModbusLink link(port, h.rig.clock);
        LinkReporter reporter(link, h.rig.prompter);
        link.setBaudK(38);
        RegisterAccess access(link, h.rig.status);
        AppContext ctx{port,   h.rig.clock, h.rig.prompter, h.rig.status,     link,
                       access, reporter,    h.rig.tasks,    h.rig.ctx.dataDir};
        // The factory has to be replaced before openClean, which opens the window through it.
        // Storing the new window in h.form keeps the fixture's helpers working on it.
        h.rig.tasks.setFactory(TaskKind::CurrentTuning, [&] { return h.form = new CurrentTuningWindow(ctx); });
        h.openClean();
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("2"));
        h.start();
        const QVector<float> &s = h.plot()->samples();
        // Raw 65535 is -1 as a signed number, hence -1/1024 A. The pair 32767 and 32768 checks
        // both sides of the sign change: 31.999 A and -32 A.
        QCOMPARE(s.at(0), -1.0f / 1024.0f);
        QCOMPARE(s.at(1), 1.0f);
        QCOMPARE(s.at(2), 32767.0f / 1024.0f);
        QCOMPARE(s.at(3), -32.0f);
        QCOMPARE(s.at(199), 0.5f);
    }

    void lostReplies_data()
    {
        // The index, counted from 0, of the request at which replies start to fail: 0 to 2 are the
        // parameter writes, 3 the trigger, 4 the block read.
        QTest::addColumn<int>("from");
        // How many replies are lost from there on; -1 means the drive stays silent for good.
        QTest::addColumn<int>("lost");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("captured");
        const QStringList writes{"W0=600", "W1=180", "W4=1024"};
        QTest::newRow("trigger reply lost: trigger again")
            << 3 << 1 << writes + QStringList{"W2=1", "W2=1", "R5x200"} << true;
        // Two lost replies make three reads. The trigger is not repeated, as that would start a
        // new step while the block of the first is still wanted.
        QTest::newRow("block reply lost: read again, no new trigger")
            << 4 << 2 << writes + QStringList{"W2=1", "R5x200", "R5x200", "R5x200"} << true;
        // A frame is tried 12 times. After that W2=0 is sent to stop the test, even though the
        // trigger was never reached.
        QTest::newRow("Kp write never answered") << 0 << 12 << repeated("W0=600", 12) + QStringList{"W2=0"} << false;
        QTest::newRow("block never answered")
            << 4 << 12 << writes + QStringList{"W2=1"} + repeated("R5x200", 12) + QStringList{"W2=0"} << false;
        // With no reply at all the stop frame uses up its 12 tries as well, and the window still
        // has to close with a single message.
        QTest::newRow("drive gone from the trigger on")
            << 3 << -1 << writes + repeated("W2=1", 12) + repeated("W2=0", 12) << false;
    }
    void lostReplies()
    {
        QFETCH(int, from);
        QFETCH(int, lost);
        QFETCH(QStringList, expected);
        QFETCH(bool, captured);
        CurrentTuningFixture h;
        h.openClean();
        // The fault is set when the request numbered "from" arrives, so the frames before it are
        // answered normally.
        AtRequest fail(h.rig.drive, from, [&] { h.rig.drive.injectFault(SimFault::NoReply, lost); });
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("1"));
        h.start();
        QCOMPARE(h.requests(), expected);
        if (captured) {
            QVERIFY(h.rig.prompter.boxes.isEmpty());
            QVERIFY(h.dataSource()->isActive());
            QCOMPARE(h.plot()->sampleCount(), 200);
            return;
        }
        QCOMPARE(h.rig.prompter.texts(), QStringList{QStringLiteral("Please check connection and restart！")});
        QCOMPARE(h.rig.prompter.boxes.first().title, QStringLiteral("Com Error！"));
        QVERIFY(h.rig.access.LinkIdle());
        // After giving up, the window is gone, the task slot is free and the link is released, so
        // the user can open a task again.
        QVERIFY(h.gone());
        QVERIFY(!h.rig.tasks.taskOpen());
        QVERIFY(!h.rig.link.isHeld());
    }

    void backgroundBitmap()
    {
        const QImage img = StepPlot::background();
        // The bitmap is larger than the plot. The plot's frame runs from 0,0 to 436,205, which is
        // 437 x 206 pixels.
        QCOMPARE(img.size(), QSize(455, 211));
        QCOMPARE(img.pixelColor(0, 0), QColor(0, 0, 0));
        QCOMPARE(img.pixelColor(436, 205), QColor(0, 0, 0));
        QCOMPARE(img.pixelColor(1, 100), QColor(128, 128, 128));
        QCOMPARE(img.pixelColor(435, 204), QColor(128, 128, 128));
        QCOMPARE(img.pixelColor(50, 30), kGround);
        // Four columns and four rows.
        for (int x : {109, 218, 327})
            QCOMPARE(img.pixelColor(x, 30), QColor(128, 128, 128));
        // Quarters of the height 205, rounded: 51.25, 102.5 and 153.75 become 51, 103 and 154. The
        // columns are exact quarters of 436.
        for (int y : {51, 103, 154})
            QCOMPARE(img.pixelColor(50, y), QColor(107, 145, 148));
        // Next to a grid line the ground colour is back, so the lines are one pixel wide.
        QCOMPARE(img.pixelColor(108, 30), kGround);
        QCOMPARE(img.pixelColor(50, 52), kGround);
        // The margin right and below lies outside the plot.
        QCOMPARE(img.pixelColor(445, 100), QColor(Qt::white));
        QCOMPARE(img.pixelColor(100, 208), QColor(Qt::white));
    }

    void linesDrawn_data()
    {
        QTest::addColumn<QString>("iTest");
        QTest::addColumn<QColor>("zeroRow");
        QTest::addColumn<bool>("curveShows"); // at 0 A the lines cover a one-pixel curve
        // The colour expected in the 0 A row. At 0 A the reference line falls on the zero line and
        // must be painted after it to show.
        QTest::newRow("I-test 2") << "2" << kZeroLine << true;
        QTest::newRow("I-test 0: reference over the zero line") << "0" << kReference << false;
    }
    void linesDrawn()
    {
        QFETCH(QString, iTest);
        QFETCH(QColor, zeroRow);
        QFETCH(bool, curveShows);
        CurrentTuningFixture h;
        h.openClean();
        h.fill(QStringLiteral("600"), QStringLiteral("180"), iTest);
        h.start();
        StepPlot *plot = h.plot();
        const QImage before = plot->canvas();
        QCOMPARE(countColour(before, kCurve), 0); // nothing drawn until the timer ticks
        plot->redraw(h.state().ITest);
        const QImage first = plot->canvas();
        // The zero line is the middle grid row; x 150 is past the rise.
        QCOMPARE(plot->toPixel({150.0f, 0.0f}).y(), 103);
        QCOMPARE(first.pixelColor(150, 103), zeroRow);
        const int refRow = plot->toPixel({150.0f, h.state().ITest}).y();
        // The reference line reaches both edges of the plot, columns 0 and 436. At 2 A with a top
        // of 6 A its row is (6 - 2) x 205 / 12 = 68.
        QCOMPARE(first.pixelColor(300, refRow), kReference);
        QCOMPARE(first.pixelColor(0, refRow), kReference);
        QCOMPARE(first.pixelColor(436, refRow), kReference);
        // The curve is drawn one pixel wide on the first tick, two after.
        const int thin = countColour(first, kCurve);
        QCOMPARE(thin > 0, curveShows);
        plot->redraw(h.state().ITest);
        const int thick = countColour(plot->canvas(), kCurve);
        // Twice the width need not give twice the pixels, since lines cover part of the curve, so
        // half as many again is enough. The second condition is for 0 A, where thin is 0 and the
        // first would pass with a single pixel.
        QVERIFY2(thick > thin * 3 / 2 && thick > 0, qPrintable(QStringLiteral("%1 vs %2").arg(thick).arg(thin)));
        QCOMPARE(countColour(plot->canvas(), kSelection), 0);
    }

    void tickFollowsTestCurrentAndMinimise()
    {
        CurrentTuningFixture h;
        h.openClean();
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("2"));
        h.start();
        StepPlot *plot = h.plot();
        plot->redraw(h.state().ITest);
        // Taken before the current changes. At 2 A the top is 6 A, which puts 2 A in row 68 and 1
        // A in row 85.
        const int rowAt2 = plot->toPixel({0.0f, 2.0f}).y();

        // A new I-test moves the reference line at the next tick; the scale stays.
        h.enter(2, QStringLiteral("1"));
        h.form->showMinimized();
        plot->redraw(h.state().ITest);
        // The current is already 1 A here, so a redraw would have moved the line away from this
        // row.
        QCOMPARE(plot->canvas().pixelColor(300, rowAt2), kReference); // minimised: nothing redrawn
        h.form->showNormal();
        plot->redraw(h.state().ITest);
        const int rowAt1 = plot->toPixel({0.0f, 1.0f}).y();
        QVERIFY(rowAt1 > rowAt2);
        QCOMPARE(plot->canvas().pixelColor(300, rowAt1), kReference);
        QVERIFY(plot->canvas().pixelColor(300, rowAt2) != kReference);
        // The top stays at 3 x 2 A = 6 A although the current is now 1 A: the scale belongs to the
        // capture and changes with the next Start.
        QCOMPARE(plot->view(0).top, 6.0f);

        // While the left button drags, the dotted selection is drawn.
        QTest::mousePress(plot, Qt::LeftButton, {}, QPoint(100, 40));
        QTest::mouseMove(plot, QPoint(300, 120));
        plot->redraw(h.state().ITest);
        QVERIFY(countColour(plot->canvas(), kSelection) > 100);
        QTest::mouseRelease(plot, Qt::LeftButton, {}, QPoint(300, 120));
    }

    void zoom_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("views"); // levels 1 .. ViewLevel
        QTest::addColumn<bool>("dragging");
        // Full view at I-test 2: x = px x 199/436, y = 6 - py x 12/205.
        const QString zoomIn = QStringLiteral("d 100,41 300,123");
        // The drag's corners: x 100 and 300 are samples 45.6 and 136.9, y 41 and 123 are 3.6 A and
        // -1.2 A. That gives left 46, width 91.3 and so 91, top 3.6 and height -4.8.
        const QString level1 = QStringLiteral("46/91/3.600/-4.800");
        QTest::newRow("drag zooms in") << zoomIn << QStringList{level1} << true;
        QTest::newRow("move with no button ends the drag") << zoomIn + ";m 5,5" << QStringList{level1} << false;
        // 100 to 110 pixels is sample 45.6 to 50.2, or 4.6 samples.
        QTest::newRow("narrower than 5 samples is a click") << "d 100,41 110,123" << QStringList() << true;
        QTest::newRow("flatter than 0.005 A is a click") << "d 100,41 300,41" << QStringList() << true;
        QTest::newRow("click at the full view does nothing") << "c 200,100" << QStringList() << false;
        // A click leaves Dragging as the drag before it left it.
        QTest::newRow("left click steps back") << zoomIn + ";t;c 200,100" << QStringList() << true;
        QTest::newRow("narrow drag steps back") << zoomIn + ";t;d 100,41 103,123" << QStringList() << true;
        // Pixels now map through level 1: 46 + 109 x 91 / 436 = 68.75 and 46 + 327 x 91 / 436 =
        // 114.25. The left edge becomes 69 and the width 45.5 becomes 46, so left and width are
        // rounded independently.
        QTest::newRow("second zoom inside the first")
            << zoomIn + ";t;d 109,51 327,154" << QStringList{level1, "69/46/2.406/-2.412"} << true;
        QTest::newRow("right click: full view from level 2")
            << zoomIn + ";t;d 109,51 327,154;t;r" << QStringList() << true;
        QTest::newRow("release outside: clamped to the view")
            << "d 100,41 600,400" << QStringList{"46/153/3.600/-9.600"} << true;
        QTest::newRow("release past the top-left corner")
            << "d 300,123 -40,-40" << QStringList{"0/137/6.000/-7.200"} << true;
        // Pixel 218 is sample 99.5, so left and width would both round to 100 and end at 200. The
        // width gives way and becomes 99.
        QTest::newRow("never past the last sample: 99.5 to 199")
            << "d 218,41 500,123" << QStringList{"100/99/3.600/-4.800"} << true;
        QTest::newRow("99.5 down to 0 keeps its width")
            << "d 218,41 -9,123" << QStringList{"0/100/3.600/-4.800"} << true;
        // No tick lies between the drags. The second one starts at 1,0, which still maps through
        // the full view to sample 0.46 and 6 A, but it ends at the edge of level 1, sample 137 and
        // -1.2 A.
        QTest::newRow("the view changes only at the tick")
            << zoomIn + ";d 1,0 436,205" << QStringList{level1, "0/137/6.000/-7.200"} << true;

        // A drag over almost the whole plot: 1 pixel is 0.46 samples, which rounds to left 0 and
        // width 199. It adds a level with the same view, so depth can be tested without shrinking
        // the range.
        const QString same = QStringLiteral("d 1,0 436,205;t");
        const QString full = QStringLiteral("0/199/6.000/-12.000");
        QStringList to15;
        QStringList fifteen;
        for (int i = 0; i < 15; ++i) {
            to15 << same;
            fifteen << full;
        }
        QTest::newRow("15 levels deep") << to15.join(';') << fifteen << true;
        // Level 15 is the deepest. A drag that would zoom in elsewhere is treated there like a
        // click and leaves 14 levels.
        QTest::newRow("at level 15 a drag steps back") << to15.join(';') + ";" + zoomIn << fifteen.mid(0, 14) << true;
        QTest::newRow("right click from level 15") << to15.join(';') + ";r" << QStringList() << true;
    }
    void zoom()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, views);
        QFETCH(bool, dragging);
        CurrentTuningFixture h;
        h.openClean();
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("2"));
        h.start();
        StepPlot *plot = h.plot();
        play(plot, script, h.state().ITest);
        QCOMPARE(plot->viewLevel(), views.size());
        QStringList actual;
        for (int level = 1; level <= plot->viewLevel(); ++level)
            actual << describe(plot->view(level));
        QCOMPARE(actual, views);
        // Level 0 is the full view of the capture and must come through the zooming unchanged.
        QCOMPARE(describe(plot->view(0)), QStringLiteral("0/199/6.000/-12.000"));
        QCOMPARE(plot->dragging(), dragging);
        for (int level = 0; level <= plot->viewLevel(); ++level) {
            const StepPlot::View v = plot->view(level);
            // The rule that keeps drawing within the samples: no view begins before sample 0 or
            // ends after 199, and none is empty.
            QVERIFY(v.left >= 0 && v.left + v.width <= 199 && v.width > 0);
        }
        // Whatever the view, a tick draws it without reaching past the samples.
        plot->redraw(h.state().ITest);
        // A new capture always starts at the full view.
        h.start();
        QCOMPARE(plot->viewLevel(), 0);
    }

    void zoomedCurveFillsThePlot()
    {
        CurrentTuningFixture h;
        h.openClean();
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("2"));
        h.start();
        StepPlot *plot = h.plot();
        // Zoom onto the settled tail around 2 A: the curve crosses the whole width.
        play(plot, QStringLiteral("d 250,52 436,80;t;t"), 2.0f);
        QCOMPARE(plot->viewLevel(), 1);
        const QImage img = plot->canvas();
        // One column near either edge and one in the middle. A curve clipped too early or begun
        // too late would miss the outer ones.
        for (int x : {3, 200, 433}) {
            bool found = false;
            for (int y = 0; y < img.height() && !found; ++y)
                found = img.pixelColor(x, y) == kCurve;
            QVERIFY2(found, qPrintable(QStringLiteral("no curve in column %1").arg(x)));
        }
    }

    void mouseBeforeFirstCapture()
    {
        CurrentTuningFixture h;
        h.openClean();
        StepPlot *plot = h.plot();
        // No scale yet: the mouse may move the state machine, nothing is drawn...
        play(plot, QStringLiteral("d 10,10 200,100"), 0);
        QCOMPARE(countColour(plot->canvas(), kCurve), 0);
        // The canvas is the 437 x 206 plot area without the bitmap's white margin, so the
        // background is cropped before comparing.
        QCOMPARE(plot->canvas(), StepPlot::background().copy(0, 0, 437, 206));
        // ...and the first Start resets it.
        h.fill(QStringLiteral("600"), QStringLiteral("180"), QStringLiteral("2"));
        h.start();
        QCOMPARE(plot->viewLevel(), 0);
        QCOMPARE(describe(plot->view(0)), QStringLiteral("0/199/6.000/-12.000"));
    }
};

QTEST_MAIN(TstStepCapture)
#include "tst_stepcapture.moc"
