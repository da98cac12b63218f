#include "link/Clock.h"

#include <QEventLoop>
#include <QTimer>
#include <cmath>

#ifdef Q_OS_LINUX
#include <QSocketNotifier>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>
#endif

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

double SteadyClock::nowMs() const
{
    return double(timer_.nsecsElapsed()) / 1e6;
}

void SteadyClock::waitFor(double ms)
{
    ms = std::max(ms, 0.0);
    QEventLoop loop;
#ifdef Q_OS_LINUX
    // QTimer counts whole milliseconds, which would stretch every 1 ms wait of
    // the protocol to 2 ms. A timerfd wakes the event loop to the microsecond,
    // still without spinning. Each wait has its own, so waits nested inside a
    // handler keep their own deadlines.
    // The kernel and the event loop take some 50 to 100 us to get back here
    // after the timer fires; asking that much earlier and finishing the rest
    // (if any) on the clock keeps each wait close to its length, without
    // spinning for more than a few microseconds.
    const double target = nowMs() + ms;
    constexpr double kWakeLatencyMs = 0.05;
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
        const auto ns = qint64(std::max(ms - kWakeLatencyMs, 0.0) * 1e6);
        itimerspec timeout{};
        timeout.it_value.tv_sec = time_t(ns / 1000000000);
        timeout.it_value.tv_nsec = long(ns % 1000000000);
        if (timeout.it_value.tv_sec == 0 && timeout.it_value.tv_nsec == 0)
            timeout.it_value.tv_nsec = 1; // zero would disarm the timer
        if (timerfd_settime(fd, 0, &timeout, nullptr) == 0) {
            QSocketNotifier notifier(fd, QSocketNotifier::Read);
            QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
                notifier.setEnabled(false);
                loop.quit();
            });
            loop.exec();
            ::close(fd);
            while (nowMs() < target)
                ; // at most kWakeLatencyMs
            return;
        }
        ::close(fd);
    }
#endif
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(0, int(std::ceil(ms))));
    loop.exec();
}
