#include "RealTasksFixture.h"

#include <QTimer>

namespace
{
// Runs `press` once, from inside the first link wait that finds the link
// held by a sequence or carrying a transaction.
class WhileLinkTaken : public QObject
{
public:
    WhileLinkTaken(ModbusLink &link, std::function<void()> press) : link_(link), press_(std::move(press))
    {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!link_.isHeld() && !link_.inTransaction())
                return;
            timer_.stop();
            pressed_ = true;
            press_();
        });
        timer_.start();
    }
    bool pressed() const { return pressed_; }

private:
    ModbusLink &link_;
    std::function<void()> press_;
    QTimer timer_;
    bool pressed_ = false;
};

// The shell sequences that take the link while the task commands are live.
enum class Sequence { Probe, LogInReads, PasswordWrite, TuningClose };

struct Command {
    TaskKind kind;
    const char *menu;
    int button;
    const char *window;
};
const Command kCommands[] = {
    {TaskKind::Parameters, "displaypara", 2, "Form5"},
    {TaskKind::CurrentTuning, "I_test", 3, "Form1"},
    {TaskKind::SystemConfig, "P_test", 4, "Form3"},
    {TaskKind::ErrCheck, "ErrCheck", 5, "Form4"},
};
} // namespace

Q_DECLARE_METATYPE(Sequence)

class TstCommandsWait : public QObject
{
    Q_OBJECT

    // Brings the shell to the point where `sequence` starts with one click.
    static std::function<void()> prepare(RealTasksFixture &s, Sequence sequence)
    {
        switch (sequence) {
        case Sequence::Probe: {
            // Logged in, then the port closed: the menu items stay live.
            s.action("comConfiguration")->trigger();
            auto *open = s.child<QPushButton>(s.main.comConfig(), "openPort");
            open->click();
            return [open] { open->click(); };
        }
        case Sequence::LogInReads: return [&s] { s.action("load")->trigger(); };
        case Sequence::PasswordWrite: {
            s.action("SetPassWord")->trigger();
            UserPasswordWindow *w = s.main.userPassword();
            s.child<QLineEdit>(w, "Text2")->setText(QStringLiteral("4321"));
            s.child<QLineEdit>(w, "Text3")->setText(QStringLiteral("4321"));
            auto *apply = s.child<QPushButton>(w, "Command1");
            return [apply] { apply->click(); };
        }
        case Sequence::TuningClose: {
            s.action("I_test")->trigger();
            QMdiSubWindow *frame = MainWindowFixture::frameOf(s.shown(QStringLiteral("Form1")));
            return [frame] { frame->close(); };
        }
        }
        return {};
    }

private slots:
    void taskCommandWaitsForTheLink_data()
    {
        QTest::addColumn<Sequence>("sequence");
        QTest::addColumn<int>("command");
        QTest::addColumn<QStringList>("sequenceRequests");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("opens");
        const QStringList logInReads{"R192x1", "R252x1", "R251x1", "R253x1"};
        struct Row {
            const char *name;
            Sequence sequence;
            QStringList requests;
            QStringList boxes;
            bool opens;
        };
        // A new Log In turns the task commands off until the next login: a
        // command still waiting then is dropped, never run past the login.
        const Row rows[] = {
            {"Com Config probe", Sequence::Probe, QStringList{"R0x1"} + logInReads, {}, false},
            {"Log In reads", Sequence::LogInReads, logInReads, {}, false},
            {"User Password write",
             Sequence::PasswordWrite,
             {"W192=4321"},
             {QStringLiteral("Confirm to modify user password！"), QStringLiteral(" The modification completed")},
             true},
            {"Current Tuning close", Sequence::TuningClose, {"W2=0"}, {}, true},
        };
        for (const Row &r : rows)
            for (int c = 0; c < 4; ++c)
                QTest::addRow("%s, %s", r.name, kCommands[c].menu)
                    << r.sequence << c << r.requests << r.boxes << r.opens;
    }
    void taskCommandWaitsForTheLink()
    {
        QFETCH(Sequence, sequence);
        QFETCH(int, command);
        QFETCH(QStringList, sequenceRequests);
        QFETCH(QStringList, boxes);
        QFETCH(bool, opens);
        const Command &c = kCommands[command];
        RealTasksFixture s;
        const std::function<void()> start = prepare(s, sequence);
        s.rig.drive.clearRequests();
        s.rig.prompter.boxes.clear();

        // Pressed twice, by its toolbar button and its menu item, while the
        // sequence waits for the drive.
        WhileLinkTaken press(s.rig.link, [&s, &c] {
            s.main.toolbarButton(c.button)->trigger();
            s.action(c.menu)->trigger();
        });
        start();
        QVERIFY(press.pressed());
        QTRY_COMPARE(s.main.waitingTaskCommands(), 0);
        if (s.main.logIn())
            s.logIn(0, QStringLiteral("1234"));

        QCOMPARE(s.rig.link.refusedCount(), 0);
        QCOMPARE(ops(s.rig.drive.requests()).mid(0, sequenceRequests.size()), sequenceRequests);
        QCOMPARE(s.rig.prompter.texts(), boxes);
        if (opens) {
            QTRY_VERIFY(s.shown(QLatin1String(c.window)));
            QVERIFY(s.rig.tasks.winOpen(c.kind));
            int windows = 0;
            for (QMdiSubWindow *sub : s.main.workspace()->subWindowList())
                windows += sub->isVisible() && sub->widget()->objectName() == QLatin1String(c.window);
            QCOMPARE(windows, 1);
        } else {
            QVERIFY(!s.rig.tasks.taskOpen());
            QVERIFY(!s.shown(QLatin1String(c.window)));
        }
    }

    void waitingCommandMeetsTheRuleWhenItRuns()
    {
        // Two different commands while the link is held: the first opens its
        // window, the second then finds it open.
        RealTasksFixture s;
        const std::function<void()> start = prepare(s, Sequence::PasswordWrite);
        s.rig.prompter.boxes.clear();
        WhileLinkTaken press(s.rig.link, [&s] {
            s.main.toolbarButton(5)->trigger();
            s.main.toolbarButton(3)->trigger();
        });
        start();
        QTRY_COMPARE(s.main.waitingTaskCommands(), 0);
        QVERIFY(s.shown(QStringLiteral("Form4")));
        QVERIFY(!s.shown(QStringLiteral("Form1")));
        QCOMPARE(s.rig.prompter.texts(),
                 (QStringList{"Confirm to modify user password！", " The modification completed",
                              "Please shut down the other window first!"}));
        QCOMPARE(s.rig.prompter.boxes.last().title, QStringLiteral("Prompt!"));
        QCOMPARE(s.rig.link.refusedCount(), 0);
    }

    void exitDropsACommandStillWaiting()
    {
        // Exit with Current Tuning open: its close ends the step test while
        // the port is still open, and a command pressed meanwhile goes with
        // the program instead of running against the closed port.
        RealTasksFixture s;
        s.action("I_test")->trigger();
        QVERIFY(s.shown(QStringLiteral("Form1")));
        s.rig.drive.clearRequests();
        WhileLinkTaken press(s.rig.link, [&s] { s.main.toolbarButton(4)->trigger(); });
        QVERIFY(s.main.close());
        QVERIFY(press.pressed());
        QCOMPARE(ops(s.rig.drive.requests()), QStringList{"W2=0"});
        QCoreApplication::processEvents();
        QCOMPARE(s.rig.prompter.texts(), QStringList());
        QVERIFY(!s.rig.tasks.taskOpen());
        QCOMPARE(s.main.waitingTaskCommands(), 0);
    }
};

QTEST_MAIN(TstCommandsWait)
#include "tst_commandswait.moc"
