#include "RealTasksFixture.h"

#include <QStyle>
#include <QStyleOptionTitleBar>

namespace
{
// Where the style puts the close button of this frame: the title bar laid
// out as the workspace frame lays it out when it paints and hit-tests it.
QRect closeButton(QMdiSubWindow *frame)
{
    QStyleOptionTitleBar opt;
    opt.initFrom(frame);
    opt.subControls = QStyle::SC_All;
    opt.titleBarFlags = frame->windowFlags();
    opt.titleBarState = frame->windowState();
    const QStyle *style = frame->style();
    const int border = style->styleHint(QStyle::SH_TitleBar_NoBorder, &opt, frame) ? 0 : 4;
    const int height = style->pixelMetric(QStyle::PM_TitleBarHeight, &opt, frame) + border;
    opt.rect = QRect(border, border, frame->width() - 2 * border, height - border);
    return style->subControlRect(QStyle::CC_TitleBar, &opt, QStyle::SC_TitleBarCloseButton, frame);
}

// A user's click: the pointer comes over the button, then presses and releases.
void click(QMdiSubWindow *frame, const QPoint &at)
{
    QMouseEvent hover(QEvent::MouseMove, at, frame->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &hover);
    QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, at);
}

// The command that opens each window, and whether it is a task window.
struct Window {
    const char *row;
    const char *command;
    const char *name;
    bool task;
};
const Window kWindows[] = {
    {"Com Config", "comConfiguration", "ComConfig", false},
    {"Log In", "load", "LogIn", false},
    {"User Password", "SetPassWord", "UserPassword", false},
    {"Product Information", "productInfo", "Dialog", false},
    {"Contact Us", "contactUs", "Info", false},
    {"Current Tuning", "I_test", "Form1", true},
    {"SystemConfig", "P_test", "Form3", true},
    {"Err Check", "ErrCheck", "Form4", true},
    {"Parameters", "displaypara", "Form5", true},
};

// Err Check turns the first close away while its blink guard is set, which
// it is from the opening read until the end of the first blink pass.
int requestsToClose(const QString &name)
{
    return name == QLatin1String("Form4") ? 2 : 1;
}
} // namespace

class TstWindowFrames : public QObject
{
    Q_OBJECT
private slots:
    void closeButtonRunsTheWindowsClosingWork_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");       // a button pressed first
        QTest::addColumn<QStringList>("boxes");    // shown by the close
        QTest::addColumn<QStringList>("requests"); // sent by the close
        QTest::addColumn<bool>("taskCommandsAfter");
        for (const Window &w : kWindows) {
            const QString name = QLatin1String(w.name);
            // Current Tuning ends the step test as it goes; Log In without a
            // login leaves the task commands off.
            const QStringList requests = name == "Form1" ? QStringList{"W2=0"} : QStringList();
            QTest::newRow(w.row) << w.command << name << QString() << QStringList() << requests << (name != "LogIn");
        }
        QTest::newRow("SystemConfig with the pulser running")
            << "P_test"
            << "Form3"
            << "Command4_0" << QStringList{"Close the InternerPulser?"} << QStringList{"W9=0"} << true;
    }
    void closeButtonRunsTheWindowsClosingWork()
    {
        QFETCH(QString, command);
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, requests);
        QFETCH(bool, taskCommandsAfter);
        RealTasksFixture s;
        s.action(qPrintable(command))->trigger();
        QPointer<QWidget> window = s.shown(name);
        QVERIFY(window);
        if (!before.isEmpty())
            QTest::mouseClick(s.child<QPushButton>(window, qPrintable(before)), Qt::LeftButton);
        QMdiSubWindow *frame = MainWindowFixture::frameOf(window);
        const QRect button = closeButton(frame);
        QVERIFY2(button.isValid() && frame->rect().contains(button), "the frame shows no close button");
        // The frame keeps its fixed size and offers no minimise or maximise.
        QCOMPARE(frame->minimumSize(), frame->maximumSize());
        QVERIFY(!(frame->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        s.rig.drive.clearRequests();
        s.rig.prompter.boxes.clear();
        for (int turnedAway = requestsToClose(name) - 1; turnedAway > 0; --turnedAway) {
            click(frame, button.center());
            QVERIFY(window && frame->isVisible());
        }
        click(frame, button.center());
        QTRY_VERIFY(!window);
        QCOMPARE(s.rig.prompter.texts(), boxes);
        QCOMPARE(ops(s.rig.drive.requests()), requests);
        QVERIFY(!s.rig.tasks.taskOpen());
        QCOMPARE(s.action("ErrCheck")->isEnabled(), taskCommandsAfter);
        QCOMPARE(s.main.toolbarButton(5)->isEnabled(), taskCommandsAfter);
    }

    void keysCloseTheActiveWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<bool>("closes");
        for (const Window &w : kWindows) {
            QTest::addRow("%s, Ctrl+F4", w.row) << w.command << w.name << QKeySequence(Qt::CTRL | Qt::Key_F4) << true;
            // Esc dismisses the dialogs; a task window's close talks to the
            // drive, so a stray Esc in one of its boxes leaves it open.
            QTest::addRow("%s, Esc", w.row) << w.command << w.name << QKeySequence(Qt::Key_Escape) << !w.task;
        }
    }
    void keysCloseTheActiveWindow()
    {
        QFETCH(QString, command);
        QFETCH(QString, name);
        QFETCH(QKeySequence, key);
        QFETCH(bool, closes);
        RealTasksFixture s;
        s.main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&s.main));
        s.action(qPrintable(command))->trigger();
        QPointer<QWidget> window = s.shown(name);
        QVERIFY(window);
        s.main.workspace()->setActiveSubWindow(MainWindowFixture::frameOf(window));
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus && MainWindowFixture::frameOf(window)->isAncestorOf(focus));

        const int presses = closes ? requestsToClose(name) : 1;
        for (int n = 0; n < presses; ++n) {
            QVERIFY(window);
            QTest::keySequence(focus, key);
        }
        if (closes) {
            QTRY_VERIFY(!window);
            QVERIFY(!s.rig.tasks.taskOpen());
        } else {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(window && window->isVisible());
        }
    }
};

QTEST_MAIN(TstWindowFrames)
#include "tst_windowframes.moc"
