#include "shell/ChildWindow.h"

#include "link/WhenLinkFree.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <utility>

ChildWindow::ChildWindow(ModbusLink *link, QWidget *parent) : QWidget(parent), link_(link) {}

ChildWindow::Sequence::Sequence(ChildWindow &window, Hold hold, Mark mark)
    : window_(&window), marks_(mark == Mark::Busy)
{
    if (hold == Hold::Link)
        hold_.emplace(*window.link_);
    if (marks_)
        window.sequenceStarted();
}

ChildWindow::Sequence::~Sequence()
{
    // The link goes first: what the end of the sequence starts may need it.
    hold_.reset();
    if (window_ && marks_)
        window_->sequenceEnded();
}

void ChildWindow::sequenceStarted()
{
    if (sequences_++ == 0)
        emit busyChanged(true);
}

void ChildWindow::sequenceEnded()
{
    if (--sequences_ > 0)
        return;
    QPointer<ChildWindow> self(this);
    emit busyChanged(false);
    // The close work's own sequence leaves the rest to the close; a drain
    // that is running goes on by itself.
    if (self && !closingNow_ && !draining_)
        drain();
}

bool ChildWindow::linkTaken() const
{
    return link_ && (link_->isHeld() || link_->inTransaction());
}

void ChildWindow::closeWindow()
{
    if (auto *frame = qobject_cast<QMdiSubWindow *>(parentWidget()))
        frame->close();
    else
        close();
}

void ChildWindow::closeNow()
{
    if (closed_)
        return;
    QPointer<ChildWindow> self(this);
    forcing_ = true;
    closeWindow();
    if (self)
        forcing_ = false;
}

void ChildWindow::post(const void *key, std::function<void()> work)
{
    if (closed_)
        return;
    if (busy() || linkTaken()) {
        for (Pending &p : pending_) {
            if (p.key == key) {
                p.work = std::move(work);
                return;
            }
        }
        pending_.append({key, std::move(work)});
        if (!busy())
            whenLinkFree(*link_, this, [this] { drain(); });
        return;
    }
    Sequence sequence(*this);
    work();
}

void ChildWindow::drain()
{
    QPointer<ChildWindow> self(this);
    draining_ = true;
    while (!busy() && !closed_ && !linkTaken() && !pending_.isEmpty()) {
        const std::function<void()> work = pending_.takeFirst().work;
        {
            Sequence sequence(*this);
            work();
        }
        if (!self)
            return;
    }
    draining_ = false;
    if (busy())
        return;
    const bool closeWaitsForLink = closeTalksToDrive_ && linkTaken();
    if (closePending_ && !closed_ && !closeWaitsForLink) {
        closePending_ = false;
        deferredCloseDue();
        if (!self)
            return;
    }
    if (closed_ && deletePending_) {
        deletePending_ = false;
        deleteLater();
        return;
    }
    // Left waiting for a link that someone else has taken meanwhile.
    if (!closed_ && linkTaken() && (!pending_.isEmpty() || (closePending_ && closeWaitsForLink)))
        whenLinkFree(*link_, this, [this] { drain(); });
}

ChildWindow::CloseAnswer ChildWindow::closeRequested()
{
    return busy() || (closeTalksToDrive_ && linkTaken()) ? CloseAnswer::Defer : CloseAnswer::Accept;
}

void ChildWindow::deferClose()
{
    // Carried out when the last sequence ends; with none running, once the
    // link is free (a sequence of another window holds it).
    if (!std::exchange(closePending_, true) && !busy() && link_)
        whenLinkFree(*link_, this, [this] { drain(); });
}

void ChildWindow::closeEvent(QCloseEvent *event)
{
    if (closed_) {
        event->accept();
        return;
    }
    // A request that comes while the close work runs is that close's own.
    if (closingNow_) {
        event->ignore();
        return;
    }
    if (!forcing_) {
        switch (closeRequested()) {
        case CloseAnswer::Refuse: event->ignore(); return;
        case CloseAnswer::Defer:
            deferClose();
            event->ignore();
            return;
        case CloseAnswer::Accept: break;
        }
    }
    QPointer<ChildWindow> self(this);
    bool accepted = false;
    closingNow_ = true;
    if (closeTalksToDrive_) {
        Sequence sequence(*this);
        accepted = closing();
    } else {
        accepted = closing();
    }
    if (!self)
        return;
    closingNow_ = false;
    if (!accepted) {
        event->ignore();
        if (!busy())
            drain();
        return;
    }
    closed_ = true;
    closePending_ = false;
    pending_.clear();
    if (busy() && testAttribute(Qt::WA_DeleteOnClose)) {
        // A handler of the window is still on the stack: it goes when that has ended.
        setAttribute(Qt::WA_DeleteOnClose, false);
        deletePending_ = true;
    }
    event->accept();
}
