/*
 * Drives the fault window against a simulated drive, a hand-run clock and a scripted message box,
 * and checks its lamps, fault list, blinking, clear commands and closing. Each window test but the
 * layout one presets the drive's records, opens the window through the task rule, then fires the
 * timer's signal or clicks a button and compares the frames the drive received with what the
 * window shows. Events meant to arrive in the middle of a wait are queued beforehand, so that the
 * window's own waiting delivers them. Many outcomes hang on a guard: until a blink pass has ended
 * or one close has been turned away, the window refuses to close.
 */
#include "TestRig.h"

#include "faults/ErrCheckWindow.h"
#include "faults/Shapes.h"
#include "link/Registers.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace
{
// The link texts end in the full-width exclamation mark, not the ASCII one. The tests compare
// whole strings, so retyping either with a plain "!" makes them fail.
const QString kLinkLost = QStringLiteral("Please check connection and restart！");
const QString kComError = QStringLiteral("Com Error！");
const QString kConfirmClearAll = QStringLiteral("Clear All erases the fault history the drive keeps. Erase it?");

// Literals hold the frame without its check bytes; withCrc supplies those, so expected frames can
// be compared whole with what the drive logged.
QByteArray frame(const char *hex)
{
    return SimDrive::withCrc(QByteArray::fromHex(hex));
}
const QByteArray kReadRecords = frame("01030010000A");
// The value doubles as the button index in the tests: Command1_0 must send 0 and Command1_1 must
// send 1. Any value other than 0 gives the second frame.
QByteArray clearFrame(int value)
{
    return frame(value == 0 ? "010600100000" : "010600100001");
}

// Lamps that a set of records paints red: bits 0..4 and 6 of each low byte.
QList<int> redFor(const QList<int> &records)
{
    // Lamps are numbered record by record, sixteen to a record: bit 1 of record 5 is lamp 16 * 5 +
    // 1 = 81. Bits 5 and 7 and the high byte are skipped, so 0xFFA0 yields no lamp at all.
    QList<int> red;
    for (int k = 0; k < records.size(); ++k)
        for (int bit : {0, 1, 2, 3, 4, 6})
            if (records[k] & (1 << bit))
                red << 16 * k + bit;
    // Ascending order is what redLamps() produces, and the two lists are compared element by
    // element.
    std::sort(red.begin(), red.end());
    return red;
}

// Records the lamps going dark (hidden) and lit again, with the clock reading.
class LampWatch : public QObject
{
public:
    // One switch of one lamp; a full blink leaves two of these in a row, dark first and then lit,
    // with the same lamp number.
    struct Change {
        int lamp;
        bool dark;
        double at;
    };

    explicit LampWatch(ManualClock &clock) : clock_(clock) {}

    // Returns false throughout, so the lamp still handles its own event. The cast is unchecked:
    // install this filter on widgets only, and only on ones named like the lamps.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto *w = static_cast<QWidget *>(watched);
        // A lamp's own hide, not the window's closing hiding everything.
        const bool dark = event->type() == QEvent::Hide && w->isHidden();
        if (dark || event->type() == QEvent::Show) {
            // "Shape1_" is seven characters long, so mid(7) leaves the number: "Shape1_19" gives
            // 19.
            changes.append({w->objectName().mid(7).toInt(), dark, clock_.nowMs()});
            // The callback runs inside the hide or show itself, before the lamp's code continues,
            // so work meant for the following wait has to be queued. Its argument refers into the
            // changes list and holds only until the next append.
            if (onChange)
                onChange(changes.last());
        }
        return false;
    }

    // Lists lamps in the order they went dark, with repeats kept, so a lamp blinked twice in a
    // pass shows up as a mismatch.
    QList<int> darkened() const
    {
        QList<int> out;
        for (const Change &c : changes)
            if (c.dark)
                out << c.lamp;
        return out;
    }

    QList<Change> changes;
    std::function<void(const Change &)> onChange;

private:
    ManualClock &clock_;
};

// An Err Check window opened by the task-window rule on a simulated drive.
struct ErrCheckFixture {
    // Declared first because the watch below takes a reference to this rig's clock; members are
    // built in order of declaration and destroyed in reverse.
    TestRig rig;
    // Turns null when the window deletes itself, which lets the destructor and isClosed() cope
    // with a window that is already gone.
    QPointer<ErrCheckWindow> w;
    LampWatch watch{rig.clock};
    std::function<void(ErrCheckWindow *)> onCreate; // runs before the window loads

    // The body runs before the members are destroyed, so the window goes while the rig it was
    // built on still exists. Deleting a null pointer is harmless if it has gone already.
    ~ErrCheckFixture() { delete w.data(); }

    void open(const QList<int> &records = {})
    {
        // Records are set before the window exists because it reads them while opening. value(k)
        // gives 0 past the end of the list, so {0x09} means record 0 holds 0x09 and the rest are
        // clear.
        for (int k = 0; k < Reg::FaultRecordCount; ++k)
            rig.drive.setFaultRecord(k, quint16(records.value(k)));
        rig.openPort();
        rig.tasks.setFactory(TaskKind::ErrCheck, [this] {
            auto *f = new ErrCheckWindow(rig.ctx);
            // The member w is still null at this point, as it is assigned only after the task has
            // opened; a hook must use the pointer it is given.
            if (onCreate)
                onCreate(f);
            return f;
        });
        rig.tasks.open(TaskKind::ErrCheck);
        w = qobject_cast<ErrCheckWindow *>(rig.tasks.current());
        QVERIFY(w);
        // Watching starts only now, so the lamps being shown at opening do not count as changes.
        for (int i = 0; i < 160; ++i)
            lamp(i)->installEventFilter(&watch);
    }

    CircleShape *lamp(int i) const { return w->findChild<CircleShape *>(QStringLiteral("Shape1_%1").arg(i)); }
    QTimer *timer() const { return w->findChild<QTimer *>(QStringLiteral("Timer1")); }
    QPushButton *button(int i) const { return w->findChild<QPushButton *>(QStringLiteral("Command1_%1").arg(i)); }
    // Emits the timer's signal directly, without waiting for the interval. The call returns only
    // when the connected slot has finished, so a whole blink pass is over by the next line of a
    // test.
    void tick() { QVERIFY(QMetaObject::invokeMethod(timer(), "timeout")); }
    // Queued instead of direct: it is delivered when events are next processed, which during a
    // pass means inside the wait for a dark lamp.
    void postTick() { QMetaObject::invokeMethod(timer(), "timeout", Qt::QueuedConnection); }
    void postClose() { QMetaObject::invokeMethod(w, &QWidget::close, Qt::QueuedConnection); }

    QListWidget *faultList() const { return w->findChild<QListWidget *>(QStringLiteral("FaultList")); }
    QStringList listed() const
    {
        QStringList out;
        for (int i = 0; i < faultList()->count(); ++i)
            out << faultList()->item(i)->text();
        return out;
    }

    QList<int> redLamps() const
    {
        QList<int> red;
        for (int i = 0; i < 160; ++i)
            if (lamp(i)->fillColor() == ErrCheckWindow::Red)
                red << i;
            else if (lamp(i)->fillColor() != ErrCheckWindow::Green)
                red << -1 - i; // neither colour: shows up as a mismatch
        return red;
    }
    // Task state and widget must agree. This is not the plain opposite of isClosed(): if the
    // window is gone but the task is still marked open, both return false and either check fails.
    bool isOpen() const { return rig.tasks.taskOpen() && rig.tasks.winOpen(TaskKind::ErrCheck) && w && w->isVisible(); }
    bool isClosed() const
    {
        return !rig.tasks.taskOpen() && !rig.tasks.winOpen(TaskKind::ErrCheck) && (!w || !w->isVisible());
    }
    // Lets the window go, as the top-level event loop does.
    void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// Shared by the painting and blinking tests; painting ignores the second column. That column holds
// the lamps expected to go dark in one pass: only those of record 0, and only in rows on screen.
// With every bit set that is 0, 1 and 3, while rows 2, 4 and 6 are hidden and records 1 to 9 stay
// steady.
void addRecordRows()
{
    QTest::addColumn<QList<int>>("records");
    QTest::addColumn<QList<int>>("blinking");
    QTest::newRow("all zero") << QList<int>{} << QList<int>{};
    QTest::newRow("record 0 bits 0 and 3") << QList<int>{0x09} << QList<int>{0, 3};
    QTest::newRow("record 5 bit 1") << QList<int>{0, 0, 0, 0, 0, 0x02} << QList<int>{};
    QTest::newRow("high bytes only") << QList<int>(10, 0xFF00) << QList<int>{};
    QTest::newRow("record 0 bit 2, hidden row") << QList<int>{0x04} << QList<int>{};
    QTest::newRow("record 0 bits 4 and 6, hidden rows") << QList<int>{0x50} << QList<int>{};
    QTest::newRow("every bit in every record") << QList<int>(10, 0xFFFF) << QList<int>{0, 1, 3};
    // Bit 15 makes these words negative when read as signed 16-bit values, which must not disturb
    // the low bits: 0x8002 still lights lamp 1, and 0x8008 in record 9 lights lamp 16 * 9 + 3 =
    // 147.
    QTest::newRow("negative word, records 0 and 9")
        << QList<int>{0x8002, 0, 0, 0, 0, 0, 0, 0, 0, 0x8008} << QList<int>{1};
}
} // namespace

class TstErrCheck : public QObject
{
    Q_OBJECT
private slots:
    // Columns stand 32 pixels apart from x = 80: lamp 145 is in record 9, so x = 80 + 9 * 32 =
    // 368. Rows are not evenly spaced, and rows 2 and 3 share y = 56, with row 2 hidden. A lamp
    // below the 125-pixel client area still counts as not hidden, because the column stands for
    // the widget's own flag.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QString>("text");
        QTest::newRow("OverCurrent, record 0") << "Shape1_0" << QPoint(80, 8) << false << "";
        QTest::newRow("OverVoltage, record 9") << "Shape1_145" << QPoint(368, 32) << false << "";
        QTest::newRow("undervoltage, on PhaseErr") << "Shape1_2" << QPoint(80, 56) << true << "";
        QTest::newRow("PhaseErr, record 1") << "Shape1_19" << QPoint(112, 56) << false << "";
        QTest::newRow("encoder, on the column number") << "Shape1_4" << QPoint(80, 80) << true << "";
        QTest::newRow("row 5, below the client") << "Shape1_37" << QPoint(144, 232) << false << "";
        QTest::newRow("tracking error") << "Shape1_6" << QPoint(80, 128) << true << "";
        QTest::newRow("last lamp") << "Shape1_159" << QPoint(368, 448) << false << "";
        QTest::newRow("row label 0") << "Label1_0" << QPoint(6, 8) << false << "OverCurrent";
        QTest::newRow("row label 3") << "Label1_3" << QPoint(7, 56) << false << "PhaseErr";
        QTest::newRow("row label 2") << "Label1_2" << QPoint(8, 56) << true << "欠  压";
        QTest::newRow("row label 5") << "Label1_5" << QPoint(8, 128) << true << "跟踪误差";
        QTest::newRow("counter title") << "Label2_10" << QPoint(8, 80) << false << "ErrCounter:";
        QTest::newRow("column 9") << "Label2_9" << QPoint(368, 80) << false << "9";
        QTest::newRow("last column line") << "Line1_8" << QPoint(360, 8) << false << "";
        QTest::newRow("top row line") << "Line2_4" << QPoint(72, 28) << false << "";
        QTest::newRow("hidden line") << "Line2_0" << QPoint(72, 124) << true << "";
        QTest::newRow("clear current") << "Command1_0" << QPoint(56, 101) << false << "Clear Current Error";
        QTest::newRow("clear all") << "Command1_1" << QPoint(240, 101) << false << "Clear All";
        QTest::newRow("fault list title") << "FaultListTitle" << QPoint(399, 8) << false << "Faults by record:";
        QTest::newRow("fault list, right of the lamps") << "FaultList" << QPoint(399, 28) << false << "";
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, place);
        QFETCH(bool, hidden);
        QFETCH(QString, text);
        // The window is built directly and never shown, so this covers its state before any
        // reading.
        TestRig rig;
        ErrCheckWindow w(rig.ctx);
        QCOMPARE(w.windowTitle(), QStringLiteral("Err Check"));
        // The lamps' 395 x 125, and the fault list to their right.
        QCOMPARE(w.size(), QSize(591, 125));
        QCOMPARE(w.findChildren<CircleShape *>().size(), 160);
        auto *c = w.findChild<QWidget *>(name);
        QVERIFY(c);
        QCOMPARE(c->pos(), place);
        // isHidden() reports only an explicit hide. isVisible() would be false for every child
        // here, since the window itself has not been shown.
        QCOMPARE(c->isHidden(), hidden);
        if (auto *label = qobject_cast<QLabel *>(c))
            QCOMPARE(label->text(), text);
        if (auto *button = qobject_cast<QPushButton *>(c))
            QCOMPARE(button->text(), text);
        if (auto *lamp = qobject_cast<CircleShape *>(c)) {
            QCOMPARE(lamp->size(), QSize(17, 17));
            QCOMPARE(lamp->fillColor(), ErrCheckWindow::Green);
        }
        // The timer must stay idle after construction; it is started by a successful opening read,
        // as the painting and link-down tests show.
        auto *timer = w.findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer && !timer->isActive());
    }

    void painting_data() { addRecordRows(); }
    void painting()
    {
        QFETCH(QList<int>, records);
        ErrCheckFixture f;
        f.open(records);
        // Opening costs exactly one exchange, which fetches all ten records together.
        QCOMPARE(f.rig.drive.requests(), QList<QByteArray>{kReadRecords});
        QCOMPARE(f.redLamps(), redFor(records));
        QVERIFY(f.rig.prompter.boxes.isEmpty());
        QVERIFY(f.timer()->isActive());
        QCOMPARE(f.timer()->interval(), 200);

        // Mask mode: on screen a lamp is its colour ANDed with what lies
        // beneath (here the window background); a hidden lamp adds nothing.
        const QImage shot = f.w->grab().toImage();
        const QRgb below = f.w->palette().color(QPalette::Window).rgb();
        for (int i = 0; i < 160; ++i) {
            const int row = i % 16;
            QCOMPARE(f.lamp(i)->isHidden(), row == 2 || row == 4 || row == 6);
            const QPoint centre = f.lamp(i)->geometry().center();
            // Rows below the bottom edge are not in the grabbed image, so their pixels cannot be
            // read; their colour is already covered by the redLamps() check.
            if (f.lamp(i)->isHidden() || centre.y() >= shot.height())
                continue;
            // The AND works channel by channel: 255 in the lamp over 239 in the background gives
            // 239, and 0 stays 0. The expected colour therefore follows the palette in use.
            const QRgb expected = f.lamp(i)->fillColor().rgb() & below;
            if (shot.pixel(centre) != expected)
                QFAIL(qPrintable(QStringLiteral("lamp %1 shows %2, not %3")
                                     .arg(i)
                                     .arg(QColor(shot.pixel(centre)).name(), QColor(expected).name())));
        }
    }

    // The list beside the lamps names every fault of every record, the kinds
    // whose lamp rows are hidden included.
    void faultListNamesEveryKind_data()
    {
        // Each faulty record has its own line, and the clean ones share a last line that is absent
        // when there are none. Three or more neighbours shrink to a range, as in "0-2, 4-8", while
        // a pair stays written out, as in "0, 1, 3-9".
        QTest::addColumn<QList<int>>("records");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("all zero") << QList<int>{} << QStringList{"No fault: 0-9"};
        QTest::newRow("0x06: under-voltage has no lamp on screen")
            << QList<int>{0x06} << QStringList{"0: OverVoltage, UnderVoltage", "No fault: 1-9"};
        QTest::newRow("encoder and tracking error, records 3 and 9")
            << QList<int>{0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x40}
            << QStringList{"3: Encoder", "9: TrackingError", "No fault: 0-2, 4-8"};
        QTest::newRow("every bit in every record") << QList<int>(10, 0xFFFF) << [] {
            QStringList all;
            for (int k = 0; k < 10; ++k)
                all << QStringLiteral("%1: OverCurrent, OverVoltage, UnderVoltage, PhaseErr, Encoder, "
                                      "TrackingError")
                           .arg(k);
            return all;
        }();
        QTest::newRow("bits 5 and 7 and the high byte are no fault")
            << QList<int>{0xFFA0, 0x09, 0, 0x02}
            << QStringList{"1: OverCurrent, PhaseErr", "3: OverVoltage", "No fault: 0, 2, 4-9"};
    }
    void faultListNamesEveryKind()
    {
        QFETCH(QList<int>, records);
        QFETCH(QStringList, lines);
        ErrCheckFixture f;
        f.open(records);
        QCOMPARE(f.listed(), lines);
        QCOMPARE(f.redLamps(), redFor(records)); // the grid paints as before
        QVERIFY(f.faultList()->isVisible());
    }

    // Every refresh renews the list; a failed read leaves it as it was, as it
    // leaves the lamps, so a drive that never answered is not shown free of faults.
    void faultListFollowsRefreshes()
    {
        ErrCheckFixture f;
        // 0x14 is bits 2 and 4, and 0x40 is bit 6: all kinds whose lamps are hidden, so the list
        // is the only place on screen that names them.
        f.open({0x14, 0, 0x40});
        QCOMPARE(f.listed(), (QStringList{"0: UnderVoltage, Encoder", "2: TrackingError", "No fault: 1, 3-9"}));
        f.tick();
        QTest::mouseClick(f.button(0), Qt::LeftButton); // the drive clears record 0
        QCOMPARE(f.listed(), (QStringList{"2: TrackingError", "No fault: 0, 1, 3-9"}));

        ErrCheckFixture down;
        // The fault has to be in place before open(), because the opening read is the one that
        // must fail.
        down.rig.drive.injectFault(SimFault::NoReply);
        down.open({0x04});
        QCOMPARE(down.rig.prompter.texts(), QStringList{kLinkLost});
        QCOMPARE(down.listed(), QStringList{"The records have not been read."});
    }

    void blinking_data() { addRecordRows(); }
    void blinking()
    {
        QFETCH(QList<int>, records);
        QFETCH(QList<int>, blinking);
        ErrCheckFixture f;
        f.open(records);
        const QList<int> red = f.redLamps();
        // Drops the opening read from the log, so the later check for an empty log covers the pass
        // alone.
        f.rig.drive.clearRequests();
        // A tick that falls due while the pass runs must not start another.
        f.watch.onChange = [&](const LampWatch::Change &c) {
            if (c.dark)
                f.postTick();
        };
        const double start = f.rig.clock.nowMs();
        f.tick();

        QCOMPARE(f.watch.darkened(), blinking);
        // Two changes for each lamp, taken as neighbouring pairs below: one lamp is lit again
        // before the next goes dark, so two are never dark together.
        QCOMPARE(f.watch.changes.size(), 2 * blinking.size());
        for (int n = 0; n < blinking.size(); ++n) {
            const LampWatch::Change &off = f.watch.changes[2 * n];
            const LampWatch::Change &on = f.watch.changes[2 * n + 1];
            QCOMPARE(on.lamp, off.lamp);
            QVERIFY(!on.dark);
            QVERIFY2(on.at - off.at >= 200 && on.at - off.at < 201, qPrintable(QString::number(on.at - off.at)));
        }
        // Bounds the pass as a whole. Three blinking lamps take at least 600 ms and must stay
        // under 601, which leaves no room for a pause between lamps; with none to blink the pass
        // must take under 1 ms.
        QVERIFY(f.rig.clock.nowMs() - start < 200.0 * blinking.size() + 1);
        // The pass leaves every lamp as it found it and does not talk to the drive.
        QCOMPARE(f.redLamps(), red);
        for (int i = 0; i < 160; ++i)
            QCOMPARE(f.lamp(i)->isHidden(), i % 16 == 2 || i % 16 == 4 || i % 16 == 6);
        QVERIFY(f.rig.drive.requests().isEmpty());
        QVERIFY(f.isOpen());
        // The guard is clear after a pass: a close now closes.
        QVERIFY(f.w->close());
        QVERIFY(f.isClosed());
    }

    void closeDuringDarkPhaseWaitsForTheLamp()
    {
        ErrCheckFixture f;
        f.open({0x09});
        bool openWhenLit = false;
        f.watch.onChange = [&](const LampWatch::Change &c) {
            if (c.dark)
                f.postClose(); // arrives during the 200 ms wait
            else
                openWhenLit = f.isOpen();
        };
        f.tick();
        QCOMPARE(f.watch.darkened(), QList<int>{0}); // PhaseErr never went dark
        // The lamp came back while the window was still open, so the close was carried out after
        // the wait and not in the middle of it.
        QVERIFY(openWhenLit);
        QVERIFY(f.isClosed());
        // Lamps must be checked before flushDeletes(), after which the window and its children no
        // longer exist.
        QVERIFY(!f.lamp(0)->isHidden());
        QVERIFY(!f.timer()->isActive());
        f.flushDeletes();
        QVERIFY(!f.w);
    }

    void closeBeforeFirstPass_data()
    {
        // The guard is set from the start, and the first refused close clears it. Wherever that
        // first attempt comes, the next one succeeds.
        QTest::addColumn<bool>("duringRead");
        QTest::newRow("during the opening read") << true;
        QTest::newRow("before the first tick") << false;
    }
    void closeBeforeFirstPass()
    {
        QFETCH(bool, duringRead);
        ErrCheckFixture f;
        bool heldDuringRead = false;
        if (duringRead) {
            f.onCreate = [&](ErrCheckWindow *w) {
                // A zero timer fires as soon as events are processed, which here is while the
                // opening read waits for its reply. The recorded hold on the link proves that the
                // close did come during the read.
                QTimer::singleShot(0, w, [&, w] {
                    heldDuringRead = f.rig.link.isHeld();
                    QVERIFY(!w->close());
                });
            };
        }
        f.open({0x01});
        QCOMPARE(heldDuringRead, duringRead);
        QVERIFY(f.isOpen());
        if (!duringRead) {
            QVERIFY(!f.w->close());
            QVERIFY(f.isOpen());
        }
        QVERIFY(f.w->close());
        QVERIFY(f.isClosed());
        QVERIFY(!f.timer()->isActive());
        QCOMPARE(f.redLamps(), QList<int>{0});
    }

    void linkDownAtOpening()
    {
        ErrCheckFixture f;
        f.rig.drive.injectFault(SimFault::NoReply);
        f.open({0x09, 0, 0, 0, 0, 0x02});
        // With no reply the same request goes out five times before the window gives up, and the
        // user gets a single box for all five.
        QCOMPARE(f.rig.drive.requests(), QList<QByteArray>(5, kReadRecords));
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].text, kLinkLost);
        QCOMPARE(f.rig.prompter.boxes[0].title, kComError);
        QCOMPARE(f.rig.prompter.boxes[0].buttons, MsgButtons::Ok);
        // The drive does hold faults, but none were read, so the lamps keep their initial green.
        QCOMPARE(f.redLamps(), QList<int>{});
        QVERIFY(!f.timer()->isActive());
        // A failed opening leaves the guard set as well: the first close is refused and the second
        // goes through, without another box.
        QVERIFY(!f.w->close());
        QVERIFY(f.isOpen());
        QVERIFY(f.w->close());
        QVERIFY(f.isClosed());
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
    }

    void clearCommands_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("recurs");
        QTest::addColumn<QList<int>>("after");
        const QList<int> before{0x09, 0, 0, 0, 0, 0x02};
        QTest::newRow("Clear All") << 1 << false << QList<int>{};
        // Clear Current Error empties record 0 only, so bit 1 of record 5 stays red as lamp 81.
        QTest::newRow("Clear Current Error") << 0 << false << QList<int>{16 * 5 + 1};
        QTest::newRow("Clear All, over-current comes back at once") << 1 << true << QList<int>{0};
    }
    void clearCommands()
    {
        QFETCH(int, index);
        QFETCH(bool, recurs);
        QFETCH(QList<int>, after);
        ErrCheckFixture f;
        f.open({0x09, 0, 0, 0, 0, 0x02});
        if (recurs) {
            // Puts the fault back as soon as the clear is written, ahead of the re-read. Lamp 0
            // must then be red, which shows that the lamps follow the new read and are not simply
            // turned green after a clear.
            QObject::connect(&f.rig.drive, &SimDrive::registerWritten, &f.rig.drive, [&](quint16 reg, quint16) {
                if (reg == Reg::FaultClear)
                    f.rig.drive.setFaultRecord(0, 0x01);
            });
        }
        f.tick();
        f.rig.drive.clearRequests();
        QTest::mouseClick(f.button(index), Qt::LeftButton);
        // The order matters: the clear goes first and the read second, so that the display shows
        // the state after the clear.
        QCOMPARE(f.rig.drive.requests(), (QList<QByteArray>{clearFrame(index), kReadRecords}));
        QCOMPARE(f.redLamps(), after);
        // Clear All asked first (answered Yes); Clear Current Error asks nothing.
        QCOMPARE(f.rig.prompter.texts(), index == 1 ? QStringList{kConfirmClearAll} : QStringList{});
        QVERIFY(f.timer()->isActive());
        QVERIFY(f.button(0)->isEnabled() && f.button(1)->isEnabled());
        QVERIFY(!f.rig.link.isHeld());
        QVERIFY(f.isOpen());
    }

    // Clear All erases the drive's fault history: a Yes/No question first;
    // No, or a close asked for while the question is up, sends nothing.
    void clearAllAsksFirst_data()
    {
        QTest::addColumn<MsgResult>("answer");
        QTest::addColumn<bool>("closeMeanwhile");
        QTest::newRow("No") << MsgResult::No << false;
        QTest::newRow("Yes, but the window was closed meanwhile") << MsgResult::Yes << true;
    }
    void clearAllAsksFirst()
    {
        QFETCH(MsgResult, answer);
        QFETCH(bool, closeMeanwhile);
        ErrCheckFixture f;
        f.open({0x09});
        // A finished pass clears the guard. Without it the close asked for during the question
        // would be turned away for good instead of being put off until the question is answered.
        f.tick();
        f.rig.drive.clearRequests();
        f.rig.prompter.answers = {answer};
        bool buttonsOffMeanwhile = false;
        // Runs while the question is up, the only moment at which the disabled buttons and the
        // deferred close can be seen.
        f.rig.prompter.onShow = [&](const ScriptedPrompter::Box &) {
            buttonsOffMeanwhile = !f.button(0)->isEnabled() && !f.button(1)->isEnabled();
            if (closeMeanwhile)
                QVERIFY(!f.w->close()); // put off while the question is up
        };
        QTest::mouseClick(f.button(1), Qt::LeftButton);
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        const ScriptedPrompter::Box q = f.rig.prompter.boxes[0];
        QCOMPARE(q.text, kConfirmClearAll);
        QCOMPARE(q.title, QStringLiteral("Clear All"));
        QCOMPARE(q.buttons, MsgButtons::YesNo);
        QCOMPARE(q.icon, MsgIcon::Question);
        QVERIFY(buttonsOffMeanwhile);
        // Nothing may reach the drive in either row: a pending close overrides even a Yes.
        QVERIFY(f.rig.drive.requests().isEmpty());
        QCOMPARE(f.rig.drive.faultRecord(0), quint16(0x09));
        if (closeMeanwhile) {
            QVERIFY(f.isClosed());
        } else {
            QVERIFY(f.isOpen());
            QCOMPARE(f.redLamps(), (QList<int>{0, 3}));
            QVERIFY(f.button(1)->isEnabled());
        }
    }

    void clearFailure_data()
    {
        QTest::addColumn<bool>("afterPass");
        QTest::newRow("after a blink pass: the window closes") << true;
        QTest::newRow("before the first pass: the close is turned away") << false;
    }
    void clearFailure()
    {
        QFETCH(bool, afterPass);
        ErrCheckFixture f;
        f.open({0x02});
        if (afterPass)
            f.tick();
        f.rig.drive.clearRequests();
        f.rig.drive.injectFault(SimFault::NoReply);
        f.button(1)->click();
        // Five attempts at the clear and no read after them: once the command has failed, the
        // records are not fetched again.
        QCOMPARE(f.rig.drive.requests(), QList<QByteArray>(5, clearFrame(1)));
        QCOMPARE(f.rig.prompter.texts(), (QStringList{kConfirmClearAll, kLinkLost}));
        QCOMPARE(f.rig.prompter.boxes[1].title, kComError);
        QVERIFY(!f.timer()->isActive());
        // The window can still be examined after closing because its deletion is deferred. The
        // lamp stays red, since the drive never confirmed the clear.
        QCOMPARE(f.redLamps(), QList<int>{1});
        if (afterPass) {
            QVERIFY(f.isClosed());
        } else {
            QVERIFY(f.isOpen());
            // The window's own attempt to close after the failure was the one refused, and it used
            // up the guard, so this one works.
            QVERIFY(f.w->close());
            QVERIFY(f.isClosed());
        }
    }

    // A click while an exchange runs, the window's own or anyone's, starts nothing.
    void clickDuringExchangeIsDropped_data()
    {
        QTest::addColumn<QString>("during");
        QTest::newRow("during the opening read") << "read";
        QTest::newRow("during a clear command") << "clear";
        QTest::newRow("during a transaction outside any hold") << "probe";
    }
    void clickDuringExchangeIsDropped()
    {
        QFETCH(QString, during);
        ErrCheckFixture f;
        // Takes the window as an argument because the hook in open() runs before the fixture's
        // pointer is set. The button is the timer's context, so the click is dropped if the button
        // is destroyed first.
        const auto postClick = [](ErrCheckWindow *w, int index) {
            auto *b = w->findChild<QPushButton *>(QStringLiteral("Command1_%1").arg(index));
            QTimer::singleShot(0, b, [b] { QTest::mouseClick(b, Qt::LeftButton); });
        };
        if (during == QLatin1String("read"))
            f.onCreate = [&](ErrCheckWindow *w) { postClick(w, 1); };
        f.open({0x09});
        QList<QByteArray> expected{kReadRecords};
        if (during == QLatin1String("clear")) {
            f.rig.drive.clearRequests();
            // The click on Clear All is queued first and then falls due while Clear Current Error
            // is waiting on the line.
            postClick(f.w, 1);
            f.button(0)->click();
            expected = {clearFrame(0), kReadRecords};
        } else if (during == QLatin1String("probe")) {
            // A one-register read such as the connection probe makes, with
            // no hold: the click comes while it waits for the reply.
            f.tick();
            f.rig.drive.clearRequests();
            postClick(f.w, 1);
            // The exchange is made by hand, step by step; the queued click arrives in DelayMs,
            // between the request and the reply.
            f.rig.link.SendRequest(1, 3, 0, 1);
            f.rig.link.DelayMs(f.rig.link.ReplyWait());
            f.rig.link.ReceiveReply(1, 3);
            QCOMPARE(f.rig.link.ErrCount(), quint8(0));
            expected = {frame("010300000001")};
        }
        QCOMPARE(f.rig.drive.requests(), expected);
        QCOMPARE(f.rig.link.refusedCount(), 0);
        // An empty list also shows that the dropped Clear All click never got as far as its
        // question.
        QVERIFY(f.rig.prompter.boxes.isEmpty());
        QVERIFY(f.isOpen());
        QCOMPARE(f.redLamps(), during == QLatin1String("clear") ? QList<int>{} : (QList<int>{0, 3}));
        QVERIFY(f.button(0)->isEnabled() && f.button(1)->isEnabled());
        // Nothing is left queued that could run later.
        QCoreApplication::processEvents();
        QCOMPARE(f.rig.drive.requests(), expected);
    }

    void closeDuringClearCommand_data()
    {
        QTest::addColumn<bool>("afterPass");
        QTest::newRow("guard clear: closes once the command is done") << true;
        QTest::newRow("guard set: turned away") << false;
    }
    void closeDuringClearCommand()
    {
        QFETCH(bool, afterPass);
        ErrCheckFixture f;
        f.open({0x09});
        if (afterPass)
            f.tick();
        f.rig.drive.clearRequests();
        bool closedOnTheLine = false;
        QObject::connect(&f.rig.drive, &SimDrive::registerWritten, f.w, [&] {
            f.postClose();
            // Queued behind the close, so it looks at the window just after the close request was
            // delivered, with the command still on the line.
            QTimer::singleShot(0, f.w, [&] { closedOnTheLine = f.isClosed(); });
        });
        f.button(1)->click();
        QVERIFY(!closedOnTheLine);
        QCOMPARE(f.rig.drive.faultRecord(0), quint16(0));
        if (afterPass) {
            // With a close pending the re-read is left out, but the clear itself is completed: the
            // drive's record is already 0.
            QCOMPARE(f.rig.drive.requests(), QList<QByteArray>{clearFrame(1)});
            QVERIFY(f.isClosed());
            QVERIFY(!f.timer()->isActive());
            QVERIFY(!f.rig.link.isHeld());
        } else {
            QCOMPARE(f.rig.drive.requests(), (QList<QByteArray>{clearFrame(1), kReadRecords}));
            QVERIFY(f.isOpen());
            QCOMPARE(f.redLamps(), QList<int>{});
        }
    }

    // A clear clicked while a lamp is dark runs to its end before the pass goes on.
    void clearDuringBlinkWait_data()
    {
        // Three lamps start red: 0 and 3 from record 0, and 16 from record 1. The click comes
        // while lamp 0 is dark, so the clear and its re-read both fit inside that lamp's wait.
        QTest::addColumn<bool>("alsoClose");
        QTest::newRow("clear") << false;
        QTest::newRow("clear, then a close on the line") << true;
    }
    void clearDuringBlinkWait()
    {
        QFETCH(bool, alsoClose);
        ErrCheckFixture f;
        f.open({0x09, 0x01});
        f.rig.drive.clearRequests();
        f.watch.onChange = [&](const LampWatch::Change &c) {
            if (c.dark)
                QTimer::singleShot(0, f.button(1), [&] { f.button(1)->click(); });
        };
        if (alsoClose)
            QObject::connect(&f.rig.drive, &SimDrive::registerWritten, f.w, [&] { f.postClose(); });
        f.tick();
        // The same two frames are expected with a close pending. Unlike a clear outside a pass,
        // the records are read again here, and the window closes only afterwards.
        QCOMPARE(f.rig.drive.requests(), (QList<QByteArray>{clearFrame(1), kReadRecords}));
        QCOMPARE(f.rig.link.refusedCount(), 0);
        QCOMPARE(f.watch.darkened(), QList<int>{0}); // PhaseErr was green by its turn
        QCOMPARE(f.redLamps(), QList<int>{});
        // The re-read repaints lamp 0 while it is dark, yet the pass must still show it again, now
        // in green.
        QVERIFY(!f.lamp(0)->isHidden());
        if (alsoClose) {
            QVERIFY(f.isClosed());
        } else {
            QVERIFY(f.isOpen());
            QVERIFY(f.timer()->isActive());
            QVERIFY(f.w->close()); // the pass ended and cleared the guard
        }
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included here, below the
// class definition it refers to.
QTEST_MAIN(TstErrCheck)
#include "tst_errcheck.moc"
