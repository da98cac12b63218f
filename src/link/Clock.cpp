#include "link/Clock.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

namespace
{
// The lead is a running median of how late the program gets back after its
// timer fired. It stays below this, so that a spell of slow wake-ups on a
// busy machine never turns into long spins.
constexpr double kMaxLeadMs = 0.1;
constexpr double kLeadStepMs = 0.002;
} // namespace

// One nesting depth of waits: a timer and the event loop that runs until it
// fires. QTimer counts whole milliseconds, which would stretch every 1 ms wait
// of the protocol to 2 ms; a timerfd wakes the loop to the microsecond, still
// without spinning. QTimer is the fallback where there is no timerfd.
struct SteadyClock::Level {
    Level()
    {
#ifdef Q_OS_LINUX
        fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd >= 0) {
            // Stays enabled: an unarmed timerfd never becomes readable.
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [this] {
                drain();
                fire();
            });
            return;
        }
#endif
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [this] { fire(); });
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

    void fire()
    {
        fired = true;
        loop.quit();
    }

    // Sets the timer `ms` from now; zero still fires, at once.
    void arm(double ms)
    {
        fired = false;
#ifdef Q_OS_LINUX
        if (fd >= 0) {
            const auto ns = std::max<qint64>(qint64(ms * 1e6), 1); // zero would disarm the timer
            itimerspec timeout{};
            timeout.it_value.tv_sec = time_t(ns / 1000000000);
            timeout.it_value.tv_nsec = long(ns % 1000000000);
            if (timerfd_settime(fd, 0, &timeout, nullptr) == 0)
                return;
            // Cannot happen with a valid relative time; the QTimer then serves.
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
    QEventLoop loop;
    QTimer timer;
    bool fired = false;
};

SteadyClock::SteadyClock()
{
    timer_.start();
#ifdef Q_OS_LINUX
    // By default the kernel may wake a timer of this thread up to 50 us late
    // to batch wake-ups; a transaction makes a dozen short waits, so that
    // slack alone is about 2 % of the protocol's time.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

SteadyClock::~SteadyClock() = default;

double SteadyClock::nowMs() const
{
    return double(timer_.nsecsElapsed()) / 1e6;
}

SteadyClock::Level &SteadyClock::level(int depth)
{
    // Made on first use, not in the constructor: the clock may exist before
    // the application object that event loops need.
    while (int(levels_.size()) <= depth)
        levels_.push_back(std::make_unique<Level>());
    return *levels_[size_t(depth)];
}

void SteadyClock::waitFor(double ms)
{
    const double target = nowMs() + std::max(ms, 0.0);
    ++waitsStarted_;
    struct Depth {
        int &depth;
        explicit Depth(int &d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    };
    {
        Level &here = level(depth_);
        const Depth nested(depth_);
        sleepOn(here, target);
    }
    // What is left is the wake-up latency's spread: a few microseconds.
    while (nowMs() < target) {
    }
}

void SteadyClock::sleepOn(Level &here, double target)
{
    // Events are handled at least once, even in a wait shorter than the lead.
    const double now = nowMs();
    const double ahead = std::max(target - now - leadMs_, 0.0);
    const quint64 started = waitsStarted_;
    here.arm(ahead);
    here.loop.exec();
    // An exec ended from outside (QCoreApplication::exit ends every loop, and
    // every later exec returns at once until the main loop runs again) does
    // not cut the wait short: the rest of it still handles events.
    while (!here.fired)
        here.loop.processEvents(QEventLoop::WaitForMoreEvents);
    // A wait nested in this one says nothing about how soon this one woke.
    if (waitsStarted_ == started)
        learnLatency(nowMs() - (now + ahead));
}

void SteadyClock::learnLatency(double lateMs)
{
    leadMs_ = std::clamp(leadMs_ + (lateMs > leadMs_ ? kLeadStepMs : -kLeadStepMs), 0.0, kMaxLeadMs);
}
