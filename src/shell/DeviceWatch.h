#pragma once

#include "link/PortDiscovery.h"

#include <QObject>
#include <QSet>

class ModbusLink;
class QThread;
class QTimer;
class QWidget;

// The port list's entries for the session (a PortDirectory) and a look at
// the host's devices every few seconds while someone wants to know: Com
// Config while it is shown, the main window while a lost device is awaited.
// A look never starts while a transaction is on the link (asking the system
// for its devices takes milliseconds, and a request's bytes must not wait
// for it); it runs once the link is free instead.
//
// A source that reads the host's devices (a slow one) is asked on a worker
// thread: the window thread never waits for it, and what it found is taken
// into the entries when it lands (once the link is free). Its first look
// starts only after the window given to lookAfterFirstPaint has painted, or
// when someone asks for a look before that. A quick source (a test's list)
// is asked at once, the first time in the constructor.
class DeviceWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int IntervalMs = 2000;

    DeviceWatch(PortInfoSource &source, const PortMap &pinned, ModbusLink &link, QObject *parent = nullptr);
    ~DeviceWatch() override;

    const PortDirectory &directory() const { return directory_; }
    const PortDirectory::Entry &entry(int com) const { return directory_.entry(com); }
    // Whether the host's devices have been looked at yet: until then only
    // the pinned entries stand for a device.
    bool hasLooked() const { return looked_; }
    // Whether a look has started and not yet landed.
    bool looking() const { return scan_ != nullptr || lookPending_; }

    // Looks at the host's devices now (or once the link is free) and tells
    // what changed by `changed`; with a slow source, when the look lands.
    void refresh();
    // Starts the first look once `window` has painted (a slow source only).
    void lookAfterFirstPaint(QWidget *window);
    // Polls every IntervalMs while at least one watcher wants it. A watcher
    // that starts watching waits a whole interval for the first look.
    void watch(const void *watcher, bool on);
    bool polling() const;
    // The time between looks (a test that must not meet one sets it long).
    void setIntervalMs(int ms);

signals:
    void changed(const PortChanges &changes);
    // Every look, changed or not.
    void looked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void look();
    void startScan();
    void scanLanded();
    void take(const QList<PortInfo> &host);

    PortInfoSource &source_;
    PortDirectory directory_;
    ModbusLink &link_;
    QTimer *timer_ = nullptr;
    QSet<const void *> watchers_;
    bool lookPending_ = false;
    bool looked_ = false;
    QThread *scan_ = nullptr; // the worker asking a slow source
    QList<PortInfo> scanned_; // what it found; read once it has finished
    QWidget *firstPaint_ = nullptr;
};
