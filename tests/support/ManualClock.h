#pragma once

#include "link/Clock.h"

#include <QCoreApplication>

// A clock that only moves when someone waits: every wait handles the pending
// events once and then jumps ahead, so tests of long sequences run at once
// and always in the same order.
class ManualClock final : public Clock
{
public:
    double nowMs() const override { return now_; }
    void waitFor(double ms) override
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        now_ += std::max(ms, 0.001);
        ++waits_;
    }
    void advance(double ms) { now_ += ms; }
    int waits() const { return waits_; }

private:
    double now_ = 1000.0;
    int waits_ = 0;
};
