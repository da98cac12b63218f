// The link's cost against vx-drive-sim over a pty, at the line's real pace:
// the parameter read's sixteen one-register transactions timed against the
// waits and pacing the protocol prescribes, the CPU they take, and how soon
// an event posted during a 100 ms wait is handled. Prints figures and ratios.

#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/Prompter.h"
#include "link/QtSerialPort.h"
#include "link/Registers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
class CountingPrompter final : public Prompter
{
public:
    MsgResult show(const QString &, const QString &, MsgButtons, MsgIcon) override
    {
        ++shown;
        return MsgResult::Ok;
    }
    int shown = 0;
};

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(VX_DRIVE_SIM), {});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench_link: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    SteadyClock clock;
    QtSerialPort port;
    CountingPrompter prompter;
    ModbusLink link(port, clock, prompter);
    if (!port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2")))) {
        std::fprintf(stderr, "bench_link: cannot open %s\n", qPrintable(device));
        return 1;
    }
    link.BaudK = 38;

    std::printf("vx-drive-sim on %s, 38400 baud 8N2, %d rounds\n", qPrintable(device), rounds);

    // 1. The parameter read: request, ReplyWait, reply, ReplyWait, sixteen times.
    double bestRatio = 1e9;
    double sumRatio = 0;
    double wallTotal = 0;
    double cpuTotal = 0;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        double prescribed = 0;
        const double cpu0 = cpuMs();
        const double t0 = clock.nowMs();
        for (const quint16 reg : Reg::ParameterSet) {
            link.SendRequest(1, 3, reg, 1);
            link.DelayMs(link.ReplyWait());
            link.ReceiveReply(1, 3);
            link.DelayMs(link.ReplyWait());
            failures += link.ErrCount != 0;
            // 8 bytes each followed by 1 ms, the caller's two ReplyWaits and
            // the short wait after the reply is read.
            prescribed += 8 * 1 + 2 * link.ReplyWait() + link.ShortWait();
        }
        const double wall = clock.nowMs() - t0;
        const double cpu = cpuMs() - cpu0;
        const double ratio = wall / prescribed;
        bestRatio = std::min(bestRatio, ratio);
        sumRatio += ratio;
        wallTotal += wall;
        cpuTotal += cpu;
        std::printf("  round %d: sixteen reads %.1f ms, prescribed %.0f ms, ratio %.3f\n", round + 1, wall, prescribed,
                    ratio);
    }
    std::printf("sixteen one-register reads: mean ratio %.3f, best %.3f (target <= 1.05), failed transactions %d, "
                "message boxes %d\n",
                sumRatio / rounds, bestRatio, failures, prompter.shown);
    std::printf("CPU over wall time during the reads: %.2f %% (target < 5 %%)\n", 100.0 * cpuTotal / wallTotal);

    // 2. Latency of an event posted (from another thread, as input arrives)
    // while the program sits in DelayMs(100).
    QObject receiver;
    std::vector<double> latencies;
    std::atomic<bool> done{false};
    QThread *poster = QThread::create([&] {
        for (int i = 0; i < 40 && !done; ++i) {
            QThread::usleep(23000 + (i % 7) * 1000);
            const double posted = steadyMs();
            QMetaObject::invokeMethod(
                &receiver, [&latencies, posted] { latencies.push_back(steadyMs() - posted); }, Qt::QueuedConnection);
        }
    });
    poster->start();
    const double cpu0 = cpuMs();
    const double t0 = clock.nowMs();
    for (int i = 0; i < 12; ++i)
        link.DelayMs(100);
    const double waitWall = clock.nowMs() - t0;
    const double waitCpu = cpuMs() - cpu0;
    done = true;
    poster->wait();
    delete poster;
    QCoreApplication::processEvents();
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        std::printf("event posted during DelayMs(100): median %.3f ms, max %.3f ms over %zu events (target < 2 ms)\n",
                    latencies[latencies.size() / 2], latencies.back(), latencies.size());
    }
    std::printf("CPU over wall time in twelve DelayMs(100): %.2f %%\n", 100.0 * waitCpu / waitWall);

    // 3. How far past its end a short wait runs: the pacing's own overhead.
    {
        std::vector<double> over;
        for (int i = 0; i < 200; ++i) {
            const double w0 = clock.nowMs();
            link.DelayMs(1);
            over.push_back(clock.nowMs() - w0 - 1);
        }
        std::sort(over.begin(), over.end());
        std::printf("DelayMs(1) runs past its end by: median %.3f ms, 90th percentile %.3f ms, max %.3f ms\n",
                    over[over.size() / 2], over[over.size() * 9 / 10], over.back());
    }

    // 4. For reference: the 200-register block against its line time.
    const double b0 = clock.nowMs();
    link.SendRequest(1, 3, Reg::StepSamples, 200);
    link.DelayMs(link.ReplyWait());
    link.ReceiveReply(1, 3);
    const double block = clock.nowMs() - b0;
    std::printf("200-register read: ErrCount %d, %.1f ms to the end of the reply check (request 8 ms + ReplyWait %d "
                "ms; the reply alone needs %.1f ms on the line)\n",
                int(link.ErrCount), block, link.ReplyWait(), 405 * 11 / 38.4);

    port.close();
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
