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

// The real clock: QElapsedTimer's monotonic nanoseconds, and an event loop
// woken by a precise timer, so a wait never spins a core.
//
// A handler run inside a wait may wait itself. Each nesting depth has its own
// timer and event loop, made on first use and kept for the clock's life, so
// a wait costs no allocation and no file descriptor of its own: the inner
// wait keeps its own deadline, and the outer one ends at its deadline or, if
// the inner one runs past that, as soon as the inner one returns.
class SteadyClock final : public Clock
{
public:
    SteadyClock();
    ~SteadyClock() override;
    SteadyClock(const SteadyClock &) = delete;
    SteadyClock &operator=(const SteadyClock &) = delete;

    double nowMs() const override;
    void waitFor(double ms) override;

    // How much earlier than a deadline the timer is set, to cover the time
    // the system takes to bring the program back; learnt from the waits.
    double wakeLeadMs() const { return leadMs_; }

private:
    struct Level;
    Level &level(int depth);
    void sleepOn(Level &level, double target);
    void learnLatency(double lateMs);

    QElapsedTimer timer_;
    std::vector<std::unique_ptr<Level>> levels_;
    int depth_ = 0;
    quint64 waitsStarted_ = 0;
    double leadMs_ = 0.03;
};
