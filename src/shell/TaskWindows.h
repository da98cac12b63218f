#pragma once

#include "shell/ChildWindow.h"

#include <QObject>
#include <QPointer>
#include <array>
#include <functional>

class Prompter;
class SerialPort;

// The four task windows; the numbers are their WinOpen elements.
enum class TaskKind : int { CurrentTuning = 1, SystemConfig = 3, ErrCheck = 4, Parameters = 5 };

// A task window: created by the task-window rule, placed in the main window,
// then loaded (its load sequence talks to the drive, so it runs after showing).
class TaskWindow : public ChildWindow
{
    Q_OBJECT
public:
    explicit TaskWindow(ModbusLink &link, QWidget *parent = nullptr) : ChildWindow(&link, parent) {}
    virtual TaskKind kind() const = 0;
    // Runs the window's load sequence. The window may close itself from here.
    virtual void load() = 0;
};

// The rule that at most one task window is open at a time, and the flags
// behind it. Task windows register a factory; the main window gives a host
// that places each new window (in the workspace); without one it is shown
// on its own.
class TaskWindows : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<TaskWindow *()>;
    using Host = std::function<void(TaskWindow *)>;

    TaskWindows(SerialPort &port, Prompter &prompter, QObject *parent = nullptr);

    void setFactory(TaskKind kind, Factory factory);
    void setHost(Host host) { host_ = std::move(host); }

    // The command behind the task menu items and toolbar buttons 2 to 5.
    void open(TaskKind kind);

    // Called by the task windows themselves.
    void windowLoaded(TaskKind kind);
    void windowClosed(TaskKind kind);

    // TaskOpen: a task window is open. WinOpen: that one has loaded.
    bool taskOpen() const { return TaskOpen; }
    bool winOpen(TaskKind kind) const { return WinOpen[size_t(kind)]; }
    // The task window that is open now, if any.
    TaskWindow *current() const { return current_; }
    // Clears every flag, as the main window does at start.
    void reset();

signals:
    void windowOpened(TaskWindow *window);

private:
    bool TaskOpen = false;
    std::array<bool, 6> WinOpen{}; // indexed 1..5; element 2 unused
    SerialPort &port_;
    Prompter &prompter_;
    std::array<Factory, 6> factories_{};
    Host host_;
    QPointer<TaskWindow> current_;
};
