#pragma once

#include "link/PortDiscovery.h"
#include "link/PortMap.h"
#include "link/TrafficLog.h"

#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <optional>

class ComConfigWindow;
class DeviceWatch;
class TrafficMonitorWindow;
class ProductInfoWindow;
class ContactUsWindow;
class LogInWindow;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QTimer;
class QToolBar;
class StatusPanel;
class UserPasswordWindow;
struct AppContext;
enum class TaskKind : int;

// The main window: menus, toolbar, status bar and the workspace in which
// every other window opens. It owns the enabling of the task commands, the
// background picture, and the order of things at exit.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // `backgroundFile` is the picture stretched over the workspace; when it
    // is missing or unreadable the workspace keeps its plain colour.
    // `statusPanel`, when given, is the context's status text: panel 2 shows
    // it from then on (otherwise panel 2 shows the text it has now).
    // `pinned` are the port list's entries given on the command line; the
    // others take the devices of the context's port-info source.
    MainWindow(AppContext &ctx, PortMap pinned, const QString &backgroundFile, StatusPanel *statusPanel = nullptr,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    AppContext &context() { return ctx_; }
    // The port list's entries as they stand now.
    PortMap ports() const;
    DeviceWatch &devices() const { return *devices_; }
    // Every frame on the link since start, for the traffic monitor.
    TrafficLog &traffic() { return traffic_; }
    QMdiArea *workspace() const { return workspace_; }

    // Toolbar button n (1 .. 8).
    QAction *toolbarButton(int n) const;
    void setToolbarButtonEnabled(int n, bool enabled);
    // Toolbar buttons 2 to 5 only: what closing the port changes.
    void setTaskToolbarEnabled(bool enabled);
    // Toolbar buttons 2 to 5, the four task menu items and the Tuning menu.
    void setTaskCommandsEnabled(bool enabled);
    void setUserPasswordEnabled(bool enabled);

    // The windows the menu items and toolbar buttons show.
    void showComConfig();
    void showLogIn();
    void showUserPassword();
    void showProductInfo();
    void showContactUs();
    void showTrafficMonitor();

    ComConfigWindow *comConfig() const;
    LogInWindow *logIn() const;
    UserPasswordWindow *userPassword() const;
    TrafficMonitorWindow *trafficMonitor() const;

    // The entry whose port is open now (0: none), and the one whose device
    // went away and is awaited (0: none).
    int openEntry() const { return openEntry_; }
    int lostEntry() const { return lostEntry_; }

    // Places `window` in the workspace at the place it moved itself to, with
    // its own size as the client area. A window of fixed size gets a fixed
    // frame; an immovable one stays where it was put.
    QMdiSubWindow *addWindow(QWidget *window, bool movable = true);

    QImage backgroundPicture() const { return background_; }

    // Task commands pressed while the link was taken, not yet run.
    int waitingTaskCommands() const { return int(waiting_.size()); }

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildMenus();
    void buildToolbar();
    void buildStatusBar(StatusPanel *statusPanel);
    void portOpened();
    // The port closed, by Close in Com Config or found closed.
    void portClosed();
    // The open port's device went away (the port closed itself).
    void portLost();
    void devicesLooked();
    void showConnection();
    void refreshClock();
    void paintBackground();
    template <class W> void bringToFront(W *window);
    // Moves the traffic monitor off the windows it covers, to where it
    // covers least of them.
    void keepMonitorClear();
    void runTask(TaskKind kind, QAction *command);

    AppContext &ctx_;
    TrafficLog traffic_;
    DeviceWatch *devices_ = nullptr;
    QImage background_;
    QMdiArea *workspace_ = nullptr;
    QWidget *viewport_ = nullptr; // compared with, never used after the window goes
    QToolBar *toolbar_ = nullptr;
    std::array<QAction *, 9> toolbarButtons_{}; // 1 .. 8
    QAction *parametersCommand_ = nullptr;
    QAction *currentTuningCommand_ = nullptr;
    QAction *systemConfigCommand_ = nullptr;
    QAction *errCheckCommand_ = nullptr;
    QAction *userPasswordCommand_ = nullptr;
    QMenu *tuningMenu_ = nullptr;
    std::array<QLabel *, 10> panels_{}; // 1 .. 9
    QTimer *clockTimer_ = nullptr;
    QPointer<ComConfigWindow> comConfig_;
    QPointer<LogInWindow> logIn_;
    QPointer<UserPasswordWindow> userPassword_;
    QPointer<ProductInfoWindow> productInfo_;
    QPointer<ContactUsWindow> contactUs_;
    QPointer<TrafficMonitorWindow> trafficMonitor_;
    QSize monitorSize_; // its frame's size as it opened
    QList<TaskKind> waiting_;
    // The connection, for status bar panels 3 and 4.
    int openEntry_ = 0;
    PortInfo openDevice_;
    int lostEntry_ = 0;
    std::optional<quint16> model_;
    std::optional<quint16> firmware_;
    QString role_;
};
