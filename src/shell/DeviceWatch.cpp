#include "shell/DeviceWatch.h"

#include "link/ModbusLink.h"
#include "link/WhenLinkFree.h"

#include <QTimer>

DeviceWatch::DeviceWatch(PortInfoSource &source, const PortMap &pinned, ModbusLink &link, QObject *parent)
    : QObject(parent), directory_(source, pinned), link_(link)
{
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("devicePoll"));
    timer_->setInterval(IntervalMs);
    connect(timer_, &QTimer::timeout, this, &DeviceWatch::refresh);
    directory_.refresh();
}

void DeviceWatch::refresh()
{
    if (!link_.inTransaction()) {
        look();
        return;
    }
    if (lookPending_)
        return;
    // Not inside a transaction: once the link is free.
    lookPending_ = true;
    whenLinkFree(link_, this, [this] {
        lookPending_ = false;
        look();
    });
}

void DeviceWatch::look()
{
    const PortChanges changes = directory_.refresh();
    if (!changes.isEmpty())
        emit changed(changes);
    emit looked();
}

void DeviceWatch::watch(const void *watcher, bool on)
{
    const bool was = polling();
    if (on)
        watchers_.insert(watcher);
    else
        watchers_.remove(watcher);
    if (on)
        timer_->start(); // a whole interval from now
    else if (was && !polling())
        timer_->stop();
}

bool DeviceWatch::polling() const
{
    return !watchers_.isEmpty();
}

void DeviceWatch::setIntervalMs(int ms)
{
    timer_->setInterval(ms);
}
