#include "link/PaintDeferral.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace
{
bool isPaintWork(const QObject *receiver, QEvent::Type type)
{
    switch (type) {
    case QEvent::UpdateRequest: // a widget's or window's repaint
    case QEvent::LayoutRequest: return true;
    case QEvent::Expose: return receiver->isWindowType(); // a window system's repaint
    default: return false;
    }
}
} // namespace

PaintDeferral::~PaintDeferral()
{
    release();
}

bool PaintDeferral::startHolding()
{
    // Paint work belongs to the program's main thread; a link that runs in a
    // thread of its own (one per drive when many are provisioned at once) has
    // none to hold, and may not filter the application's events from there.
    QCoreApplication *app = QCoreApplication::instance();
    if (released_ || holding_ || !app || app->thread() != QThread::currentThread())
        return false;
    app->installEventFilter(this);
    holding_ = true;
    return true;
}

void PaintDeferral::stopHolding()
{
    if (!holding_)
        return;
    holding_ = false;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void PaintDeferral::release()
{
    if (released_)
        return;
    released_ = true;
    stopHolding();
    for (Held &h : held_) {
        if (!h.receiver)
            continue;
        // Repaints go after other work, as Qt queues them itself.
        QCoreApplication::postEvent(h.receiver, h.copy ? h.copy.release() : new QEvent(QEvent::Type(h.type)),
                                    h.type == QEvent::UpdateRequest ? Qt::LowEventPriority : Qt::NormalEventPriority);
    }
    held_.clear();
}

bool PaintDeferral::isHeldAlready(const QObject *receiver, int type) const
{
    if (type == QEvent::Expose)
        return false; // each names its own region
    for (const Held &h : held_) {
        if (h.receiver == receiver && h.type == type)
            return true;
    }
    return false;
}

bool PaintDeferral::eventFilter(QObject *watched, QEvent *event)
{
    // The first event handled in a held wait tells the wait's own level.
    const int level = QThread::currentThread()->loopLevel();
    if (waitLevel_ < 0)
        waitLevel_ = level;
    if (level > waitLevel_) {
        release();
        return false;
    }
    if (!isPaintWork(watched, event->type()))
        return false;
    const int type = event->type();
    if (!isHeldAlready(watched, type))
        held_.push_back({watched, type, type == QEvent::Expose ? std::unique_ptr<QEvent>(event->clone()) : nullptr});
    return true;
}

PaintPacer::~PaintPacer()
{
    end();
}

void PaintPacer::beforeWait(double nowMs)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread())
        return;
    if (!installed_) {
        app->installEventFilter(this);
        installed_ = true;
        waitLevel_ = QThread::currentThread()->loopLevel();
    }
    if (QThread::currentThread()->loopLevel() > waitLevel_) {
        passing_ = true; // under a message box of the sequence
        handBack();
        return;
    }
    passing_ = lastTurnMs_ < 0 || nowMs - lastTurnMs_ >= IntervalMs;
    if (passing_) {
        lastTurnMs_ = nowMs;
        handBack();
    }
}

void PaintPacer::end()
{
    if (installed_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
    installed_ = false;
    passing_ = true;
    lastTurnMs_ = -1;
    handBack();
}

void PaintPacer::handBack()
{
    for (const QPointer<QObject> &receiver : held_)
        if (receiver)
            QCoreApplication::postEvent(receiver, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    held_.clear();
}

bool PaintPacer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::UpdateRequest || passing_)
        return false;
    if (QThread::currentThread()->loopLevel() > waitLevel_) {
        // A message box of its own loop: paint now and from now on.
        passing_ = true;
        handBack();
        return false;
    }
    for (const QPointer<QObject> &receiver : held_)
        if (receiver == watched)
            return true;
    held_.emplace_back(watched);
    return true;
}
