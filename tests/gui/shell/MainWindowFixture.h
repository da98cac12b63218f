#pragma once

#include "TestRig.h"

#include "shell/ComConfigWindow.h"
#include "shell/LogInWindow.h"
#include "shell/MainWindow.h"
#include "shell/Twips.h"
#include "shell/UserPasswordWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QtTest>

// The main window around a simulated drive on COM1.
struct MainWindowFixture {
    TestRig rig;
    MainWindow main;

    explicit MainWindowFixture(const QString &background = {}) : main(rig.ctx, com1OnDrive(), background)
    {
        main.show();
    }
    // The port list's entries from `host`'s devices around `pinned`.
    MainWindowFixture(PortInfoSource &host, const PortMap &pinned) : main(withHost(rig, host), pinned, {})
    {
        main.show();
    }
    static AppContext &withHost(TestRig &rig, PortInfoSource &host)
    {
        rig.ctx.portInfo = &host;
        return rig.ctx;
    }

    static PortMap com1OnDrive()
    {
        PortMap ports;
        ports.map(1, QStringLiteral("sim:drive"), QStringLiteral("simulated drive"));
        return ports;
    }

    QAction *action(const char *name) const
    {
        auto *a = main.findChild<QAction *>(QLatin1String(name));
        if (!a)
            qFatal("no action %s", name);
        return a;
    }
    template <class T> T *child(QWidget *in, const char *name) const
    {
        auto *w = in->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }

    // Com Config's Open, as a user presses it on a fresh window.
    void pressOpen()
    {
        action("comConfiguration")->trigger();
        QVERIFY(main.comConfig());
        child<QPushButton>(main.comConfig(), "openPort")->click();
    }

    // Types into the Log In window and presses OK. The window must be open.
    void logIn(int account, const QString &password)
    {
        LogInWindow *w = main.logIn();
        QVERIFY(w);
        child<QComboBox>(w, "Combo1")->setCurrentIndex(account);
        child<QLineEdit>(w, "Text1")->setText(password);
        child<QPushButton>(w, "Command1")->click();
    }

    // Opens the port through Com Config and logs in (the probe opens Log In).
    void connectAndLogIn(int account, const QString &password)
    {
        pressOpen();
        logIn(account, password);
    }

    static QMdiSubWindow *frameOf(QWidget *w) { return qobject_cast<QMdiSubWindow *>(w->parentWidget()); }
};

// A task window for the rule, standing in for the real ones.
class FakeTask : public TaskWindow
{
    Q_OBJECT
public:
    FakeTask(AppContext &ctx, TaskKind kind) : TaskWindow(ctx.link), ctx_(ctx), kind_(kind)
    {
        setObjectName(QStringLiteral("FakeTask%1").arg(int(kind)));
        setWindowTitle(objectName());
        resize(twips(6000), twips(3000));
        move(twips(600), twips(450));
    }
    TaskKind kind() const override { return kind_; }
    void load() override { ctx_.tasks.windowLoaded(kind_); }

    bool refuseClose = false;
    std::function<void()> closeWork;

protected:
    CloseAnswer closeRequested() override { return refuseClose ? CloseAnswer::Refuse : CloseAnswer::Accept; }
    bool closing() override
    {
        if (closeWork)
            closeWork();
        ctx_.tasks.windowClosed(kind_);
        return true;
    }

private:
    AppContext &ctx_;
    TaskKind kind_;
};
