#pragma once

#include <QElapsedTimer>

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
class SteadyClock final : public Clock
{
public:
    SteadyClock();
    double nowMs() const override;
    void waitFor(double ms) override;

private:
    QElapsedTimer timer_;
};
