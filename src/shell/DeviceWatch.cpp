#include "shell/DeviceWatch.h"

#include "link/ModbusLink.h"
#include "link/WhenLinkFree.h"

#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <utility>

DeviceWatch::DeviceWatch(PortInfoSource &source, const PortMap &pinned, ModbusLink &link, QObject *parent)
    : QObject(parent), source_(source), directory_(source, pinned), link_(link)
{
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("devicePoll"));
    timer_->setInterval(IntervalMs);
    connect(timer_, &QTimer::timeout, this, &DeviceWatch::refresh);
    if (!source_.slow()) {
        directory_.refresh();
        looked_ = true;
    }
}

DeviceWatch::~DeviceWatch()
{
    if (scan_) {
        // The worker reads only the source; it is not stopped half way.
        disconnect(scan_, nullptr, this, nullptr);
        scan_->wait();
        delete scan_;
    }
    if (firstPaint_)
        firstPaint_->removeEventFilter(this);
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

void DeviceWatch::lookAfterFirstPaint(QWidget *window)
{
    if (!source_.slow() || looked_ || looking() || !window)
        return;
    firstPaint_ = window;
    window->installEventFilter(this);
}

bool DeviceWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == firstPaint_ && event->type() == QEvent::Paint) {
        firstPaint_->removeEventFilter(this);
        firstPaint_ = nullptr;
        // After this paint has been handled, not inside it.
        if (!looked_ && !looking())
            QMetaObject::invokeMethod(this, &DeviceWatch::refresh, Qt::QueuedConnection);
    }
    return false;
}

void DeviceWatch::look()
{
    if (source_.slow()) {
        startScan();
        return;
    }
    take(source_.ports());
}

void DeviceWatch::startScan()
{
    if (scan_)
        return; // the look under way answers this one too
    PortInfoSource *source = &source_;
    QList<PortInfo> *found = &scanned_;
    scan_ = QThread::create([source, found] { *found = source->ports(); });
    scan_->setObjectName(QStringLiteral("deviceScan"));
    connect(scan_, &QThread::finished, this, &DeviceWatch::scanLanded, Qt::QueuedConnection);
    scan_->start(QThread::LowPriority);
}

void DeviceWatch::scanLanded()
{
    QThread *done = std::exchange(scan_, nullptr);
    done->wait();
    delete done;
    const QList<PortInfo> host = std::exchange(scanned_, {});
    if (!link_.inTransaction()) {
        take(host);
        return;
    }
    // The worker's answer may come in during a transaction's wait: the
    // entries change, and the windows hear of it, once the link is free.
    lookPending_ = true;
    whenLinkFree(link_, this, [this, host] {
        lookPending_ = false;
        take(host);
    });
}

void DeviceWatch::take(const QList<PortInfo> &host)
{
    const PortChanges changes = directory_.refresh(host);
    looked_ = true;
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
