#include "shell/MainWindow.h"

#include "link/DriveIdentity.h"
#include "link/ModbusLink.h"
#include "link/SerialPort.h"
#include "link/Texts.h"
#include "link/WhenLinkFree.h"
#include "shell/AppContext.h"
#include "shell/ComConfigWindow.h"
#include "shell/ConnectionTexts.h"
#include "shell/DeviceWatch.h"
#include "shell/ElidedLabel.h"
#include "shell/InfoWindows.h"
#include "shell/LogInWindow.h"
#include "shell/Pictures.h"
#include "shell/Prompter.h"
#include "shell/ShellWindow.h"
#include "shell/StatusPanel.h"
#include "shell/TaskWindows.h"
#include "shell/Texts.h"
#include "shell/TrafficMonitorWindow.h"
#include "shell/UserPasswordWindow.h"
#include "shell/WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <tuple>

namespace
{
const char *const kFixedPos = "calibrixFixedPos";

QLabel *panel(QStatusBar *bar, int n, const QString &text)
{
    // Panels 3 and 4 tell the connection, and 5 the maker: they give up room
    // first, the maker's name whole in its tooltip.
    const bool givesWay = n == 3 || n == 4 || n == 5;
    QLabel *label = givesWay ? new ElidedLabel(text, bar) : new QLabel(text, bar);
    label->setObjectName(QStringLiteral("Panel%1").arg(n));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    if (givesWay)
        label->setToolTip(text);
    else
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 12);
    return label;
}
} // namespace

namespace
{
// No host devices: only the entries given on the command line.
class NoHostDevices final : public PortInfoSource
{
public:
    QList<PortInfo> ports() const override { return {}; }
};

// Text that must show whole: its width, and some room for the panel's frame.
int wholeWidth(const QLabel *label, const QString &text)
{
    return label->fontMetrics().horizontalAdvance(text) + label->fontMetrics().averageCharWidth() + 12;
}
} // namespace

MainWindow::MainWindow(AppContext &ctx, PortMap pinned, const QString &backgroundFile, StatusPanel *statusPanel,
                       QWidget *parent)
    : QMainWindow(parent), ctx_(ctx)
{
    static NoHostDevices noHostDevices;
    devices_ = new DeviceWatch(ctx_.portInfo ? *ctx_.portInfo : noHostDevices, pinned, ctx_.link, this);
    connect(devices_, &DeviceWatch::looked, this, &MainWindow::devicesLooked);
    // Every frame from the start, so that a monitor opened after a fault shows it.
    ctx_.link.setObserver(&traffic_);
    // The loss comes from inside a transaction: act on it from the event loop.
    ctx_.port.setLostHandler([this] { QMetaObject::invokeMethod(this, &MainWindow::portLost, Qt::QueuedConnection); });

    setObjectName(QStringLiteral("MDIForm1"));
    setWindowTitle(QStringLiteral("Digital Stepper - Calibrix"));
    setWindowIcon(Pictures::icon(QStringLiteral("calibrix")));

    workspace_ = new QMdiArea(this);
    workspace_->setObjectName(QStringLiteral("workspace"));
    workspace_->installEventFilter(this);
    // Windows joining the workspace: the traffic monitor makes way for them.
    viewport_ = workspace_->viewport();
    viewport_->installEventFilter(this);
    // A window larger than the workspace (a large font, a small screen) is
    // reached by scrolling.
    workspace_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    workspace_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(workspace_);
    // The host's devices are read once the window is up, not before.
    devices_->lookAfterFirstPaint(workspace_->viewport());

    buildMenus();
    buildToolbar();
    buildStatusBar(statusPanel);

    ctx_.tasks.setHost([this](TaskWindow *w) { addWindow(w)->show(); });

    // Start-up: maximised, no task window, task commands off until a login.
    // Without a window manager to maximise it, the window still covers the screen.
    if (const QScreen *s = screen())
        setGeometry(s->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
    ctx_.tasks.reset();
    setTaskToolbarEnabled(false);
    setUserPasswordEnabled(false);
    setTaskCommandsEnabled(false);

    if (!backgroundFile.isEmpty()) {
        QString error;
        background_ = Pictures::background(backgroundFile, &error);
        if (background_.isNull())
            qWarning("background picture %s not read: %s", qPrintable(backgroundFile), qPrintable(error));
    }
}

MainWindow::~MainWindow()
{
    // Task windows outlive nothing of ours: drop the host that points here.
    ctx_.tasks.setHost({});
    ctx_.port.setLostHandler({});
    ctx_.link.setObserver(nullptr);
}

PortMap MainWindow::ports() const
{
    return devices_->directory().map();
}

void MainWindow::buildMenus()
{
    const auto item = [this](QMenu *menu, const char *name, const QString &text, auto slot) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    // Each menu and item has its mnemonic (Alt+O opens Option); the texts
    // shown are the same apart from the underlined letter.
    QMenu *operation = menuBar()->addMenu(QStringLiteral("&Option"));
    operation->setObjectName(QStringLiteral("operation"));
    item(operation, "comConfiguration", QStringLiteral("&Com Configuration"), &MainWindow::showComConfig);
    parametersCommand_ = item(operation, "displaypara", QStringLiteral("&Read/write driver parameter "),
                              [this] { runTask(TaskKind::Parameters, parametersCommand_); });
    item(operation, "load", QStringLiteral("&Log In"), [this] {
        if (ctx_.port.isOpen())
            showLogIn();
        else
            ctx_.prompter.show(Texts::ConfigureComFirst, Texts::ComErrorTitle);
    });
    item(operation, "trafficMonitor", QStringLiteral("&Traffic Monitor"), &MainWindow::showTrafficMonitor);
    item(operation, "exit", QStringLiteral("E&xit"), &QWidget::close);

    tuningMenu_ = menuBar()->addMenu(QStringLiteral("&Tuning"));
    tuningMenu_->setObjectName(QStringLiteral("graphic"));
    currentTuningCommand_ = item(tuningMenu_, "I_test", QStringLiteral("&CurrentLoop"),
                                 [this] { runTask(TaskKind::CurrentTuning, currentTuningCommand_); });
    systemConfigCommand_ = item(tuningMenu_, "P_test", QStringLiteral("&SystemConfig"),
                                [this] { runTask(TaskKind::SystemConfig, systemConfigCommand_); });

    errCheckCommand_ = menuBar()->addAction(QStringLiteral("&Err_check"));
    errCheckCommand_->setObjectName(QStringLiteral("ErrCheck"));
    connect(errCheckCommand_, &QAction::triggered, this, [this] { runTask(TaskKind::ErrCheck, errCheckCommand_); });

    QMenu *about = menuBar()->addMenu(QStringLiteral("&About"));
    about->setObjectName(QStringLiteral("about"));
    item(about, "productInfo", QStringLiteral("&Product Information"), &MainWindow::showProductInfo);
    item(about, "contactUs", QStringLiteral("&Contact us"), &MainWindow::showContactUs);
    userPasswordCommand_ = item(about, "SetPassWord", QStringLiteral("&User Password"), &MainWindow::showUserPassword);
}

void MainWindow::buildToolbar()
{
    toolbar_ = addToolBar(QStringLiteral("Toolbar1"));
    toolbar_->setObjectName(QStringLiteral("Toolbar1"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolbar_->setIconSize(QSize(32, 32));
    toolbar_->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    // The captions are the drive maker's Chinese; the tooltips say in English
    // what each button does, with the menu item it stands for.
    struct Button {
        const char *text;
        const char *tip;
        const char *icon;
        std::function<void()> command;
    };
    const Button buttons[] = {
        {"通信设置", "Communication settings (Option > Com Configuration)", "comm", [this] { showComConfig(); }},
        {"配置参数显示",
         "Parameter display: read and write the drive's parameters (Option > Read/write driver parameter)",
         "paramtable", [this] { runTask(TaskKind::Parameters, toolbarButtons_[2]); }},
        {"电流环显示", "Current loop tuning (Tuning > CurrentLoop)", "currentloop",
         [this] { runTask(TaskKind::CurrentTuning, toolbarButtons_[3]); }},
        {"参数设定", "Parameter setting: motor, smoother, resonance and pulser (Tuning > SystemConfig)", "settings",
         [this] { runTask(TaskKind::SystemConfig, toolbarButtons_[4]); }},
        {"故障查询", "Fault query: the drive's faults and fault history (Err_check)", "faults",
         [this] { runTask(TaskKind::ErrCheck, toolbarButtons_[5]); }},
        {"联系信息", "Contact information (About > Contact us)", "contact", [this] { showContactUs(); }},
        {"版本信息", "Version information (About > Product Information)", "version", [this] { showProductInfo(); }},
        {"退出", "Exit", "exit", [this] { close(); }},
    };
    int n = 1;
    for (const Button &b : buttons) {
        QAction *a = toolbar_->addAction(Pictures::icon(QLatin1String(b.icon)), QString::fromUtf8(b.text));
        a->setObjectName(QStringLiteral("Toolbar1_%1").arg(n));
        a->setToolTip(QLatin1String(b.tip));
        connect(a, &QAction::triggered, this, b.command);
        toolbarButtons_[size_t(n)] = a;
        ++n;
    }
}

void MainWindow::buildStatusBar(StatusPanel *statusPanel)
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    const QString texts[] = {QStringLiteral("Status:"),
                             {},
                             {},
                             {},
                             QStringLiteral("Korvane Technology Co.,Ltd."),
                             QStringLiteral("Date:"),
                             {},
                             QStringLiteral("Time:"),
                             {}};
    for (int n = 1; n <= 9; ++n) {
        panels_[size_t(n)] = panel(bar, n, texts[n - 1]);
        bar->addWidget(panels_[size_t(n)], n == 2 ? 1 : 0);
    }
    panels_[2]->setMinimumWidth(panels_[2]->fontMetrics().horizontalAdvance(Texts::StatusBusy) + 24);
    if (statusPanel)
        statusPanel->attach(panels_[2]);
    else
        panels_[2]->setText(ctx_.status.text());

    clockTimer_ = new QTimer(this);
    clockTimer_->setSingleShot(true); // armed by each refresh for the next change
    connect(clockTimer_, &QTimer::timeout, this, &MainWindow::refreshClock);
    refreshClock();
}

void MainWindow::refreshClock()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale locale;
    // The widest date and time of this locale's short forms keep their
    // panels wide enough all year round.
    for (const auto &[n, text, widest] : {std::tuple{7, locale.toString(now.date(), QLocale::ShortFormat),
                                                     locale.toString(QDate(2000, 12, 28), QLocale::ShortFormat)},
                                          std::tuple{9, locale.toString(now.time(), QLocale::ShortFormat),
                                                     locale.toString(QTime(23, 58, 58), QLocale::ShortFormat)}}) {
        QLabel *label = panels_[size_t(n)];
        label->setText(text);
        label->setMinimumWidth(std::max(wholeWidth(label, text), wholeWidth(label, widest)));
    }
    // The panels change once a minute unless the locale's short time shows
    // seconds: the thread is not woken in between (nor is a wait of the link).
    const bool seconds = locale.timeFormat(QLocale::ShortFormat).contains(QLatin1Char('s'));
    const int period = seconds ? 1000 : 60000;
    const qint64 intoPeriod = now.time().msecsSinceStartOfDay() % period;
    clockTimer_->start(int(period - intoPeriod) + 20);
}

namespace
{
// A window that has accepted its close is gone, even before it is deleted.
template <class W> W *alive(const QPointer<W> &window)
{
    return window && !window->isClosed() ? window.data() : nullptr;
}
} // namespace

ComConfigWindow *MainWindow::comConfig() const
{
    return alive(comConfig_);
}
LogInWindow *MainWindow::logIn() const
{
    return alive(logIn_);
}
UserPasswordWindow *MainWindow::userPassword() const
{
    return alive(userPassword_);
}
TrafficMonitorWindow *MainWindow::trafficMonitor() const
{
    return alive(trafficMonitor_);
}

QAction *MainWindow::toolbarButton(int n) const
{
    return n >= 1 && n <= 8 ? toolbarButtons_[size_t(n)] : nullptr;
}

void MainWindow::setToolbarButtonEnabled(int n, bool enabled)
{
    if (QAction *a = toolbarButton(n))
        a->setEnabled(enabled);
}

void MainWindow::setTaskToolbarEnabled(bool enabled)
{
    for (int n = 2; n <= 5; ++n)
        setToolbarButtonEnabled(n, enabled);
}

void MainWindow::setTaskCommandsEnabled(bool enabled)
{
    setTaskToolbarEnabled(enabled);
    for (QAction *a : {parametersCommand_, currentTuningCommand_, systemConfigCommand_, errCheckCommand_})
        a->setEnabled(enabled);
    tuningMenu_->setEnabled(enabled);
    tuningMenu_->menuAction()->setEnabled(enabled);
}

void MainWindow::setUserPasswordEnabled(bool enabled)
{
    userPasswordCommand_->setEnabled(enabled);
}

void MainWindow::runTask(TaskKind kind, QAction *command)
{
    // A task window talks to the drive as soon as it opens. While a sequence
    // has the link (Com Config's probe, Log In's reads, the password write, a
    // task window's close), the command waits for it and then meets the
    // task-window rule; pressed again meanwhile, it still runs once.
    if (waiting_.contains(kind))
        return;
    waiting_.append(kind);
    whenLinkFree(ctx_.link, this, [this, kind, pressed = QPointer<QAction>(command)] {
        if (!waiting_.removeOne(kind))
            return; // dropped by the exit
        // A Log In that loaded meanwhile turned the command off until the next login.
        if (pressed && pressed->isEnabled())
            ctx_.tasks.open(kind);
    });
}

template <class W> void MainWindow::bringToFront(W *window)
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget())) {
        sub->show();
        sub->raise();
        workspace_->setActiveSubWindow(sub);
    }
    window->show();
}

void MainWindow::showComConfig()
{
    if (!alive(comConfig_)) {
        comConfig_ = new ComConfigWindow(ctx_, *devices_);
        connect(comConfig_, &ComConfigWindow::portOpened, this, &MainWindow::portOpened);
        connect(comConfig_, &ComConfigWindow::portClosed, this, &MainWindow::portClosed);
        addWindow(comConfig_);
    }
    bringToFront(comConfig_.data());
    comConfig_->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showLogIn()
{
    // Showing it while it is open only brings it to the front.
    if (alive(logIn_)) {
        bringToFront(logIn_.data());
        return;
    }
    logIn_ = new LogInWindow(ctx_);
    connect(logIn_, &LogInWindow::loginAbandoned, this, [this] {
        setTaskCommandsEnabled(false);
        model_.reset();
        firmware_.reset();
        role_.clear();
        showConnection();
    });
    connect(logIn_, &LogInWindow::closedWithoutLogin, this, [this] { setTaskCommandsEnabled(false); });
    connect(logIn_, &LogInWindow::identified, this,
            [this](std::optional<quint16> model, std::optional<quint16> firmware) {
                model_ = model;
                firmware_ = firmware;
                // Kept with every step capture of this drive.
                ctx_.tuning.driveModel = model ? DriveIdentity::modelName(*model) : QString();
                ctx_.tuning.driveFirmware = firmware ? DriveIdentity::firmwareText(*firmware) : QString();
                showConnection();
            });
    connect(logIn_, &LogInWindow::loggedIn, this, [this](bool administrator) {
        setUserPasswordEnabled(administrator);
        setTaskCommandsEnabled(true);
        role_ = administrator ? QStringLiteral("Administrator") : QStringLiteral("User");
        showConnection();
    });
    addWindow(logIn_);
    bringToFront(logIn_.data());
    logIn_->load();
}

void MainWindow::portOpened()
{
    setToolbarButtonEnabled(1, true);
    openEntry_ = comConfig_ ? comConfig_->portNo() : 0;
    openDevice_ = devices_->entry(openEntry_).info;
    lostEntry_ = 0;
    devices_->watch(this, false);
    showConnection();
    // A Log In window still open from before (its reads broken off when the
    // link went, or made on another port) reads the drive that answered now;
    // a new one reads it as it opens.
    QPointer<LogInWindow> left = logIn();
    showLogIn();
    if (left && !left->loading())
        left->load();
}

void MainWindow::portClosed()
{
    setTaskToolbarEnabled(false);
    openEntry_ = 0;
    model_.reset();
    firmware_.reset();
    ctx_.tuning.driveModel.clear();
    ctx_.tuning.driveFirmware.clear();
    role_.clear();
    showConnection();
}

void MainWindow::portLost()
{
    // A device lost while Com Config probes it is told by Com Config's own message.
    if (!openEntry_ || ctx_.port.isOpen())
        return;
    const int com = openEntry_;
    const QString device = openDevice_.device;
    // The "port closed" state at once, as after Close.
    portClosed();
    if (ComConfigWindow *config = comConfig())
        config->showPortState();
    lostEntry_ = com;
    devices_->watch(this, true);
    // Said once, after the exchange that met the loss has told its own failure.
    whenLinkFree(ctx_.link, this, [this, com, device] {
        ctx_.prompter.show(ConnectionTexts::lost(com, device), ConnectionTexts::lostTitle(), MsgButtons::Ok,
                           MsgIcon::Exclamation);
    });
}

void MainWindow::devicesLooked()
{
    if (!lostEntry_ || ctx_.port.isOpen() || !devices_->entry(lostEntry_).present)
        return;
    // The device is back (the same serial number, or the same path): Com
    // Config offers to open it; opening probes and logs in as usual.
    const int com = lostEntry_;
    lostEntry_ = 0;
    devices_->watch(this, false);
    showComConfig();
    comConfig_->offerReopen(com);
}

void MainWindow::showConnection()
{
    const QString port = openEntry_ ? ConnectionTexts::portPanel(openEntry_, openDevice_) : QString();
    const QString drive = openEntry_ ? ConnectionTexts::drivePanel(model_, firmware_, role_) : QString();
    panels_[3]->setText(port);
    panels_[3]->setToolTip(port);
    panels_[4]->setText(drive);
    panels_[4]->setToolTip(drive);
}

void MainWindow::showTrafficMonitor()
{
    if (!alive(trafficMonitor_)) {
        trafficMonitor_ = new TrafficMonitorWindow(traffic_, ctx_.prompter);
        trafficMonitor_->followLink(&ctx_.link);
        QMdiSubWindow *frame = addWindow(trafficMonitor_);
        frame->setProperty(WindowPlacement::MakesWay, true);
        monitorSize_ = frame->size();
    }
    bringToFront(trafficMonitor_.data());
}

void MainWindow::keepMonitorClear()
{
    TrafficMonitorWindow *monitor = trafficMonitor();
    auto *frame = monitor ? qobject_cast<QMdiSubWindow *>(monitor->parentWidget()) : nullptr;
    if (!frame || !frame->isVisible() || frame->isMinimized() || frame->isMaximized())
        return;
    QList<QRect> others;
    for (const QMdiSubWindow *sub : workspace_->subWindowList())
        if (sub != frame && sub->isVisible() && !sub->isMinimized())
            others << sub->geometry();
    if (WindowPlacement::overlap(frame->geometry(), others) == 0)
        return;
    // The monitor watches beside the work; it never sits over a window's
    // controls when the workspace has room for both, and covers least otherwise.
    WindowPlacement::Request request;
    request.area = workspace_->viewport()->rect();
    request.want = monitorSize_.isValid() ? monitorSize_ : frame->size();
    request.minimum = frame->minimumSizeHint().boundedTo(request.want);
    request.keepClear = others;
    frame->setGeometry(WindowPlacement::place(request));
}

void MainWindow::showUserPassword()
{
    if (!alive(userPassword_)) {
        userPassword_ = new UserPasswordWindow(ctx_);
        addWindow(userPassword_);
    }
    bringToFront(userPassword_.data());
}

void MainWindow::showProductInfo()
{
    if (!alive(productInfo_)) {
        productInfo_ = new ProductInfoWindow(ContactInfo::load());
        addWindow(productInfo_, false);
    }
    bringToFront(productInfo_.data());
}

void MainWindow::showContactUs()
{
    if (!alive(contactUs_)) {
        contactUs_ = new ContactUsWindow(ContactInfo::load());
        addWindow(contactUs_, false);
    }
    bringToFront(contactUs_.data());
}

namespace
{
// A window that chose its own title-bar buttons keeps them; one of fixed size
// gets a title and a close box only. A workspace frame shows its close button,
// and answers Ctrl+F4, only when it also has the system menu: every window
// here that has a close box gets that too.
Qt::WindowFlags frameFlags(const QWidget *window, bool fixedSize)
{
    Qt::WindowFlags flags = Qt::SubWindow;
    if (window->windowFlags() & Qt::CustomizeWindowHint)
        flags |= window->windowFlags() & ~Qt::WindowType_Mask;
    else if (fixedSize)
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (flags & Qt::WindowCloseButtonHint)
        flags |= Qt::WindowSystemMenuHint;
    return flags;
}

// A window's own place where the workspace shows all of it there; otherwise
// (a large scale, a small screen) moved up and left just far enough to lie
// whole in sight, and never past the top-left corner: a window larger than
// the workspace starts there and the rest is reached by scrolling. A window
// that had to move keeps clear of the room the workspace's scroll bars take
// when they come (it, or a window after it, does not fit).
QPoint inSight(QPoint at, QSize frame, QSize area, int scrollBar)
{
    if (area.isEmpty() || QRect(QPoint(0, 0), area).contains(QRect(at, frame)))
        return at;
    area -= QSize(scrollBar, scrollBar);
    return {std::max(0, std::min(at.x(), area.width() - frame.width())),
            std::max(0, std::min(at.y(), area.height() - frame.height()))};
}
} // namespace

QMdiSubWindow *MainWindow::addWindow(QWidget *window, bool movable)
{
    const QPoint wanted = window->pos();
    const QSize client = window->size();
    const bool fixedSize = window->minimumSize() == window->maximumSize();
    QMdiSubWindow *sub = workspace_->addSubWindow(window, frameFlags(window, fixedSize));
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setOption(QMdiSubWindow::RubberBandMove, false);
    sub->ensurePolished();

    const QSize outer = client.grownBy(sub->contentsMargins());
    if (fixedSize)
        sub->setFixedSize(outer);
    else
        sub->resize(outer);
    const QPoint at = inSight(wanted, sub->size(), workspace_->viewport()->size(),
                              workspace_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, workspace_));
    sub->move(at);
    if (!movable)
        sub->setProperty(kFixedPos, at);
    sub->installEventFilter(this);
    window->installEventFilter(this);
    // The window deletes itself when it closes; its frame goes with it.
    connect(window, &QObject::destroyed, sub, &QObject::deleteLater);
    return sub;
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == workspace_) {
        if (event->type() == QEvent::Resize)
            paintBackground();
        return false;
    }
    if (watched == viewport_) {
        // Polished before it first shows (and no longer under construction).
        if (event->type() == QEvent::ChildPolished)
            if (auto *sub = qobject_cast<QMdiSubWindow *>(static_cast<QChildEvent *>(event)->child()))
                sub->installEventFilter(this);
        return false;
    }
    if (auto *sub = qobject_cast<QMdiSubWindow *>(watched)) {
        // A window shown where it stands (each is placed before it shows).
        if (event->type() == QEvent::Show)
            keepMonitorClear();
        const QVariant fixedPos = sub->property(kFixedPos);
        if (event->type() == QEvent::Move && fixedPos.isValid() && sub->pos() != fixedPos.toPoint())
            sub->move(fixedPos.toPoint());
        return false;
    }
    if (event->type() == QEvent::Hide) {
        // A window that hides itself hides its frame too (Com Config after a
        // successful probe stays loaded but out of sight).
        auto *w = qobject_cast<QWidget *>(watched);
        if (w && w->isHidden())
            if (auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget()))
                sub->hide();
    }
    return false;
}

void MainWindow::paintBackground()
{
    // A minimised window has no client area: the background stays as it was.
    const QSize area = workspace_->size();
    if (background_.isNull() || area.width() <= 0 || area.height() <= 0)
        return;
    workspace_->setBackground(
        QBrush(QPixmap::fromImage(background_.scaled(area, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))));
    workspace_->viewport()->update();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Children first, each with its own closing work while the port is still
    // open; one that refuses keeps the program running.
    QList<QPointer<QMdiSubWindow>> subs;
    for (QMdiSubWindow *sub : workspace_->subWindowList())
        subs.append(sub);
    for (const QPointer<QMdiSubWindow> &sub : std::as_const(subs)) {
        if (sub && !sub->close()) {
            event->ignore();
            return;
        }
    }
    // A command pressed during a child's closing work goes with the program.
    waiting_.clear();
    if (ctx_.port.isOpen())
        ctx_.port.close();
    clockTimer_->stop();
    event->accept();
}
