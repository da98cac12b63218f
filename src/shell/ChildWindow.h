#pragma once

#include "link/ModbusLink.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

// A window of the main window's workspace, and the one lifecycle every such
// window follows (the task windows, Com Config, Log In, User Password and the
// information windows).
//
// The window's work with the drive runs in sequences. While one runs (its
// waits handle events, so the window's own handlers may run inside it), a
// close is put off and carried out when the last sequence has ended, and
// the window is never deleted under one of its handlers. Work posted while
// a sequence runs or the link is taken waits in a queue; a later request
// with the same key replaces a waiting one (a slider writes its latest
// position).
//
// A close request goes through three hooks: closeRequested() decides
// (accept, put off, refuse), closing() does the window's own work and may
// still keep it open, deferredCloseDue() carries out a close that was put
// off. Closing deletes the window.
class ChildWindow : public QWidget
{
    Q_OBJECT
public:
    // `link` is the program's link; a window that never talks to the drive
    // may pass none.
    explicit ChildWindow(ModbusLink *link, QWidget *parent = nullptr);

    // True while one of the window's sequences runs.
    bool busy() const { return sequences_ > 0; }
    // True once a close was accepted: the window is on its way out.
    bool isClosed() const { return closed_; }
    // Closes the window as its close box does: through its workspace frame,
    // which asks the window first, when it has one.
    void closeWindow();

signals:
    // The first sequence started (true) or the last one ended (false).
    void busyChanged(bool busy);

protected:
    enum class Hold { None, Link };

    // Marks one of the window's sequences as running for its lifetime, and
    // with Hold::Link keeps the link held for it. The window may be gone
    // when it ends.
    class Sequence
    {
    public:
        explicit Sequence(ChildWindow &window, Hold hold = Hold::Link);
        ~Sequence();
        Sequence(const Sequence &) = delete;
        Sequence &operator=(const Sequence &) = delete;

    private:
        QPointer<ChildWindow> window_;
        std::optional<LinkHold> hold_;
    };

    enum class CloseAnswer { Accept, Defer, Refuse };

    // The first say on a close request. By default a close is put off while
    // a sequence runs (and, for a close that talks to the drive, while the
    // link is taken), and accepted otherwise.
    virtual CloseAnswer closeRequested();
    // The window's own work once a close is accepted; returning false keeps
    // the window open after all. For a close that talks to the drive it
    // runs as a sequence that holds the link.
    virtual bool closing() { return true; }
    // A close that was put off is due now (no sequence runs, the queue is
    // empty). By default the window is asked to close once more.
    virtual void deferredCloseDue() { closeWindow(); }
    // Closes without asking closeRequested(); closing() still runs.
    void closeNow();
    // The window's close writes to the drive: it waits for the link.
    void setCloseTalksToDrive(bool on) { closeTalksToDrive_ = on; }
    // A close was put off and is still to be carried out.
    bool closePending() const { return closePending_; }

    // Runs `work` as a sequence now, or once no sequence runs and the link
    // is free. Nothing is posted or run after the window has closed.
    void post(const void *key, std::function<void()> work);

    // True while a transaction is on the link or anyone holds it.
    bool linkTaken() const;
    ModbusLink &link() const { return *link_; }

    void closeEvent(QCloseEvent *event) final;

private:
    struct Pending {
        const void *key;
        std::function<void()> work;
    };

    void sequenceStarted();
    void sequenceEnded();
    void deferClose();
    // Runs the waiting work, then a close that was put off.
    void drain();

    ModbusLink *link_;
    QList<Pending> pending_;
    int sequences_ = 0;
    bool closed_ = false;
    bool closePending_ = false;
    bool closingNow_ = false; // closing() is on the stack
    bool forcing_ = false;
    bool draining_ = false;
    bool deletePending_ = false;
    bool closeTalksToDrive_ = false;
};
