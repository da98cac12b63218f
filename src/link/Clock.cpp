#include "link/Clock.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#endif

namespace
{
#ifdef Q_OS_LINUX
qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
#endif
} // namespace

// One nesting depth of waits: a timer that says when the wait's deadline has
// come. A timerfd armed with the deadline on the monotonic clock wakes the
// thread to the microsecond; QTimer (whole milliseconds, from now) is the
// fallback where there is none.
struct SteadyClock::Level {
    Level()
    {
#ifdef Q_OS_LINUX
        fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd >= 0) {
            // Stays enabled: an unarmed timerfd never becomes readable.
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
                drain();
                fired = true;
            });
            return;
        }
#endif
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { fired = true; });
    }
    ~Level()
    {
#ifdef Q_OS_LINUX
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
#endif
    }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;

    // Sets the timer for `deadlineNs` on the monotonic clock (Linux), or
    // `ms` from now; a deadline that has passed fires at once.
    void arm([[maybe_unused]] qint64 deadlineNs, double ms)
    {
        fired = false;
#ifdef Q_OS_LINUX
        if (fd >= 0) {
            itimerspec at{};
            at.it_value.tv_sec = time_t(deadlineNs / 1000000000);
            at.it_value.tv_nsec = long(deadlineNs % 1000000000);
            if (at.it_value.tv_sec == 0 && at.it_value.tv_nsec == 0)
                at.it_value.tv_nsec = 1; // zero would disarm the timer
            if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &at, nullptr) == 0)
                return;
            // Cannot happen with a valid time; the QTimer then serves.
        }
#endif
        timer.start(std::max(0, int(std::ceil(ms))));
    }

#ifdef Q_OS_LINUX
    void drain() const
    {
        quint64 expirations = 0;
        [[maybe_unused]] const auto n = ::read(fd, &expirations, sizeof expirations);
    }
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
#endif
    // Not run: made so that the thread has an event dispatcher (a link in a
    // thread of its own), and asked for its events.
    QEventLoop loop;
    QTimer timer;
    bool fired = false;
};

SteadyClock::SteadyClock()
{
    timer_.start();
#ifdef Q_OS_LINUX
    originNs_ = monotonicNs();
    // By default the kernel may wake a timer of this thread up to 50 us late
    // to batch wake-ups; a transaction makes a dozen short waits, so that
    // slack alone is about 2 % of the protocol's time.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

SteadyClock::~SteadyClock() = default;

qint64 SteadyClock::nowNs() const
{
#ifdef Q_OS_LINUX
    return monotonicNs() - originNs_;
#else
    return timer_.nsecsElapsed();
#endif
}

double SteadyClock::nowMs() const
{
    return double(nowNs()) / 1e6;
}

SteadyClock::Level &SteadyClock::level(int depth)
{
    // Made on first use, not in the constructor: the clock may exist before
    // the application object that event dispatchers need.
    while (int(levels_.size()) <= depth)
        levels_.push_back(std::make_unique<Level>());
    return *levels_[size_t(depth)];
}

void SteadyClock::waitFor(double ms)
{
    const double span = std::max(ms, 0.0);
    const qint64 deadline = nowNs() + qint64(std::ceil(span * 1e6));
    struct Depth {
        int &depth;
        explicit Depth(int &d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    Level &here = level(depth_);
    const Depth nested(depth_);
    here.arm(originNs_ + deadline, span);
    // Events are handled at least once, even in a wait that is already over.
    // An application that is quitting does not cut the wait short: no event
    // loop is run, only its events are handled.
    do {
        here.loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    } while (!here.fired);
    // A wait with the QTimer fallback ends on whole milliseconds; never before its time.
    while (nowNs() < deadline)
        here.loop.processEvents(QEventLoop::AllEvents);
}
