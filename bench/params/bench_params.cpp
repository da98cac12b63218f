// The Parameters Configuration window against vx-drive-sim over a pty, at the
// line's real pace: Read RAM and Write RAM timed against the waits and pauses
// the protocol prescribes (what the window adds on top is its own work: the
// database table and the flag file), and the cost of showing and withdrawing
// the sixteen records; then Read RAM once more with the traffic monitor open.
// Prints figures and ratios.

#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/Prompter.h"
#include "link/QtSerialPort.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "link/TrafficLog.h"
#include "params/ParamDatabase.h"
#include "params/ParametersWindow.h"
#include "shell/AppContext.h"
#include "shell/TaskWindows.h"
#include "shell/TrafficMonitorWindow.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace
{
class CountingPrompter final : public Prompter
{
public:
    MsgResult show(const QString &, const QString &, MsgButtons b, MsgIcon) override
    {
        ++shown;
        return b == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
    }
    int shown = 0;
};

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

struct Figures {
    double best = 1e9, sum = 0, wall = 0, cpu = 0;
    int n = 0;
    void add(double w, double c, double prescribed)
    {
        const double r = w / prescribed;
        best = std::min(best, r);
        sum += r;
        wall += w;
        cpu += c;
        ++n;
    }
};
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    QProcess sim;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(QStringLiteral(VX_DRIVE_SIM), {});
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "bench_params: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();

    SteadyClock clock;
    QtSerialPort port;
    CountingPrompter prompter;
    MemoryStatus status;
    ModbusLink link(port, clock, prompter);
    RegisterAccess access(link, status, prompter);
    TaskWindows tasks(port, prompter);
    QTemporaryDir dataDir;
    AppContext ctx{port, clock, prompter, status, link, access, tasks, dataDir.path()};
    if (!port.open(device, *LineSettings::parse(QStringLiteral("38400,n,8,2")))) {
        std::fprintf(stderr, "bench_params: cannot open %s\n", qPrintable(device));
        return 1;
    }
    link.BaudK = 38;
    std::printf("vx-drive-sim on %s, 38400 baud 8N2, %d rounds\n", qPrintable(device), rounds);

    ParametersWindow window(ctx);
    window.show();
    window.load();
    auto *readdata = window.findChild<QPushButton *>(QStringLiteral("readdata"));
    auto *writedata = window.findChild<QPushButton *>(QStringLiteral("writedata"));

    // Per one-register transaction: 8 bytes each followed by 1 ms, the reply
    // wait before and the settling wait after, and the short wait after the
    // reply is read.
    link.ExpectLen = 8;
    const double perTransaction = 8 + 2 * link.ReplyWait() + link.ShortWait();
    const double readPrescribed = 16 * perTransaction;
    const double writePrescribed = 16 * perTransaction + 15 * 50;

    Figures reads, writes;
    for (int round = 0; round < rounds; ++round) {
        double c0 = cpuMs(), t0 = clock.nowMs();
        readdata->click();
        reads.add(clock.nowMs() - t0, cpuMs() - c0, readPrescribed);
        std::printf("  round %d: Read RAM %.1f ms (prescribed %.0f)", round + 1, clock.nowMs() - t0, readPrescribed);
        c0 = cpuMs();
        t0 = clock.nowMs();
        writedata->click();
        writes.add(clock.nowMs() - t0, cpuMs() - c0, writePrescribed);
        std::printf(", Write RAM %.1f ms (prescribed %.0f)\n", clock.nowMs() - t0, writePrescribed);
        if (!window.isVisible()) {
            // A transfer gave up and the window closed itself (its table is
            // gone); nothing more can be measured on it.
            std::printf("the window closed itself after a failed transfer (%d message boxes); no figures\n",
                        prompter.shown);
            port.close();
            sim.terminate();
            sim.waitForFinished(3000);
            return 1;
        }
    }
    std::printf("Read RAM, sixteen reads and the grid filled: mean ratio %.3f, best %.3f (target <= 1.05)\n",
                reads.sum / reads.n, reads.best);
    std::printf("Write RAM, sixteen paced writes: mean ratio %.3f, best %.3f (target <= 1.05)\n", writes.sum / writes.n,
                writes.best);
    std::printf("CPU over wall time during the transfers: %.2f %% (target < 5 %%)\n",
                100.0 * (reads.cpu + writes.cpu) / (reads.wall + writes.wall));
    std::printf("message boxes %d (expected %d), window still open: %s\n", prompter.shown, rounds * 3,
                window.isVisible() ? "yes" : "no");

    // The table's own cost: show and withdraw the sixteen records (one
    // transaction each way, plus the flag file written twice).
    const int cycles = 50;
    const double t0 = clock.nowMs();
    for (int i = 0; i < cycles; ++i) {
        window.RemoveShownRecords();
        window.FillTable();
    }
    std::printf("withdraw + show sixteen records in %s: %.2f ms per cycle over %d cycles\n",
                qPrintable(window.database().filePath()), (clock.nowMs() - t0) / cycles, cycles);

    // Read RAM again with the traffic monitor open beside the window: every
    // frame goes into its log, and the monitor takes a batch each 100 ms.
    TrafficLog traffic;
    link.setObserver(&traffic);
    TrafficMonitorWindow monitor(traffic, prompter);
    monitor.show();
    Figures monitored;
    for (int round = 0; round < rounds; ++round) {
        const double c0 = cpuMs(), t0 = clock.nowMs();
        readdata->click();
        monitored.add(clock.nowMs() - t0, cpuMs() - c0, readPrescribed);
    }
    monitor.pull();
    std::printf("Read RAM with the traffic monitor open: mean ratio %.3f, best %.3f (closed: %.3f, %.3f); "
                "CPU %.1f ms per Read RAM (closed: %.1f ms); %lld frames logged\n",
                monitored.sum / monitored.n, monitored.best, reads.sum / reads.n, reads.best,
                monitored.cpu / monitored.n, reads.cpu / reads.n, static_cast<long long>(traffic.lastSeq()));
    link.setObserver(nullptr);

    window.close();
    port.close();
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}
