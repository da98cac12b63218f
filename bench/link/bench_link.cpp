// The link's cost against vx-drive-sim over a pty, at the line's real pace:
// the parameter read's sixteen one-register transactions timed against the
// waits and pacing the protocol prescribes, the CPU they take, how soon an
// event posted during a 100 ms wait is handled, and how far apart a
// request's bytes leave while windows repaint heavily; and what the waits
// alone cost: the CPU share and the wake-up lateness of back-to-back
// protocol-like waits, against the same pacing slept plainly. Prints figures
// and ratios. "bench_link [rounds] [wait-seconds]"; "bench_link --waits [rounds]
// [wait-seconds]" measures the waits only.

#include "link/Clock.h"
#include "link/HostSerialPort.h"
#include "link/ModbusLink.h"
#include "link/Registers.h"
#include "shell/LinkReporter.h"
#include "shell/Prompter.h"

#include "common/BenchStats.h"
#include "common/CountingPrompter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace
{
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The port as the link sees it, noting when each byte is handed over.
class TimedPort final : public SerialPort
{
public:
    TimedPort(SerialPort &inner, Clock &clock) : inner_(inner), clock_(clock) {}
    bool open(const QString &device, const LineSettings &settings) override { return inner_.open(device, settings); }
    void close() override { inner_.close(); }
    bool isOpen() const override { return inner_.isOpen(); }
    void discardOutput() override { inner_.discardOutput(); }
    void discardInput() override { inner_.discardInput(); }
    qint64 bytesWaiting() override { return inner_.bytesWaiting(); }
    QByteArray readAll() override { return inner_.readAll(); }
    bool write(const QByteArray &bytes) override
    {
        writes.push_back(clock_.nowMs());
        cpus.push_back(threadCpuMs());
        return inner_.write(bytes);
    }
    std::vector<double> writes; // clock reading at each byte
    std::vector<double> cpus;   // this thread's CPU time at each byte

private:
    SerialPort &inner_;
    Clock &clock_;
};

// A window that is slow to paint: many smooth strokes each time, as many as
// take about `targetMs` on this machine.
class HeavyPaint final : public QWidget
{
public:
    HeavyPaint() { resize(900, 700); }
    // Once shown: sets the number of strokes from a few synchronous paints.
    void calibrate(double targetMs)
    {
        for (int i = 0; i < 3; ++i) {
            paintMs.clear();
            repaint();
            if (!paintMs.empty())
                strokes_ = std::max(1, int(strokes_ * targetMs / std::max(paintMs.back(), 0.01)));
        }
        paintMs.clear();
    }
    std::vector<double> paintMs;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QElapsedTimer t;
        t.start();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), Qt::white);
        ++frame_;
        for (int i = 0; i < strokes_; ++i) {
            p.setPen(QPen(QColor::fromHsv((i * 7 + frame_) % 360, 200, 200), 1.5));
            p.drawLine(QPointF(i % 900, (i * 13) % 700), QPointF((i * 31 + frame_) % 900, (i * 17) % 700));
        }
        paintMs.push_back(double(t.nsecsElapsed()) / 1e6);
    }

private:
    int strokes_ = 500;
    int frame_ = 0;
};

// One protocol-like cycle of waits: the eight 1 ms gaps after the request's
// bytes, the reply wait, the short wait after the read and the caller's
// settle wait (8 x 1 + 7 + 1 + 7 ms, 11 waits in 23 ms).
constexpr int kCycleWaits[] = {1, 1, 1, 1, 1, 1, 1, 1, 7, 1, 7};

// The CPU share of a core and the wake-up lateness of DelayMs over
// back-to-back cycles, each round followed by the same cycles slept with
// clock_nanosleep, so the ratio between the two holds on a busy machine.
void benchWaits(Clock &clock, int rounds, double seconds)
{
    class QuietPrompter final : public Prompter
    {
    public:
        MsgResult show(const QString &, const QString &, MsgButtons, MsgIcon) override { return MsgResult::Ok; }
    } prompter;
    HostSerialPort unused;
    ModbusLink link(unused, clock);
    LinkReporter reporter(link, prompter);

    bench::Figure cpu("CPU share of a core in DelayMs", "%", 2);
    bench::Figure refCpu("CPU share of a core in clock_nanosleep", "%", 2);
    bench::Figure late("DelayMs wake-up lateness", "ms");
    bench::PlainPacer pacer;
    const double perRound = seconds * 1000.0 / rounds;
    for (int round = 0; round < rounds; ++round) {
        double cpu0 = bench::processCpuMs();
        double t0 = bench::monoMs();
        while (bench::monoMs() - t0 < perRound) {
            for (const int ms : kCycleWaits) {
                const double w0 = bench::monoMs();
                link.DelayMs(ms);
                late.add(bench::monoMs() - w0 - ms);
            }
        }
        cpu.add(100.0 * (bench::processCpuMs() - cpu0) / (bench::monoMs() - t0));

        cpu0 = bench::processCpuMs();
        t0 = bench::monoMs();
        while (bench::monoMs() - t0 < perRound) {
            for (const int ms : kCycleWaits)
                pacer.sleepFor(ms);
        }
        refCpu.add(100.0 * (bench::processCpuMs() - cpu0) / (bench::monoMs() - t0));
    }
    bench::Figure refLate("clock_nanosleep wake-up lateness", "ms");
    refLate.samples() = pacer.lateness;
    std::printf("waits: %d rounds of %.1f s of 8 x 1 ms + 7 ms + 1 ms + 7 ms cycles, each against the same "
                "cycles in clock_nanosleep\n",
                rounds, perRound / 1000.0);
    cpu.print(2.0);
    cpu.printAgainst(refCpu);
    late.print();
    refLate.print();
    std::printf("  median lateness over the reference's: %+.3f ms\n",
                late.samples().median() - refLate.samples().median());
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}
} // namespace

int main(int argc, char **argv)
{
    // The paint load needs a window; without a display it paints offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool waitsOnly = argc > 1 && std::strcmp(argv[1], "--waits") == 0;
    if (waitsOnly) {
        --argc;
        ++argv;
    }
    const int rounds = bench::roundsArg(argc, argv);
    const double waitSeconds = argc > 2 ? std::max(1.0, atof(argv[2])) : 60.0;
    if (waitsOnly) {
        SteadyClock clock;
        benchWaits(clock, rounds, waitSeconds);
        return 0;
    }

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(VX_DRIVE_SIM), {});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench_link: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    SteadyClock clock;
    HostSerialPort serial;
    TimedPort port(serial, clock);
    CountingPrompter prompter;
    ModbusLink link(port, clock);
    LinkReporter reporter(link, prompter);
    if (!port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2")))) {
        std::fprintf(stderr, "bench_link: cannot open %s\n", qPrintable(device));
        return 1;
    }
    link.setBaudK(38);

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
            failures += link.ErrCount() != 0;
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
                int(link.ErrCount()), block, link.ReplyWait(), 405 * 11 / 38.4);

    // 5. The largest gap between two bytes of one request while a window
    // repaints expensively (about 20 ms a paint): every 50 ms on its own
    // timer, and made pending just before each request (as a window does
    // when it sets a status text and sends).
    {
        HeavyPaint heavy;
        heavy.show();
        QTimer repaint;
        repaint.setTimerType(Qt::PreciseTimer);
        QObject::connect(&repaint, &QTimer::timeout, &heavy, [&heavy] { heavy.update(); });
        repaint.start(50);
        link.DelayMs(200); // shown
        heavy.calibrate(20.0);
        const int requests = 100 * rounds;
        std::vector<double> largest;
        std::vector<double> busy;
        int failed = 0;
        for (int i = 0; i < requests; ++i) {
            heavy.update();
            port.writes.clear();
            port.cpus.clear();
            link.SendRequest(1, 3, Reg::ParameterSet[size_t(i) % Reg::ParameterSet.size()], 1);
            size_t widest = 0;
            for (size_t b = 1; b < port.writes.size(); ++b) {
                if (widest == 0 || port.writes[b] - port.writes[b - 1] > port.writes[widest] - port.writes[widest - 1])
                    widest = b;
            }
            largest.push_back(widest ? port.writes[widest] - port.writes[widest - 1] : 0);
            busy.push_back(widest ? port.cpus[widest] - port.cpus[widest - 1] : 0);
            link.DelayMs(link.ReplyWait());
            link.ReceiveReply(1, 3);
            failed += link.ErrCount() != 0;
        }
        repaint.stop();
        std::printf("largest gap between the bytes of a request, %d requests while a window repaints every 50 ms "
                    "and before each request (%.1f ms a paint, median of %zu): median %.3f ms, p99 %.3f ms, max "
                    "%.3f ms (target < 3 ms: one byte, then 1 ms); failed transactions %d\n",
                    requests, percentile(heavy.paintMs, 0.5), heavy.paintMs.size(), percentile(largest, 0.5),
                    percentile(largest, 0.99), percentile(largest, 1.0), failed);
        // The program's own work in that gap; the rest of it is time the
        // system gave to other processes.
        std::printf("  CPU time of the program inside that gap: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                    percentile(busy, 0.5), percentile(busy, 0.99), percentile(busy, 1.0));
    }

    // 6. The waits alone.
    benchWaits(clock, rounds, waitSeconds);

    port.close();
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
