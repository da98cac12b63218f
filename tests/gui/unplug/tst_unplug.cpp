#include "MainWindowFixture.h"

#include "config/SystemConfigWindow.h"
#include "faults/ErrCheckWindow.h"
#include "link/Registers.h"
#include "params/ParametersWindow.h"
#include "shell/DeviceWatch.h"
#include "params/WritePreview.h"
#include "tuning/CurrentTuningWindow.h"

#include <QSlider>
#include <QTimer>
#include <QToolBar>

// The drive's USB adapter pulled out at every request of every sequence the
// program runs: the whole program around a simulated drive that vanishes
// when its k-th request arrives. Each row checks that the sequence ends in
// bounded time with the port closed, that the window says so once and ends
// in the state its failure rules give, and that the program then carries on:
// the same command answers cleanly, and the drive plugged in again works.

namespace
{
// Message boxes as "title | text", so a mismatch reads plainly.
QString box(const QString &title, const QString &text)
{
    return title + QStringLiteral(" | ") + text;
}
const QString kLinkLost = box(QStringLiteral("Com Error！"), QStringLiteral("Please check connection and restart！"));
const QString kCable =
    box(QStringLiteral("Com Err！"), QStringLiteral("Please check if the communication cable or the drive is ok！"));
const QString kNotFound =
    box(QStringLiteral("Com Err!"), QStringLiteral("Com Not found! Please confirm connection and reconnect!"));
// The device gone while Com Config's probe waits for the drive.
const QString kNotFoundLost =
    kNotFound + QStringLiteral("\nsim:drive went away while it was being opened: is the adapter unplugged? Plug it "
                               "in, then open the port again.");
// Said once when the open port's device goes away.
const QString kLost = box(QStringLiteral("Com Err!"),
                          QStringLiteral("The serial device of COM1 (sim:drive) went away, and the port is closed.\n"
                                         "When it is back, Com Config offers to open it again."));
const QString kConfigureCom = box(QStringLiteral("Com Error！"), QStringLiteral("Please configure COM first!"));
const QString kAutoNotice =
    box(QStringLiteral("prompt"), QStringLiteral("Current loop testing interface will be closed!"));
const QString kPulserQuestion = box(QStringLiteral("Tips!"), QStringLiteral("Close the InternerPulser?"));
const QString kSaveNotice =
    box(QStringLiteral("Prompt"), QStringLiteral("Please read RAM before saving configuration to a file.！"));
const QString kStoreQuestion =
    box(QStringLiteral("Prompt"),
        QStringLiteral("Please confirm whether the parameters for the driver existing parameters！"));
const QString kClearAllQuestion =
    box(QStringLiteral("Clear All"), QStringLiteral("Clear All erases the fault history the drive keeps. Erase it?"));
const QString kPasswordQuestion = box(QStringLiteral("Prompt"), QStringLiteral("Confirm to modify user password！"));

const QString kAdminPassword = QStringLiteral("8888"); // the simulated drive's factory value

// The longest sequence takes under three seconds of the drive's time; a
// sequence that waits on without end is stopped by the clock's watchdog.
constexpr double kSequenceBoundMs = 30000;
constexpr double kWatchdogMs = 600000;

// The preview of Write RAM and Reset Driver answered Write, as by the user
// who started the write.
struct WriteAlways final : WritePreviewer {
    bool confirm(QWidget *, const WritePlan &) override { return true; }
    int chooseSnapshot(QWidget *, const QStringList &) override { return -1; }
};
WriteAlways writeAlways;

// The whole program on COM1, with the real task windows.
struct Program : MainWindowFixture {
    Program()
    {
        AppContext *c = &rig.ctx;
        rig.tasks.setFactory(TaskKind::CurrentTuning, [c] { return new CurrentTuningWindow(*c); });
        rig.tasks.setFactory(TaskKind::SystemConfig, [c] { return new SystemConfigWindow(*c); });
        rig.tasks.setFactory(TaskKind::ErrCheck, [c] { return new ErrCheckWindow(*c); });
        rig.tasks.setFactory(TaskKind::Parameters, [c] {
            auto *w = new ParametersWindow(*c);
            w->setWritePreviewer(&writeAlways);
            return w;
        });
        rig.clock.failPast(rig.clock.nowMs() + kWatchdogMs);
        // The simulated drive is "back" at the first look after a loss: no
        // look may come in the middle of a row (the return is tested with Com Config).
        main.devices().setIntervalMs(24 * 3600 * 1000);
        // Focus moves as on screen (the option buttons act when they take it).
        main.activateWindow();
        if (!QTest::qWaitForWindowActive(&main))
            qWarning("the main window did not become active");
    }

    void clickTool(int n)
    {
        auto *bar = main.findChild<QToolBar *>(QStringLiteral("Toolbar1"));
        QTest::mouseClick(bar->widgetForAction(main.toolbarButton(n)), Qt::LeftButton);
    }
    void click(QWidget *in, const char *name) { QTest::mouseClick(child<QWidget>(in, name), Qt::LeftButton); }
    void type(QWidget *in, const char *name, const QString &text)
    {
        auto *edit = child<QLineEdit>(in, name);
        edit->setFocus(Qt::MouseFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    // Com Config's Open on the toolbar's window, then the administrator's login.
    void connect()
    {
        clickTool(1);
        click(main.comConfig(), "openPort");
        logIn(1, kAdminPassword);
    }

    // Lets windows that closed go, and runs work deferred to the event loop.
    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Every message box so far, one a line.
    QString boxes() const
    {
        QStringList out;
        for (const ScriptedPrompter::Box &b : rig.prompter.boxes)
            out << box(b.title, b.text);
        return out.join(QLatin1Char('\n'));
    }
    void forget()
    {
        rig.drive.clearRequests();
        rig.prompter.boxes.clear();
    }

    TaskWindow *task() const { return rig.tasks.current(); }
};

// Where a sequence's window ends up.
enum class Window { Open, Closed };

struct Outcome {
    QStringList boxes;
    Window window;
};

// One sequence of the program, as the user starts it.
struct Sequence {
    QString name;
    // The task window it runs in; for the other windows the command is theirs.
    std::optional<TaskKind> kind;
    int toolButton = 0;
    bool needsLogin = true;
    std::function<void(Program &)> setUp; // after connecting: up to the moment before the action
    std::function<void(Program &)> act;   // the user's action that runs the sequence
    Outcome healthy;
    std::function<Outcome(int k)> unplugged;
    std::function<bool(Program &)> windowOpen;
};

bool taskWindowOpen(Program &p, TaskKind kind)
{
    p.settle();
    TaskWindow *w = p.task();
    return w && w->kind() == kind && w->isVisible();
}

// The window is open or closed as expected, and the flags of the task-window
// rule agree with what is on screen.
void checkWindow(Program &p, const Sequence &s, Window expected)
{
    const bool open = expected == Window::Open;
    QCOMPARE(s.windowOpen(p), open);
    if (s.kind) {
        QCOMPARE(p.rig.tasks.taskOpen(), open);
        QCOMPARE(p.rig.tasks.winOpen(*s.kind), open);
    }
}

Sequence task(const QString &name, TaskKind kind, int button, std::function<void(Program &)> setUp,
              std::function<void(Program &)> act, Outcome healthy, std::function<Outcome(int)> unplugged)
{
    Sequence s{name, kind, button, true, std::move(setUp), std::move(act), std::move(healthy), std::move(unplugged),
               {}};
    s.windowOpen = [kind](Program &p) { return taskWindowOpen(p, kind); };
    return s;
}

std::function<Outcome(int)> always(Outcome o)
{
    return [o](int) { return o; };
}

void openTask(Program &p, int button)
{
    p.clickTool(button);
    p.forget();
}

// Current Tuning --------------------------------------------------------------

QList<Sequence> tuningSequences()
{
    constexpr auto kind = TaskKind::CurrentTuning;
    const auto open = [](Program &p) { openTask(p, 3); };
    const auto form = [](Program &p) { return p.task(); };
    return {
        task(
            "tuning-load", kind, 3, [](Program &) {}, [](Program &p) { p.clickTool(3); }, {{}, Window::Open},
            // A lost Kp read is reported; a lost Ki read is not. The window stays.
            [](int k) {
                return Outcome{k == 1 ? QStringList{kCable} : QStringList{}, Window::Open};
            }),
        task(
            "tuning-enter", kind, 3, open,
            [form](Program &p) {
                p.type(form(p), "Text1_0", QStringLiteral("1500"));
                QTest::keyClick(p.child<QLineEdit>(form(p), "Text1_0"), Qt::Key_Return);
            },
            {{}, Window::Open}, always({{kCable}, Window::Closed})),
        task(
            "tuning-start", kind, 3, open, [form](Program &p) { p.click(form(p), "Command1"); }, {{}, Window::Open},
            always({{kLinkLost}, Window::Closed})),
        task(
            "tuning-auto", kind, 3, open, [form](Program &p) { p.click(form(p), "Command2"); },
            {{kAutoNotice}, Window::Closed},
            // The notice comes whatever became of the command; a lost read is
            // reported once, and the window closes in every case.
            [](int k) {
                return Outcome{k <= 3 ? QStringList{kAutoNotice, kLinkLost} : QStringList{kAutoNotice}, Window::Closed};
            }),
        task(
            "tuning-close", kind, 3, open, [form](Program &p) { MainWindowFixture::frameOf(form(p))->close(); },
            {{}, Window::Closed}, always({{}, Window::Closed})),
    };
}

// SystemConfig ----------------------------------------------------------------

QList<Sequence> configSequences()
{
    constexpr auto kind = TaskKind::SystemConfig;
    const auto open = [](Program &p) { openTask(p, 4); };
    const auto form = [](Program &p) { return p.task(); };
    // Failures inside the load, an option write or a pulser sequence leave
    // the window open; anywhere else it closes.
    return {
        task(
            "systemconfig-load", kind, 4,
            [](Program &p) {
                // Values the load writes back: both resonance rows and the filter.
                p.rig.drive.setValue(Reg::Res1Amp, 500);
                p.rig.drive.setValue(Reg::Res1Phase, 800);
                p.rig.drive.setValue(Reg::PulseFilter, 1);
            },
            [](Program &p) { p.clickTool(4); }, {{}, Window::Open}, always({{kLinkLost}, Window::Open})),
        task(
            "systemconfig-setting", kind, 4, open,
            [form](Program &p) {
                p.type(form(p), "Text1_9", QStringLiteral("2.5"));
                QTest::keyClick(p.child<QLineEdit>(form(p), "Text1_9"), Qt::Key_Return);
            },
            {{}, Window::Open}, always({{kLinkLost}, Window::Closed})),
        task(
            "systemconfig-option", kind, 4, open, [form](Program &p) { p.click(form(p), "Option1_1"); },
            {{}, Window::Open}, always({{kLinkLost}, Window::Open})),
        task(
            "systemconfig-pulser-start", kind, 4, open, [form](Program &p) { p.click(form(p), "Command4_0"); },
            {{}, Window::Open},
            // The report's close asks about the running pulser; Yes finds no
            // drive to stop, and the close goes ahead without a second report.
            always({{kLinkLost, kPulserQuestion}, Window::Closed})),
        task(
            "systemconfig-pulser-stop", kind, 4,
            [open, form](Program &p) {
                open(p);
                p.click(form(p), "Command4_0");
                p.forget();
            },
            [form](Program &p) { p.click(form(p), "Command4_1"); }, {{}, Window::Open},
            always({{kLinkLost}, Window::Open})),
        task(
            "systemconfig-slider", kind, 4, open,
            [form](Program &p) { QTest::keyClick(p.child<QSlider>(form(p), "Slider1_0"), Qt::Key_PageUp); },
            {{}, Window::Open}, always({{kLinkLost}, Window::Closed})),
    };
}

// Parameters Configuration ------------------------------------------------------

QList<Sequence> paramSequences()
{
    constexpr auto kind = TaskKind::Parameters;
    const auto open = [](Program &p) { openTask(p, 2); };
    const auto form = [](Program &p) { return p.task(); };
    const QString readDone = box(QStringLiteral(" Prompt"), QStringLiteral("Read finish successfully!"));
    return {
        task(
            "params-read", kind, 2, open, [form](Program &p) { p.click(form(p), "readdata"); },
            {{readDone}, Window::Open}, always({{kCable}, Window::Closed})),
        task(
            "params-write", kind, 2,
            [open, form](Program &p) {
                open(p);
                p.click(form(p), "readdata");
                p.forget();
            },
            [form](Program &p) { p.click(form(p), "writedata"); },
            {{kSaveNotice, box(QStringLiteral("Prompt"), QStringLiteral("Write drive finish!"))}, Window::Open},
            always({{kSaveNotice, kCable}, Window::Closed})),
        task(
            "params-eeprom", kind, 2, open, [form](Program &p) { p.click(form(p), "EEProm"); },
            {{kStoreQuestion, box(QStringLiteral("Prompt！"), QStringLiteral("Write EEprom action is finished!"))},
             Window::Open},
            always({{kStoreQuestion, kCable}, Window::Closed})),
        task(
            "params-reset", kind, 2, open, [form](Program &p) { p.click(form(p), "reset"); },
            {{box(QStringLiteral("prompt！"), QStringLiteral("Reset finish successfully!"))}, Window::Open},
            always({{kCable}, Window::Closed})),
    };
}

// Err Check -------------------------------------------------------------------

QList<Sequence> faultSequences()
{
    constexpr auto kind = TaskKind::ErrCheck;
    const auto form = [](Program &p) { return p.task(); };
    // Open, and a first blink pass has run (the user looked a moment), so
    // the guard of the opening read no longer turns a close away.
    const auto openAndWait = [form](Program &p) {
        openTask(p, 5);
        QVERIFY(QMetaObject::invokeMethod(p.child<QTimer>(form(p), "Timer1"), "timeout"));
    };
    // A failed clear closes the window; a failed read after a good clear
    // leaves it open with the blinking stopped.
    const auto clearOutcome = [](int k) { return Outcome{{kLinkLost}, k == 1 ? Window::Closed : Window::Open}; };
    return {
        task(
            "errcheck-load", kind, 5, [](Program &) {}, [](Program &p) { p.clickTool(5); }, {{}, Window::Open},
            always({{kLinkLost}, Window::Open})),
        task(
            "errcheck-clear-current", kind, 5, openAndWait, [form](Program &p) { p.click(form(p), "Command1_0"); },
            {{}, Window::Open}, clearOutcome),
        task(
            "errcheck-clear-all", kind, 5, openAndWait, [form](Program &p) { p.click(form(p), "Command1_1"); },
            {{kClearAllQuestion}, Window::Open},
            [clearOutcome](int k) {
                Outcome o = clearOutcome(k);
                o.boxes.prepend(kClearAllQuestion); // answered Yes
                return o;
            }),
    };
}

// Log In, User Password, Com Config ---------------------------------------------

QList<Sequence> shellSequences()
{
    Sequence login{"login-load",
                   std::nullopt,
                   0,
                   true,
                   [](Program &) {},
                   [](Program &p) { p.action("load")->trigger(); },
                   {{}, Window::Open},
                   // The reads stop at the loss; the window stays with what it has.
                   always({{kLinkLost}, Window::Open}),
                   [](Program &p) { return p.main.logIn() != nullptr; }};

    Sequence password{
        "userpassword-write",
        std::nullopt,
        0,
        true,
        [](Program &p) {
            p.action("SetPassWord")->trigger();
            p.type(p.main.userPassword(), "Text2", QStringLiteral("4321"));
            p.type(p.main.userPassword(), "Text3", QStringLiteral("4321"));
        },
        [](Program &p) { p.click(p.main.userPassword(), "Command1"); },
        {{kPasswordQuestion, box(QStringLiteral("Prompt！"), QStringLiteral(" The modification completed"))},
         Window::Closed},
        always({{kPasswordQuestion, kLinkLost}, Window::Closed}),
        [](Program &p) { return p.main.userPassword() != nullptr; }};

    // The probe, and the Log In window that a good probe opens.
    Sequence comConfig{
        "comconfig-open",
        std::nullopt,
        0,
        false,
        [](Program &p) { p.clickTool(1); },
        [](Program &p) { p.click(p.main.comConfig(), "openPort"); },
        {{}, Window::Open},
        [](int k) {
            return k == 1 ? Outcome{{kNotFoundLost}, Window::Closed} : Outcome{{kLinkLost}, Window::Open};
        },
        [](Program &p) { return p.main.logIn() != nullptr; }};
    return {login, password, comConfig};
}

QList<Sequence> allSequences()
{
    return tuningSequences() + configSequences() + paramSequences() + faultSequences() + shellSequences();
}

const Sequence &sequenceNamed(const QString &name)
{
    static const QList<Sequence> all = allSequences();
    for (const Sequence &s : all)
        if (s.name == name)
            return s;
    qFatal("no sequence %s", qPrintable(name));
}

// Brings a fresh program to the moment before the sequence's action.
void prepare(Program &p, const Sequence &s)
{
    if (s.needsLogin)
        p.connect();
    p.forget();
    s.setUp(p);
    p.forget();
}

// Requests the sequence makes on a drive that answers everything.
int countHealthyRequests(const Sequence &s)
{
    Program p;
    prepare(p, s);
    s.act(p);
    p.settle();
    return int(p.rig.drive.requests().size());
}

// Closes what the loss left open, as the user does with the close box.
void closeLeftover(Program &p, const Sequence &s)
{
    if (!s.kind)
        return;
    // Err Check turns its first close away while its guard is up.
    for (int i = 0; i < 3 && taskWindowOpen(p, *s.kind); ++i)
        MainWindowFixture::frameOf(p.task())->close();
    checkWindow(p, s, Window::Closed);
    QVERIFY(!p.task());
}

// The same command again while the drive is still unplugged.
void sameCommandUnplugged(Program &p, const Sequence &s, QStringList &expected)
{
    if (s.kind) {
        // The toolbar is back in the "port closed" state; the menu command answers.
        for (int n = 2; n <= 5; ++n)
            QVERIFY(!p.main.toolbarButton(n)->isEnabled());
        const char *command = *s.kind == TaskKind::CurrentTuning  ? "I_test"
                              : *s.kind == TaskKind::SystemConfig ? "P_test"
                              : *s.kind == TaskKind::ErrCheck     ? "ErrCheck"
                                                                  : "displaypara";
        p.action(command)->trigger();
        expected << kConfigureCom;
        QVERIFY(!p.task());
        QVERIFY(!p.rig.tasks.taskOpen());
    } else if (s.name == QLatin1String("login-load")) {
        p.action("load")->trigger();
        expected << kConfigureCom;
    } else if (s.name == QLatin1String("userpassword-write")) {
        // The window opens without a test; its write finds no drive.
        s.setUp(p);
        s.act(p);
        p.settle();
        expected << kPasswordQuestion << kLinkLost;
        QVERIFY(!p.main.userPassword());
    }
    QCOMPARE(p.boxes(), expected.join(QLatin1Char('\n')));
    QVERIFY(!p.rig.port.isOpen());
}

// The drive is plugged in again: Com Config opens the port, and the Log In
// window (a fresh one, or the one the loss left open) admits the administrator.
void reconnect(Program &p, QStringList &expected)
{
    p.clickTool(1);
    ComConfigWindow *com = p.main.comConfig();
    QVERIFY(com && com->isVisible());
    QCOMPARE(p.child<QPushButton>(com, "openPort")->text(), QStringLiteral("Open"));
    QVERIFY(p.child<QComboBox>(com, "Combo1_0")->isEnabled());
    p.click(com, "openPort");
    QVERIFY(p.rig.port.isOpen());
    LogInWindow *login = p.main.logIn();
    QVERIFY(login && !login->loading());
    p.logIn(1, kAdminPassword);
    p.settle();
    QVERIFY(!p.main.logIn());
    QCOMPARE(p.boxes(), expected.join(QLatin1Char('\n')));
    QVERIFY(p.main.toolbarButton(3)->isEnabled());
}
} // namespace

class TstUnplug : public QObject
{
    Q_OBJECT

private slots:
    // Each sequence on a drive that answers: how many requests it makes,
    // and how it ends. The unplugged rows below are counted from these runs.
    void healthy_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<int>("requests");
        const QList<std::pair<const char *, int>> counts = {
            {"tuning-load", 2},
            {"tuning-enter", 1},
            {"tuning-start", 5},
            {"tuning-auto", 4},
            {"tuning-close", 1},
            // six reads, two resonance write-backs, three reads, the filter write-back, a read
            {"systemconfig-load", 13},
            {"systemconfig-setting", 2}, // write and read back
            {"systemconfig-option", 1},
            {"systemconfig-pulser-start", 7},
            {"systemconfig-pulser-stop", 1},
            {"systemconfig-slider", 1},
            {"params-read", 16},
            {"params-write", 32}, // sixteen writes, then the sixteen read back
            {"params-eeprom", 1},
            {"params-reset", 33}, // the same, then the store
            {"errcheck-load", 1},
            {"errcheck-clear-current", 2}, // the clear and the read that follows
            {"errcheck-clear-all", 2},
            {"login-load", 4},
            {"userpassword-write", 1},
            {"comconfig-open", 5}, // the probe and the four reads of Log In
        };
        QCOMPARE(counts.size(), allSequences().size());
        for (const auto &[name, count] : counts)
            QTest::newRow(name) << QString::fromLatin1(name) << count;
    }
    void healthy()
    {
        QFETCH(QString, sequence);
        QFETCH(int, requests);
        const Sequence &s = sequenceNamed(sequence);
        Program p;
        prepare(p, s);
        s.act(p);
        p.settle();
        QCOMPARE(int(p.rig.drive.requests().size()), requests);
        QCOMPARE(p.boxes(), s.healthy.boxes.join(QLatin1Char('\n')));
        checkWindow(p, s, s.healthy.window);
        QVERIFY(p.rig.port.isOpen());
        QCOMPARE(p.rig.link.refusedCount(), 0);
    }

    void unplugged_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("healthyRequests");
        for (const Sequence &s : allSequences()) {
            const int n = countHealthyRequests(s);
            for (int k = 1; k <= n; ++k)
                QTest::addRow("%s@k=%d", qPrintable(s.name), k) << s.name << k << n;
        }
    }
    void unplugged()
    {
        QFETCH(QString, sequence);
        QFETCH(int, k);
        QFETCH(int, healthyRequests);
        const Sequence &s = sequenceNamed(sequence);
        Program p;
        prepare(p, s);
        if (QTest::currentTestFailed())
            return;

        // The adapter goes when the k-th request arrives.
        p.rig.drive.injectFaultAt(SimFault::Vanish, k);
        const double t0 = p.rig.clock.nowMs();
        s.act(p);
        p.settle();
        QVERIFY2(p.rig.clock.nowMs() - t0 < kSequenceBoundMs,
                 qPrintable(QStringLiteral("the sequence took %1 ms").arg(p.rig.clock.nowMs() - t0)));
        QVERIFY(!p.rig.link.isHeld());
        QVERIFY(!p.rig.link.inTransaction());
        QCOMPARE(int(p.rig.drive.requests().size()), k); // nothing reaches a drive that is gone
        QVERIFY(!p.rig.port.isOpen());
        QCOMPARE(p.rig.link.refusedCount(), 0);

        const Outcome expected = s.unplugged(k);
        QStringList boxes = expected.boxes;
        // After the sequence's own word, the loss is told once (a device
        // lost during Com Config's probe is told by Com Config).
        if (!(s.name == QLatin1String("comconfig-open") && k == 1))
            boxes << kLost;
        QCOMPARE(p.boxes(), boxes.join(QLatin1Char('\n')));
        checkWindow(p, s, expected.window);
        if (s.name == QLatin1String("comconfig-open") && k == 1) {
            ComConfigWindow *com = p.main.comConfig();
            QVERIFY(com && com->isVisible());
            QCOMPARE(p.child<QPushButton>(com, "openPort")->text(), QStringLiteral("Open"));
            QVERIFY(p.child<QPushButton>(com, "openPort")->isEnabled());
        }

        // The program carries on: what is left open closes without a word,
        closeLeftover(p, s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(p.boxes(), boxes.join(QLatin1Char('\n')));
        // the same command answers that the port is not there,
        sameCommandUnplugged(p, s, boxes);
        if (QTest::currentTestFailed())
            return;
        // and once the drive is plugged in again, the sequence runs as on a healthy drive.
        if (s.needsLogin) {
            reconnect(p, boxes);
            if (QTest::currentTestFailed())
                return;
        }
        p.forget();
        s.setUp(p);
        p.forget();
        s.act(p);
        p.settle();
        QCOMPARE(p.boxes(), s.healthy.boxes.join(QLatin1Char('\n')));
        QCOMPARE(int(p.rig.drive.requests().size()), healthyRequests);
        checkWindow(p, s, s.healthy.window);
        if (p.main.logIn()) {
            p.logIn(1, kAdminPassword);
            p.settle();
            QVERIFY(!p.main.logIn());
            QCOMPARE(p.boxes(), s.healthy.boxes.join(QLatin1Char('\n')));
        }
        QCOMPARE(p.rig.link.refusedCount(), 0);
    }
};

QTEST_MAIN(TstUnplug)
#include "tst_unplug.moc"
