#include "link/Clock.h"

#include <QDir>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

// The real clock's waits: each nesting depth keeps its own deadline, waits
// reuse their timer instead of opening one each, and events keep being
// handled while the program waits. Lower bounds only: how long a wait may
// overrun on a busy machine is the benchmark's business.
class TstSteadyClock : public QObject
{
    Q_OBJECT

    static int openFds() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size()); }
    static QList<int> timerFds()
    {
        QList<int> out;
        const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files, QDir::Name);
        for (const QString &fd : fds) {
            char target[64] = {};
            const QByteArray link = "/proc/self/fd/" + fd.toLatin1();
            if (::readlink(link.constData(), target, sizeof target - 1) > 0 && QByteArray(target).contains("timerfd"))
                out << fd.toInt();
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs `inside` from an event handled during a wait of `outerMs`; returns
    // how long the outer wait took.
    static double waitAround(SteadyClock &clock, double outerMs, const std::function<void()> &inside)
    {
        QTimer::singleShot(0, inside);
        const double t0 = clock.nowMs();
        clock.waitFor(outerMs);
        return clock.nowMs() - t0;
    }

private slots:
    void nestedWaitsKeepTheirDeadlines_data()
    {
        QTest::addColumn<double>("outerMs");
        QTest::addColumn<double>("innerMs");
        QTest::newRow("inner runs past the outer deadline") << 2.0 << 15.0;
        QTest::newRow("inner ends well before the outer deadline") << 200.0 << 5.0;
    }
    void nestedWaitsKeepTheirDeadlines()
    {
        QFETCH(double, outerMs);
        QFETCH(double, innerMs);
        SteadyClock clock;
        double innerStart = -1, innerEnd = -1;
        const double t0 = clock.nowMs();
        const double outer = waitAround(clock, outerMs, [&] {
            innerStart = clock.nowMs();
            clock.waitFor(innerMs);
            innerEnd = clock.nowMs();
        });
        const double outerEnd = clock.nowMs();
        QVERIFY(innerStart >= 0);
        QVERIFY2(innerEnd - innerStart >= innerMs, qPrintable(QString::number(innerEnd - innerStart)));
        // The outer wait ends at the later of its own deadline and the inner one's end.
        QVERIFY(outer >= outerMs);
        QVERIFY(outerEnd >= innerEnd);
        if (innerMs < outerMs) {
            // The inner wait did not sit out the outer one's deadline.
            QVERIFY2(innerEnd < t0 + outerMs, qPrintable(QString::number(innerEnd - t0)));
        }
    }

    // Three depths with crossing deadlines: the middle wait (10 ms) runs
    // until its inner wait (20 ms) is over, and the outermost (40 ms) still
    // waits out its own.
    void threeDepths()
    {
        SteadyClock clock;
        double middle = -1, inner = -1;
        const double outer = waitAround(clock, 40, [&] {
            middle = waitAround(clock, 10, [&] {
                const double t = clock.nowMs();
                clock.waitFor(20);
                inner = clock.nowMs() - t;
            });
        });
        QVERIFY(inner >= 20);
        QVERIFY(middle >= inner);
        QVERIFY(outer >= 40);
        QVERIFY(outer >= middle);
    }

    // A depth whose timer fired while a deeper wait ran must not leave it
    // ready to fire again: the next wait at that depth lasts its full time.
    void aTimerThatFiredDuringANestedWaitIsSpent()
    {
        SteadyClock clock;
        waitAround(clock, 1, [&] { clock.waitFor(10); });
        for (int i = 0; i < 3; ++i) {
            const double t0 = clock.nowMs();
            clock.waitFor(8);
            QVERIFY2(clock.nowMs() - t0 >= 8, qPrintable(QString::number(clock.nowMs() - t0)));
        }
    }

    // Waits reuse one timer per depth: the wait after a descriptor was taken
    // in between still sleeps on the same timer, and a thousand waits, some
    // nested, leave no descriptor behind.
    void waitsReuseTheirTimer()
    {
        SteadyClock clock;
        QList<int> first, second;
        waitAround(clock, 1, [&] { first = timerFds(); });
        QTemporaryFile taken; // would get the number of a timer closed after the wait
        QVERIFY(taken.open());
        waitAround(clock, 1, [&] { second = timerFds(); });
        QCOMPARE(first.size(), 1);
        QCOMPARE(second, first);

        waitAround(clock, 0.1, [&] { clock.waitFor(0.1); }); // depth 2 made once
        const int before = openFds();
        for (int i = 0; i < 1000; ++i) {
            if (i % 100 == 0)
                waitAround(clock, 0.05, [&] { clock.waitFor(0.05); });
            else
                clock.waitFor(0.02);
        }
        QCOMPARE(openFds(), before);
    }

    // Timers keep ticking and events posted from another thread are handled
    // inside a wait, not after it.
    void eventsRunDuringAWait()
    {
        SteadyClock clock;
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(5);
        double handledAt = -1;
        QObject receiver;
        QThread *poster = QThread::create([&] {
            QThread::msleep(10);
            QMetaObject::invokeMethod(
                &receiver, [&] { handledAt = clock.nowMs(); }, Qt::QueuedConnection);
        });
        const double t0 = clock.nowMs();
        poster->start();
        clock.waitFor(60);
        const double end = clock.nowMs();
        poster->wait();
        delete poster;
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
        QVERIFY(handledAt > t0);
        QVERIFY(handledAt < end);
    }

    // An event loop ended from outside (the application quitting ends every
    // loop, and each later exec returns at once) cuts no wait short. Last:
    // the rest of this program runs without exec.
    void aQuittingApplicationCutsNoWaitShort()
    {
        SteadyClock clock;
        const double first = waitAround(clock, 20, [] { QCoreApplication::exit(0); });
        QVERIFY2(first >= 20, qPrintable(QString::number(first)));
        const double t0 = clock.nowMs();
        clock.waitFor(10);
        QVERIFY(clock.nowMs() - t0 >= 10);
    }
};

QTEST_GUILESS_MAIN(TstSteadyClock)
#include "tst_steadyclock.moc"
