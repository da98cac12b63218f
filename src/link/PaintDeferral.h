#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <memory>
#include <vector>

// Keeps window repaints and re-layouts out of the short waits between the
// bytes of a request frame. Those waits run the event loop, and one slow
// repaint there would leave a silence long enough for the drive to drop the
// frame. Paint work that comes up inside a held wait (asked for by a window,
// or a window system's expose) is set aside and handed back to the event
// loop, in its order, when the deferral is released.
//
// A nested event loop inside a held wait (a modal message box opened by
// something handled there) ends the deferral: the box must paint, and the
// frame is stalled by it anyway.
class PaintDeferral final : public QObject
{
public:
    PaintDeferral() = default;
    ~PaintDeferral() override;
    PaintDeferral(const PaintDeferral &) = delete;
    PaintDeferral &operator=(const PaintDeferral &) = delete;

    // Runs `wait` with paint work held back, unless already released. The
    // holding goes on from the first such wait until release(): the waits
    // between a frame's bytes share it, instead of each installing and
    // removing the filter again (nothing but the port's write runs between them).
    template <typename Wait> void holdDuring(Wait wait)
    {
        startHolding();
        wait();
    }
    // Hands back what was held; later waits hold nothing.
    void release();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Held {
        QPointer<QObject> receiver;
        int type;
        std::unique_ptr<QEvent> copy; // of an expose, which carries its region
    };
    bool startHolding();
    void stopHolding();
    bool isHeldAlready(const QObject *receiver, int type) const;

    std::vector<Held> held_;
    int waitLevel_ = -1; // event loop level of the held waits
    bool released_ = false;
    bool holding_ = false; // installed as the application's event filter
};

// Paces window repaints while a sequence holds the link: a repaint asked for
// in its waits is let through at most once every IntervalMs, and what was
// held meanwhile is handed back at the next turn or when the sequence ends.
// Input, timers and texts are handled as before; only their painting is
// gathered, so that a long transfer repaints a few times a second instead of
// once per transaction, inside waits whose wake-ups it would otherwise
// delay. A nested event loop (a message box) paints at once, as with
// PaintDeferral.
class PaintPacer final : public QObject
{
public:
    static constexpr int IntervalMs = 150;

    PaintPacer() = default;
    ~PaintPacer() override;
    PaintPacer(const PaintPacer &) = delete;
    PaintPacer &operator=(const PaintPacer &) = delete;

    // At the start of each wait of a held sequence; `nowMs` on the link's clock.
    void beforeWait(double nowMs);
    // The sequence has ended: everything held is handed back.
    void end();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void handBack();

    std::vector<QPointer<QObject>> held_;
    double lastTurnMs_ = -1; // when repaints were last let through
    int waitLevel_ = -1;
    bool installed_ = false;
    bool passing_ = true;
};
