/*
 * Runs the main window against a simulated drive and checks what a user meets: texts, enabled
 * commands, window placement, the rule of one task window at a time, and the order of things on
 * exit. Tests build their own fixture, so the open port, the login state and the recorded prompts
 * do not carry over from one to the next. Where the task rule or the exit is tested, fake task
 * windows are registered as factories first, then commands are triggered through menu or toolbar.
 * The outcome is read back from three places: the workspace's subwindows, the prompter's boxes and
 * the requests the drive received. Tests with a `_data` partner run once per row of it.
 */
#include "FakePortInfoSource.h"
#include "MainWindowFixture.h"
#include "shell/Pictures.h"

#include "link/Registers.h"
#include "shell/InfoWindows.h"

#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QToolBar>
#include <algorithm>

namespace
{
// Object names of the menu actions, not their texts; the fixture's action() finds them by these
// names and aborts the run if one is missing.
const char *const kTaskItems[] = {"displaypara", "I_test", "P_test", "ErrCheck"};

// The menu item and toolbar button of each task window.
struct TaskCommand {
    // The action's object name, as action() looks it up.
    const char *menu;
    // Counted from 1, as toolbarButton() takes it; the toolbar's own action list counts from 0.
    int button;
};
// Keeps the kind, the menu item and the button together in one place, so a test can name a kind
// and reach it either way. A kind without a case here would fall through to a null name and button
// 0, so a new kind needs its line.
TaskCommand commandFor(TaskKind kind)
{
    switch (kind) {
    case TaskKind::CurrentTuning: return {"I_test", 3};
    case TaskKind::SystemConfig: return {"P_test", 4};
    case TaskKind::ErrCheck: return {"ErrCheck", 5};
    case TaskKind::Parameters: return {"displaypara", 2};
    }
    return {};
}

// Must run before the first task command, as the factories are what make the windows. The lambda
// holds the fixture by reference and the kind by value: the kind is a loop variable that is gone
// when the factory is called.
void registerFakes(MainWindowFixture &s)
{
    for (TaskKind k : {TaskKind::CurrentTuning, TaskKind::SystemConfig, TaskKind::ErrCheck, TaskKind::Parameters})
        s.rig.ctx.tasks.setFactory(k, [&s, k] { return new FakeTask(s.rig.ctx, k); });
}

// Lists the fake windows on show. The cast drops other workspace windows such as Com Config, and
// the visibility test drops a window that has closed but whose frame is still in the list until
// the event loop deletes it.
QList<FakeTask *> openTasks(const MainWindowFixture &s)
{
    QList<FakeTask *> out;
    for (QMdiSubWindow *sub : s.main.workspace()->subWindowList())
        if (auto *t = qobject_cast<FakeTask *>(sub->widget()); t && sub->isVisible())
            out << t;
    return out;
}

// Takes the same route as a user's click, so the shell's own checks (port open, other window open)
// apply to both ways in.
void runCommand(MainWindowFixture &s, TaskKind kind, bool viaToolbar)
{
    const TaskCommand c = commandFor(kind);
    if (viaToolbar)
        s.main.toolbarButton(c.button)->trigger();
    else
        s.action(c.menu)->trigger();
}

// Gives the data rows readable names, as in "ErrCheck then Parameters by menu".
QString kindName(TaskKind k)
{
    switch (k) {
    case TaskKind::CurrentTuning: return QStringLiteral("CurrentTuning");
    case TaskKind::SystemConfig: return QStringLiteral("SystemConfig");
    case TaskKind::ErrCheck: return QStringLiteral("ErrCheck");
    case TaskKind::Parameters: return QStringLiteral("Parameters");
    }
    return {};
}

// Crossed with itself and with menu or toolbar this gives 4 x 4 x 2 = 32 rows for the window rule,
// and 4 x 2 = 8 rows for the port check.
const TaskKind kKinds[] = {TaskKind::CurrentTuning, TaskKind::SystemConfig, TaskKind::ErrCheck, TaskKind::Parameters};

// A dark picture with one bright line along the top: red is 200 in row 0 and 10 below it. That
// line shows whether the picture was stretched once or repeated.
QImage picture(QSize size)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(10, 20, 30));
    for (int x = 0; x < size.width(); ++x)
        img.setPixelColor(x, 0, QColor(200, 100, 50));
    return img;
}
} // namespace

// Lets TaskKind be a column type for QTest::addColumn and QFETCH. It has to stand at global scope,
// outside the unnamed namespace, and ahead of the tests that use it.
Q_DECLARE_METATYPE(TaskKind)

class TstMainWindow : public QObject
{
    Q_OBJECT
private slots:
    // Looks at a window nobody has touched: the port is closed and no one has logged in.
    void startsWithOnlyTheAlwaysEnabledCommands()
    {
        MainWindowFixture s;
        QCOMPARE(s.main.windowTitle(), QStringLiteral("Digital Stepper - Calibrix"));
        // Tested as a bit, since the window state is a set of flags and others may be set beside
        // it.
        QVERIFY(s.main.windowState() & Qt::WindowMaximized);
        QVERIFY(!s.main.windowIcon().isNull());
        QVERIFY(!s.rig.ctx.tasks.taskOpen());

        for (const char *name : {"comConfiguration", "load", "exit", "productInfo", "contactUs"})
            QVERIFY2(s.action(name)->isEnabled(), name);
        for (const char *name : {"displaypara", "I_test", "P_test", "ErrCheck", "SetPassWord"})
            QVERIFY2(!s.action(name)->isEnabled(), name);
        // A submenu is greyed through the action that stands for it in its parent menu, so that
        // action carries the state to check.
        QVERIFY(!s.child<QMenu>(&s.main, "graphic")->menuAction()->isEnabled());
        // Buttons 2 to 5 are the task commands and start disabled; 1, 6, 7 and 8 are expected
        // enabled, so n = 5 must give false and n = 6 true.
        for (int n = 1; n <= 8; ++n)
            QCOMPARE(s.main.toolbarButton(n)->isEnabled(), n == 1 || n >= 6);
    }

    // Compares whole lists, so a missing, added or reordered entry fails as well as a changed
    // text.
    void menusToolbarAndPanelsCarryTheirTexts()
    {
        MainWindowFixture s;
        QStringList menus;
        for (QAction *a : s.main.menuBar()->actions())
            menus << a->text();
        // Each with its mnemonic: the texts shown are the same but for the underlined letter.
        QCOMPARE(menus, (QStringList{"&Option", "&Tuning", "&Err_check", "&About"}));
        // Pairs the object name with the text, as in "load=&Log In", because the other tests find
        // the actions by these names. The trailing space in the driver parameter text is part of
        // the comparison.
        const auto items = [&s](const char *menu) {
            QStringList out;
            for (QAction *a : s.child<QMenu>(&s.main, menu)->actions())
                out << a->objectName() + QLatin1Char('=') + a->text();
            return out;
        };
        QCOMPARE(items("operation"),
                 (QStringList{"comConfiguration=&Com Configuration", "displaypara=&Read/write driver parameter ",
                              "load=&Log In", "trafficMonitor=&Traffic Monitor", "exit=E&xit"}));
        QCOMPARE(items("graphic"), (QStringList{"I_test=&CurrentLoop", "P_test=&SystemConfig"}));
        QCOMPARE(items("about"), (QStringList{"productInfo=&Product Information", "contactUs=&Contact us",
                                              "SetPassWord=&User Password"}));

        auto *toolbar = s.child<QToolBar>(&s.main, "Toolbar1");
        QCOMPARE(toolbar->actions().size(), 8);
        const QStringList texts{"通信设置", "配置参数显示", "电流环显示", "参数设定",
                                "故障查询", "联系信息",     "版本信息",   "退出"};
        for (int n = 1; n <= 8; ++n) {
            // Ties the numbering to the position on the toolbar: button 1 is the action at index
            // 0, button 8 the one at index 7.
            QCOMPARE(toolbar->actions()[n - 1], s.main.toolbarButton(n));
            QCOMPARE(s.main.toolbarButton(n)->text(), texts[n - 1]);
            // Drawn at the sizes the toolbar takes from 1x to 2x, not scaled from one.
            const QList<QSize> sizes = s.main.toolbarButton(n)->icon().availableSizes();
            QVERIFY2(sizes.contains(QSize(32, 32)) && sizes.contains(QSize(64, 64)), qPrintable(texts[n - 1]));
        }
        QVERIFY(!s.main.windowIcon().availableSizes().isEmpty());
        // Each button tells in English what it does (the caption stays Chinese),
        // and names the menu item that does the same.
        const QStringList tips{
            "Com Configuration", "Read/write driver parameter", "CurrentLoop", "SystemConfig", "Err_check",
            "Contact us",        "Product Information",         "Exit"};
        for (int n = 1; n <= 8; ++n) {
            // Read from the button widget the toolbar made for the action, which is what the mouse
            // rests on.
            const QString tip = toolbar->widgetForAction(s.main.toolbarButton(n))->toolTip();
            QVERIFY2(tip.contains(tips[n - 1]), qPrintable(tip));
            // Plain ASCII throughout proves that the Chinese caption has not slipped into the tip,
            // which Qt would use by default when no tip is set.
            QVERIFY2(std::all_of(tip.cbegin(), tip.cend(), [](QChar c) { return c.unicode() < 128; }), qPrintable(tip));
        }

        auto *bar = s.child<QStatusBar>(&s.main, "StatusBar1");
        // The panels are labels named Panel1, Panel2 and so on inside the status bar; a wrong
        // number ends the run in child().
        const auto panel = [&](int n) { return s.child<QLabel>(bar, qPrintable(QStringLiteral("Panel%1").arg(n))); };
        QCOMPARE(panel(1)->text(), QStringLiteral("Status:"));
        QCOMPARE(panel(2)->text(), QString());
        QCOMPARE(panel(5)->text(), QStringLiteral("Korvane Technology Co.,Ltd."));
        QCOMPARE(panel(6)->text(), QStringLiteral("Date:"));
        QCOMPARE(panel(7)->text(), QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
        QCOMPARE(panel(8)->text(), QStringLiteral("Time:"));
        QVERIFY(!panel(9)->text().isEmpty());
        // The clock panel follows the time without anyone asking.
        panel(9)->setText(QStringLiteral("stale"));
        // The next clock text is not known beforehand, so the check is only that "stale" has gone.
        // The macro keeps the event loop turning, without which no timer could fire, and allows
        // 2.5 seconds for a tick.
        QTRY_COMPARE_WITH_TIMEOUT(panel(9)->text() == QStringLiteral("stale"), false, 2500);
    }

    // Includes the pairs of a kind with itself, where the second command must stay silent instead
    // of prompting.
    void taskWindowRule_data()
    {
        QTest::addColumn<TaskKind>("open");
        QTest::addColumn<TaskKind>("other");
        QTest::addColumn<bool>("viaToolbar");
        for (TaskKind a : kKinds)
            for (TaskKind b : kKinds)
                for (bool toolbar : {false, true})
                    QTest::addRow("%s then %s by %s", qPrintable(kindName(a)), qPrintable(kindName(b)),
                                  toolbar ? "toolbar" : "menu")
                        << a << b << toolbar;
    }
    // Opens one task window, asks for a second, then closes the first and asks again. The fakes
    // report loading and closing to the task registry as they go, and that is how the shell learns
    // that a window is open.
    void taskWindowRule()
    {
        QFETCH(TaskKind, open);
        QFETCH(TaskKind, other);
        QFETCH(bool, viaToolbar);
        MainWindowFixture s;
        registerFakes(s);
        s.rig.openPort();
        // Switches the commands on directly, so the rule is tested without going through a login.
        s.main.setTaskCommandsEnabled(true);

        // The first window comes by the menu in all rows; only the second command varies its
        // route.
        runCommand(s, open, false);
        QCOMPARE(openTasks(s).size(), 1);
        FakeTask *first = openTasks(s).first();
        QCOMPARE(first->kind(), open);
        QVERIFY(s.rig.ctx.tasks.taskOpen() && s.rig.ctx.tasks.winOpen(open));

        runCommand(s, other, viaToolbar);
        // Compares pointers: the window still on show must be the very same one, not a new window
        // of the same kind.
        QCOMPARE(openTasks(s), QList<FakeTask *>{first});
        // Asking for the kind that is already open brings no box; asking for another brings
        // exactly one, with OK as its only button.
        if (open == other) {
            QVERIFY(s.rig.prompter.boxes.isEmpty());
        } else {
            QCOMPARE(s.rig.prompter.boxes.size(), 1);
            QCOMPARE(s.rig.prompter.boxes[0].text, QStringLiteral("Please shut down the other window first!"));
            QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Prompt!"));
            QCOMPARE(s.rig.prompter.boxes[0].buttons, MsgButtons::Ok);
        }

        // Once it has closed, any of them opens again.
        QVERIFY(MainWindowFixture::frameOf(first)->close());
        // The fake's closing() has told the registry by now, so the rule is lifted as soon as
        // close() returns, before the frame itself is deleted.
        QVERIFY(!s.rig.ctx.tasks.taskOpen());
        runCommand(s, other, viaToolbar);
        QCOMPARE(openTasks(s).size(), 1);
        QCOMPARE(openTasks(s).first()->kind(), other);
    }

    void taskCommandsNeedTheOpenPort_data()
    {
        QTest::addColumn<TaskKind>("kind");
        QTest::addColumn<bool>("viaToolbar");
        for (TaskKind k : kKinds)
            for (bool toolbar : {false, true})
                QTest::addRow("%s by %s", qPrintable(kindName(k)), toolbar ? "toolbar" : "menu") << k << toolbar;
    }
    // The commands are enabled while the port stays closed, so the refusal can only come from the
    // check made when a command runs. No window may be created and nothing may be marked as open.
    void taskCommandsNeedTheOpenPort()
    {
        QFETCH(TaskKind, kind);
        QFETCH(bool, viaToolbar);
        MainWindowFixture s;
        registerFakes(s);
        s.main.setTaskCommandsEnabled(true);
        runCommand(s, kind, viaToolbar);
        QVERIFY(openTasks(s).isEmpty());
        QVERIFY(!s.rig.ctx.tasks.taskOpen());
        QCOMPARE(s.rig.prompter.texts(), QStringList{"Please configure COM first!"});
        // The title ends in a full-width exclamation mark, the text above in an ASCII one; the
        // comparison tells them apart.
        QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Error！"));
    }

    // The fake sizes and moves itself in its constructor, before it has a frame. The size must
    // survive on the window, and the position must be handed on to the frame around it.
    void taskWindowKeepsItsOwnSizeAndPlace()
    {
        MainWindowFixture s;
        registerFakes(s);
        s.rig.openPort();
        s.main.setTaskCommandsEnabled(true);
        s.main.toolbarButton(3)->trigger();
        // value(0) yields a null pointer for an empty list, so a window that failed to open ends
        // in a failed check and not in an invalid index.
        FakeTask *t = openTasks(s).value(0);
        QVERIFY(t);
        QCOMPARE(t->size(), QSize(twips(6000), twips(3000)));
        QCOMPARE(MainWindowFixture::frameOf(t)->pos(), QPoint(twips(600), twips(450)));
        // A window that closes itself takes its frame with it.
        t->close();
        // The frame goes through the event loop, so the list may still hold it right after
        // close(); the macro waits for it.
        QTRY_VERIFY(s.main.workspace()->subWindowList().isEmpty());
        QVERIFY(!s.rig.ctx.tasks.taskOpen());
    }

    // Log In is enabled from the start, so the command has to check the port itself and must not
    // leave a window behind.
    void logInNeedsTheOpenPort()
    {
        MainWindowFixture s;
        s.action("load")->trigger();
        QVERIFY(!s.main.logIn());
        QCOMPARE(s.rig.prompter.texts(), QStringList{"Please configure COM first!"});
        QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Error！"));
    }

    // Walks one window through a chain of events, each step starting from the state the last one
    // left; the order matters. Task commands and User Password are checked separately because they
    // follow different events.
    void enablementFollowsEachEvent()
    {
        MainWindowFixture s;
        const auto taskCommands = [&s](bool enabled) {
            for (int n = 2; n <= 5; ++n)
                QCOMPARE(s.main.toolbarButton(n)->isEnabled(), enabled);
            for (const char *name : kTaskItems)
                QCOMPARE(s.action(name)->isEnabled(), enabled);
            QCOMPARE(s.child<QMenu>(&s.main, "graphic")->menuAction()->isEnabled(), enabled);
        };
        const auto userPassword = [&s] { return s.action("SetPassWord")->isEnabled(); };

        // Opening the port starts the probe, and that brings up the Log In window which account 1
        // is then entered in.
        s.connectAndLogIn(1, QStringLiteral("8888")); // Administrator
        QVERIFY(!s.main.logIn());
        taskCommands(true);
        QVERIFY(userPassword());

        // Log In loading again: task commands off, User Password untouched.
        s.action("load")->trigger();
        // The window is there again, and its loading alone has turned the commands off, before
        // anything was typed.
        QVERIFY(s.main.logIn());
        taskCommands(false);
        QVERIFY(userPassword());

        s.logIn(0, QStringLiteral("1234")); // User
        taskCommands(true);
        QVERIFY(!userPassword());

        // Closing Log In without a login: off again, User Password untouched.
        s.main.setUserPasswordEnabled(true);
        // User Password was switched on by hand just above, since the User login had turned it
        // off. Otherwise "untouched" and "turned off" would look the same at the end of this step.
        s.action("load")->trigger();
        // A wrong password leaves the window open, so it can then be closed without a login having
        // taken place.
        s.logIn(0, QStringLiteral("1"));
        QVERIFY(s.main.logIn());
        QVERIFY(MainWindowFixture::frameOf(s.main.logIn())->close());
        taskCommands(false);
        QVERIFY(userPassword());

        // A login, then Close in Com Config: toolbar 2..5 off, menu items stay on.
        s.action("load")->trigger();
        s.logIn(0, QStringLiteral("1234"));
        s.action("comConfiguration")->trigger();
        // The same button opens and closes the port; with the port open, this click closes it.
        s.child<QPushButton>(s.main.comConfig(), "openPort")->click();
        QVERIFY(!s.rig.port.isOpen());
        for (int n = 2; n <= 5; ++n)
            QVERIFY(!s.main.toolbarButton(n)->isEnabled());
        // The menu route stays enabled with the port closed, which is why a task command has to
        // check the port again when it runs.
        for (const char *name : kTaskItems)
            QVERIFY(s.action(name)->isEnabled());
        for (int n : {1, 6, 7, 8})
            QVERIFY(s.main.toolbarButton(n)->isEnabled());
    }

    // A task window may have to write to the drive as it closes, so the children must close before
    // the port does. The fake's close work notes the port's state at that moment and sends a real
    // write.
    void exitClosesChildrenFirstWithThePortOpen()
    {
        MainWindowFixture s;
        registerFakes(s);
        s.connectAndLogIn(0, QStringLiteral("1234"));
        s.action("I_test")->trigger();
        FakeTask *t = openTasks(s).value(0);
        QVERIFY(t);
        bool portOpenWhileClosing = false;
        // Called from the fake's closing(), before the registry hears of the close. It writes to a
        // local flag by reference, which holds because the exit below closes the window within
        // this test.
        t->closeWork = [&s, &portOpenWhileClosing] {
            portOpenWhileClosing = s.rig.port.isOpen();
            // A closing transaction, as the tuning window ends its step test.
            s.rig.access.WriteReg(Reg::DriveAddress, Reg::StepTest, 0);
        };
        // Drops the requests of the probe and the login, so that the count of 1 below is the
        // closing write alone.
        s.rig.drive.clearRequests();
        s.action("exit")->trigger();
        QVERIFY(portOpenWhileClosing);
        // No error counted means the write was carried out over the open port and answered.
        QCOMPARE(s.rig.link.ErrCount(), quint8(0));
        QCOMPARE(s.rig.drive.requests().size(), 1);
        QVERIFY(!s.rig.port.isOpen());
        QVERIFY(!s.main.isVisible());
    }

    // Exit asks the children first; one refusal must leave the main window, the port and the task
    // window as they were. Button 8 and the window's own close() are both tried.
    void aChildThatRefusesStopsTheExit()
    {
        MainWindowFixture s;
        registerFakes(s);
        s.connectAndLogIn(0, QStringLiteral("1234"));
        s.main.toolbarButton(5)->trigger();
        FakeTask *t = openTasks(s).value(0);
        QVERIFY(t);
        t->refuseClose = true;
        s.main.toolbarButton(8)->trigger();
        QVERIFY(s.main.isVisible());
        QVERIFY(s.rig.port.isOpen());
        QCOMPARE(openTasks(s), QList<FakeTask *>{t});
        QVERIFY(s.rig.ctx.tasks.taskOpen());

        // The second attempt also shows that the refused one left nothing half closed: the same
        // window can still exit normally.
        t->refuseClose = false;
        QVERIFY(s.main.close());
        QVERIFY(!s.rig.port.isOpen());
    }

    // The picture is a BMP as shipped; one replaced by another format under
    // the same name is still shown.
    void backgroundStretchesToTheWorkspace_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("BMP") << QByteArray("BMP");
        QTest::newRow("PNG named en.bmp") << QByteArray("PNG");
    }
    // Reads the background from the brush of the workspace, so it checks the scaled image itself
    // and needs no screen capture.
    void backgroundStretchesToTheWorkspace()
    {
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("en.bmp"));
        // The format is given explicitly; going by the file name alone, both rows would be written
        // as BMP.
        QVERIFY(picture(QSize(64, 40)).save(file, format.constData()));
        MainWindowFixture s(file);
        QCOMPARE(s.main.backgroundPicture().size(), QSize(64, 40));
        // The second size is smaller than the first, so the image must be scaled anew on each
        // resize, and down as well as up.
        for (const QSize size : {QSize(900, 640), QSize(700, 500)}) {
            // The window starts maximised and has to leave that state for the resize to count.
            s.main.setWindowState(Qt::WindowNoState);
            s.main.resize(size);
            QCoreApplication::processEvents();
            const QImage shown = s.main.workspace()->background().textureImage();
            QCOMPARE(shown.size(), s.main.workspace()->size());
            // Stretched, not tiled: the picture's one bright row stays at the top only.
            QCOMPARE(shown.pixelColor(shown.width() / 2, 0).red() > 150, true);
            // At a workspace height of 400 the bright row, 1 of 40, covers about 10 rows at the
            // top, so the middle must be dark. The limits 150 and 50 leave room for smoothing
            // between red 200 and red 10.
            QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2).red() < 50, true);
        }
    }

    // The extension arrows of the menu bar and the toolbar, in both
    // directions and orientations, from the program's style.
    void extensionArrowsFromTheStyle_data()
    {
        // The pixmap travels as an int, so its enum needs no metatype declaration; the test casts
        // it back.
        QTest::addColumn<int>("pixmap");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<int>("smallest");
        QTest::newRow("horizontal") << int(QStyle::SP_ToolBarHorizontalExtensionButton) << Qt::LeftToRight << 8;
        QTest::newRow("horizontal, right to left")
            << int(QStyle::SP_ToolBarHorizontalExtensionButton) << Qt::RightToLeft << 8;
        QTest::newRow("vertical") << int(QStyle::SP_ToolBarVerticalExtensionButton) << Qt::LeftToRight << 5;
    }
    // Asks the style object directly, without a window. The direction reaches it through the style
    // option, as it would from a widget.
    void extensionArrowsFromTheStyle()
    {
        QFETCH(int, pixmap);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(int, smallest);
        PlainIconStyle style;
        QStyleOption option;
        option.direction = direction;
        const QIcon arrows = style.standardIcon(QStyle::StandardPixmap(pixmap), &option);
        QVERIFY(!arrows.isNull());
        // value(0) on an empty list is an invalid size of width -1, so an icon without sizes fails
        // here and does not crash.
        QCOMPARE(arrows.availableSizes().value(0).width(), smallest);
        QCOMPARE(arrows.availableSizes().size(), 3);
        // Any other picture is the platform style's own.
        QVERIFY(!style.standardIcon(QStyle::SP_DialogOkButton).isNull());
    }

    void missingOrUnreadablePictureLeavesThePlainBackground_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QByteArray() << false;
        // Starts with the two letters that mark a BMP file, so it may be taken for one by its
        // signature and must still fail when decoded.
        QTest::newRow("not a picture") << QByteArray("BM this is not a bitmap") << true;
        QTest::newRow("empty") << QByteArray() << true;
    }
    void missingOrUnreadablePictureLeavesThePlainBackground()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("en.bmp"));
        // "missing" and "empty" have the same empty content; only this flag tells a file that is
        // absent from one of length 0.
        if (exists) {
            // Closed at the end of this block, so its content is on disk before the window reads
            // it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // An untouched area supplies the platform's default brush to compare with, so no colour is
        // written into the test.
        QMdiArea plain;
        MainWindowFixture s(file);
        QVERIFY(s.main.backgroundPicture().isNull());
        s.main.resize(800, 600);
        QCoreApplication::processEvents();
        QCOMPARE(s.main.workspace()->background(), plain.background());
        QVERIFY(s.action("comConfiguration")->isEnabled());
    }

    // The lines are listed in label order: the first belongs to Label1, the second to Label2 and
    // so on.
    void infoWindowsShowTheirLinesInPlace_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("Product Information") << "productInfo"
                                             << "Dialog"
                                             << "Product Information" << QSize(twips(6750), twips(2955))
                                             << QStringList{"Korvane Digital Stepper", "Model : VX140",
                                                            "Date : 2010.10.07", "Web : www.korvane.example"};
        QTest::newRow("Contact us") << "contactUs"
                                    << "Info"
                                    << "Contact Us" << QSize(twips(5370), twips(3660))
                                    << QStringList{"Korvane Technology Co.,Ltd.",
                                                   "Tel : +1-555-0100",
                                                   "Fax : +1-555-0199",
                                                   "Web : www.korvane.example",
                                                   "Addr:",
                                                   "1 Example Road, Sample District, Example City",
                                                   "Postcode : 000000"};
    }
    // Opens each window by its menu item and finds it by object name. Both share one place, so
    // only size and texts vary by row.
    void infoWindowsShowTheirLinesInPlace()
    {
        QFETCH(QString, item);
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(QStringList, lines);
        MainWindowFixture s;
        s.action(qPrintable(item))->trigger();
        auto *w = s.main.findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), title);
        QCOMPARE(w->size(), size);
        QMdiSubWindow *frame = MainWindowFixture::frameOf(w);
        const QPoint place(twips(4000), twips(1480));
        QCOMPARE(frame->pos(), place);
        QStringList shown;
        for (int n = 1; n <= lines.size(); ++n) {
            auto *label = s.child<QLabel>(w, qPrintable(QStringLiteral("Label%1").arg(n)));
            shown << label->text();
            // The first line is the red heading; the rest share one light colour.
            const QColor expected = n == 1 ? QColor(255, 0, 0) : QColor(128, 255, 255);
            QCOMPARE(label->palette().color(QPalette::WindowText), expected);
        }
        QCOMPARE(shown, lines);
        // Fixed size, no minimise or maximise, and it stays where it was put.
        QCOMPARE(frame->minimumSize(), frame->maximumSize());
        QVERIFY(!(frame->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        frame->move(place + QPoint(40, 30));
        // No events are processed after the move, so the frame must have been put back by the time
        // move() returned.
        QCOMPARE(frame->pos(), place);
        // Asking again brings the same window forward.
        s.action(qPrintable(item))->trigger();
        // A second window of that name would make this 2, even if it lay hidden behind the first.
        QCOMPARE(s.main.findChildren<QWidget *>(name).size(), 1);
    }

    // Writes the file where the program looks for it, opens Contact Us and checks two replaced
    // lines and one left alone.
    void contactLinesComeFromAFileBesideTheProgram()
    {
        // A distributor's contact.ini beside the program replaces the lines it names.
        const QString file = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("contact.ini"));
        // Comes before the guard below, so a file that was already there ends the test without
        // being deleted.
        QVERIFY(!QFile::exists(file));
        // Runs on a failed check too, since QVERIFY returns from the method. A file left behind
        // would change the lines that the info window test expects.
        const auto cleanup = qScopeGuard([&file] { QFile::remove(file); });
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The literal is split after \x9f because a hex escape takes in all hex digits that
            // follow, and the next letter is an e. The two bytes are the UTF-8 form of ß. The
            // comment line and the blanks around the first equals sign must not end up in the
            // text.
            f.write("# ours\n[Contact]\nTelephone = Tel : 0123-456 789\nAddress=Hauptstra\xc3\x9f"
                    "e 1, Musterstadt\n");
        }
        MainWindowFixture s;
        s.action("contactUs")->trigger();
        auto *w = s.main.findChild<QWidget *>(QStringLiteral("Info"));
        QVERIFY(w);
        QCOMPARE(s.child<QLabel>(w, "Label2")->text(), QStringLiteral("Tel : 0123-456 789"));
        QCOMPARE(s.child<QLabel>(w, "Label6")->text(), QStringLiteral("Hauptstraße 1, Musterstadt"));
        // The file does not name the fax, so that line keeps its built-in text.
        QCOMPARE(s.child<QLabel>(w, "Label3")->text(), QStringLiteral("Fax : +1-555-0199"));
    }

    // Alt and a menu's underlined letter open it.
    void menusOpenByTheirMnemonics()
    {
        MainWindowFixture s;
        s.main.activateWindow();
        // Shortcuts reach only the active window; without this wait the Alt key could be lost.
        QVERIFY(QTest::qWaitForWindowActive(&s.main));
        QTest::keyClick(&s.main, Qt::Key_O, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), s.child<QMenu>(&s.main, "operation"));
        // Sent to the open menu without Alt, where the underlined letter alone chooses the item,
        // here Com Configuration.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_C);
        QTRY_VERIFY(s.main.comConfig() && s.main.comConfig()->isVisible());
    }

    // Enter in a field presses the window's default button: Log In's OK,
    // User Password's Apply.
    void enterPressesTheDefaultButton()
    {
        MainWindowFixture s;
        s.pressOpen();
        LogInWindow *login = s.main.logIn();
        QVERIFY(login);
        s.child<QComboBox>(login, "Combo1")->setCurrentIndex(1);
        auto *password = s.child<QLineEdit>(login, "Text1");
        QTest::keyClicks(password, QStringLiteral("8888"));
        QTest::keyClick(password, Qt::Key_Return);
        // The login talks to the drive, so the window may go a little after the key press.
        QTRY_VERIFY(!s.main.logIn());
        // Tells that the login went through as Administrator, as this item is off for User.
        QVERIFY(s.action("SetPassWord")->isEnabled());

        s.action("SetPassWord")->trigger();
        UserPasswordWindow *w = s.main.userPassword();
        QTest::keyClicks(s.child<QLineEdit>(w, "Text2"), QStringLiteral("4321"));
        QTest::keyClicks(s.child<QLineEdit>(w, "Text3"), QStringLiteral("4321"));
        // Answering No stops at the question. The one recorded text then proves that Enter reached
        // Apply, and the password is left unchanged.
        s.rig.prompter.answers = {MsgResult::No};
        // The keypad's Enter is a different key code from Return, used for Log In above; both must
        // press the button.
        QTest::keyClick(s.child<QLineEdit>(w, "Text3"), Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(s.rig.prompter.texts(), QStringList{QStringLiteral("Confirm to modify user password！")});
    }

    // A window larger than the workspace is reached by scrolling.
    // A window keeps its own place where the workspace shows it whole there,
    // and moves up and left only as far as it must to lie whole in sight (a
    // large scale, a small screen); one larger than the workspace starts at
    // its top-left corner.
    void windowLiesWholeInSight_data()
    {
        QTest::addColumn<QSize>("mainSize");
        QTest::addColumn<bool>("ownPlace");
        QTest::newRow("room enough") << QSize(1200, 900) << true;
        QTest::newRow("too little room below and beside") << QSize(700, 480) << false;
        QTest::newRow("smaller than the window") << QSize(420, 300) << false;
    }
    // Com Config is the sample window. Its own place is 4500 by 1500 twips, which at 15 twips to
    // the pixel is 300 by 100.
    void windowLiesWholeInSight()
    {
        QFETCH(QSize, mainSize);
        QFETCH(bool, ownPlace);
        MainWindowFixture s;
        s.main.setWindowState(Qt::WindowNoState);
        s.main.resize(mainSize);
        QCoreApplication::processEvents();
        s.action("comConfiguration")->trigger();
        QWidget *frame = MainWindowFixture::frameOf(s.main.comConfig());
        // The viewport leaves out any scroll bars, so it is the part a user really sees, and frame
        // positions are relative to it.
        const QRect area = s.main.workspace()->viewport()->rect();
        const QRect shown = frame->geometry();
        const QPoint own(twips(4500), twips(1500));
        if (ownPlace) {
            QCOMPARE(shown.topLeft(), own);
            return;
        }
        QVERIFY(shown.left() < own.x() || shown.top() < own.y());
        QVERIFY(shown.left() >= 0 && shown.top() >= 0);
        // Whole in sight where it fits; else from the corner, the rest by scrolling.
        QCOMPARE(shown.right() <= area.right(), shown.width() <= area.width());
        QCOMPARE(shown.bottom() <= area.bottom(), shown.height() <= area.height());
        if (shown.width() > area.width())
            QCOMPARE(shown.left(), 0);
        if (shown.height() > area.height())
            QCOMPARE(shown.top(), 0);
    }

    // Where the window is larger than the workspace, its far corner must still be reachable, so
    // the scroll range has to cover it.
    void workspaceScrollsToALargerWindow()
    {
        MainWindowFixture s;
        s.main.resize(420, 300);
        s.action("comConfiguration")->trigger();
        QMdiArea *ws = s.main.workspace();
        QTRY_VERIFY(ws->verticalScrollBar()->maximum() > 0);
        ws->verticalScrollBar()->setValue(ws->verticalScrollBar()->maximum());
        ws->horizontalScrollBar()->setValue(ws->horizontalScrollBar()->maximum());
        QWidget *frame = MainWindowFixture::frameOf(s.main.comConfig());
        // Taken after scrolling, because scrolling moves the frames inside the viewport and so
        // changes their geometry.
        const QRect shown = frame->geometry();
        QVERIFY2(ws->viewport()->rect().contains(QPoint(shown.right(), shown.bottom())),
                 "the window's far corner cannot be scrolled into view");
    }

    // Panels 3 and 4 show the connection and give way first: the date and
    // time never lose a character; closing the port clears them.
    void connectionPanelsGiveWayToTheClock()
    {
        // Declared before the fixture, which keeps a pointer to it, so that it is destroyed after
        // the window.
        FakePortInfoSource host;
        PortInfo adapter = FakePortInfoSource::usb(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3"),
                                                   QStringLiteral("A1B2C3"));
        adapter.description = QStringLiteral("FT232R USB UART with a rather long description");
        host.devices = {adapter};
        // With an empty map no port is pinned, so COM1 comes from the host's one device and the
        // panel can show its name and description.
        MainWindowFixture s(host, PortMap());
        s.connectAndLogIn(1, QStringLiteral("8888"));
        s.main.resize(640, 480);
        // Lets the pending layout events run, so the widths read below belong to the new size.
        QTest::qWait(0);
        auto *bar = s.child<QStatusBar>(&s.main, "StatusBar1");
        const auto panel = [&](int n) { return s.child<QLabel>(bar, qPrintable(QStringLiteral("Panel%1").arg(n))); };
        const QString port = QStringLiteral("COM1: %1 (%2)").arg(adapter.device, adapter.description);
        QCOMPARE(panel(3)->text(), port);
        QCOMPARE(panel(3)->toolTip(), port);
        QCOMPARE(panel(4)->text(), QStringLiteral("VX140 V1.2 · Administrator"));
        // The label is narrower than its text, so it has given way, while text() and the tooltip
        // still hold the whole string.
        QVERIFY(panel(3)->width() < panel(3)->fontMetrics().horizontalAdvance(port));
        // Panels 7 and 9 are date and time; their inner width must hold the full text, so no
        // character is cut.
        for (int n : {7, 9})
            QVERIFY2(panel(n)->contentsRect().width() >= panel(n)->fontMetrics().horizontalAdvance(panel(n)->text()),
                     qPrintable(panel(n)->text()));
        // However narrow, the panels stay side by side, none over the next;
        // the maker's name gives way too (whole in its tooltip).
        for (int n = 1; n < 9; ++n)
            QVERIFY2(panel(n)->geometry().right() < panel(n + 1)->geometry().left(), qPrintable(QString::number(n)));
        QCOMPARE(panel(5)->text(), QStringLiteral("Korvane Technology Co.,Ltd."));
        QCOMPARE(panel(5)->toolTip(), panel(5)->text());

        s.action("comConfiguration")->trigger();
        // The port is open, so this click closes it, and both connection panels must then be
        // empty.
        QTest::mouseClick(s.child<QPushButton>(s.main.comConfig(), "openPort"), Qt::LeftButton);
        QVERIFY(!s.rig.port.isOpen());
        QVERIFY(panel(3)->text().isEmpty() && panel(4)->text().isEmpty());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
