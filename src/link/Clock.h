#pragma once

#include <QElapsedTimer>

#include <memory>
#include <vector>

// Monotonic milliseconds, and a way to let time pass while the event loop runs.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual double nowMs() const = 0;
    // Lets about `ms` pass; window events, timers and port I/O keep being handled.
    virtual void waitFor(double ms) = 0;
};

// The real clock: the monotonic clock's nanoseconds, and waits that handle
// events until a timer armed for the wait's deadline fires, so a wait never
// spins a core.
//
// A wait costs what sleeping to an absolute deadline costs, plus the events
// it handles: one timerfd per nesting depth, armed once per wait with the
// deadline itself (no relative time to go stale, no lead to spin through),
// and the thread's event dispatcher asked directly for events until it has
// fired; no event loop object, allocation or file descriptor per wait.
//
// A handler run inside a wait may wait itself. Each nesting depth has its own
// timer, made on first use and kept for the clock's life: the inner wait
// keeps its own deadline, and the outer one ends at its deadline or, if the
// inner one runs past that, as soon as the inner one returns.
class SteadyClock final : public Clock
{
public:
    SteadyClock();
    ~SteadyClock() override;
    SteadyClock(const SteadyClock &) = delete;
    SteadyClock &operator=(const SteadyClock &) = delete;

    double nowMs() const override;
    void waitFor(double ms) override;

private:
    struct Level;
    Level &level(int depth);
    qint64 nowNs() const;

    QElapsedTimer timer_;
    qint64 originNs_ = 0; // the monotonic clock's reading at nowMs() 0
    std::vector<std::unique_ptr<Level>> levels_;
    int depth_ = 0;
};
