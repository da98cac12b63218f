#pragma once

#include "link/ModbusLink.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <type_traits>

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
    // Whether a sequence marks the window busy (puts off its closes, turns
    // its buttons off) or only watches it across its waits.
    enum class Mark { Busy, None };

    // One run of the window's work with the drive. With Mark::Busy it marks
    // the window as busy for its lifetime, and with Hold::Link keeps the link
    // held for it.
    //
    // The sequence also owns the question whether the window is still there:
    // every wait (an exchange, a prompt, a delay: anything that handles
    // events) goes through wait(), which returns what the wait returned, or,
    // when the window was deleted meanwhile, leaves the rest of the handler
    // at once and ends the run() or watch() it came from, which then reports
    // false. A handler that takes its sequence from run() or watch() so reads
    // straight down, without checks of its own.
    class Sequence
    {
    public:
        explicit Sequence(ChildWindow &window, Hold hold = Hold::Link, Mark mark = Mark::Busy);
        ~Sequence();
        Sequence(const Sequence &) = delete;
        Sequence &operator=(const Sequence &) = delete;

        // Thrown by wait() past the rest of a handler; caught by run() and watch().
        struct WindowGone {
        };

        // Runs `waitFor` and returns its result, unless the window went during it.
        template <typename Wait> decltype(auto) wait(Wait &&waitFor)
        {
            if constexpr (std::is_void_v<std::invoke_result_t<Wait>>) {
                std::forward<Wait>(waitFor)();
                leaveIfGone();
            } else {
                std::invoke_result_t<Wait> result = std::forward<Wait>(waitFor)();
                leaveIfGone();
                return result;
            }
        }
        // True once the window has been deleted.
        bool windowGone() const { return !window_; }

    private:
        void leaveIfGone() const
        {
            if (!window_)
                throw WindowGone{};
        }

        QPointer<ChildWindow> window_;
        std::optional<LinkHold> hold_;
        bool marks_;
    };

    // Runs `body(sequence)` as one sequence. True when it ran to its end,
    // false when the window went during one of its waits.
    template <typename Body> bool run(Body &&body, Hold hold = Hold::Link)
    {
        return runAs(std::forward<Body>(body), hold, Mark::Busy);
    }
    // Runs `body(sequence)` with the window only watched across its waits:
    // not busy, the link not held (a blink pass, a question before a run).
    template <typename Body> bool watch(Body &&body) { return runAs(std::forward<Body>(body), Hold::None, Mark::None); }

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
    template <typename Body> bool runAs(Body &&body, Hold hold, Mark mark)
    {
        try {
            Sequence sequence(*this, hold, mark);
            std::forward<Body>(body)(sequence);
            return true;
        } catch (const Sequence::WindowGone &) {
            return false;
        }
    }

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
