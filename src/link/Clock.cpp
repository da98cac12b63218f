#include "link/Clock.h"

#include <QEventLoop>
#include <QTimer>
#include <cmath>

SteadyClock::SteadyClock() { timer_.start(); }

double SteadyClock::nowMs() const { return double(timer_.nsecsElapsed()) / 1e6; }

void SteadyClock::waitFor(double ms)
{
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(std::max(0, int(std::ceil(ms))));
    loop.exec();
}
