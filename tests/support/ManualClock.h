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
        if (limit_ > 0 && now_ > limit_)
            qFatal("the manual clock ran past %.0f ms: a wait that never ends", limit_);
    }
    void advance(double ms) { now_ += ms; }
    int waits() const { return waits_; }
    // A wait past this reading stops the test program: a loop that waits
    // without end shows at once instead of as a test that never finishes.
    void failPast(double ms) { limit_ = ms; }

private:
    double now_ = 1000.0;
    double limit_ = 0;
    int waits_ = 0;
};
