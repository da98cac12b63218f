#pragma once

#include "link/PortDiscovery.h"

#include <QObject>
#include <QSet>

class ModbusLink;
class QTimer;

// The port list's entries for the session (a PortDirectory) and a look at
// the host's devices every few seconds while someone wants to know: Com
// Config while it is shown, the main window while a lost device is awaited.
// A look never runs while a transaction is on the link (asking the system
// for its devices takes milliseconds, and a request's bytes must not wait
// for it); it runs once the link is free instead.
class DeviceWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int IntervalMs = 2000;

    DeviceWatch(PortInfoSource &source, const PortMap &pinned, ModbusLink &link, QObject *parent = nullptr);

    const PortDirectory &directory() const { return directory_; }
    const PortDirectory::Entry &entry(int com) const { return directory_.entry(com); }

    // Looks at the host's devices now (or once the link is free) and tells
    // what changed by `changed`.
    void refresh();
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

private:
    void look();

    PortDirectory directory_;
    ModbusLink &link_;
    QTimer *timer_ = nullptr;
    QSet<const void *> watchers_;
    bool lookPending_ = false;
};
