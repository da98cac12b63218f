// calibrix-cli provision against 1, 4 and 8 vx-drive-sim instances on ptys at
// the line's real pace: wall time per run (min / median / p99 over the
// rounds), the time for 8 drives against the time for 1 (parallel, not one
// after another: target <= 1.2), the program's CPU time per drive, and the
// time one drive takes against the sum of the waits the protocol prescribes.
//
//   bench_cli [ROUNDS] [--store]

#include "params/ParamFile.h"
#include "params/ParamTable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace
{
// The user and system time of child processes that have ended and been waited for; a child still
// running adds nothing. The simulators stay up through all rounds of one drive count, so the
// difference taken around a run holds the CLI's time and not theirs.
double childrenCpuMs()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

struct Stats {
    double min, median, p99;
};

// Takes its own copy to sort and needs at least one sample, which main() checks first. The p99
// goes by nearest rank: with 5 samples ceil(4.95) - 1 gives index 4, so below 100 samples it is
// simply the slowest run.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto rank = [&](double q) { return v[size_t(std::max(0.0, std::ceil(q * double(v.size())) - 1))]; };
    return {v.front(), v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2, rank(0.99)};
}

class Sim
{
public:
    // The simulator's stderr goes straight to ours, which leaves stdout to carry the device name.
    // When the start or the first output times out, device_ stays empty, and main() takes that as
    // the failure.
    Sim()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(VX_DRIVE_SIM), {});
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000))
            device_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
    }
    ~Sim()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
        // Returns at once when the process has already ended; after a kill it gives the process
        // time to go before the QProcess is destroyed.
        process_.waitForFinished(3000);
    }
    QString device() const { return device_; }

private:
    QProcess process_;
    QString device_;
};

// The waits and pacing one drive's run prescribes at 38400 baud, one-register
// requests: 8 ms per request frame, ReplyWait 7 ms, 1 ms after the reply.
double prescribedMs(bool store)
{
    // Without the store the sum is 12 + 64 + 368 + 1118 + 368 + 368 = 2298 ms; the store adds 1523
    // ms, which makes 3821 ms.
    const double frame = 8, replyWait = 7, shortWait = 1;
    const double probe = frame + shortWait + 3;               // looked at once: the reply's line time and turnaround
    const double login = 4 * (frame + replyWait + shortWait); // 192, 252, 251, 253, no settling
    const double read = 16 * (frame + 2 * replyWait + shortWait);
    // The 50 ms pauses lie between the sixteen writes, so there are fifteen.
    const double write = read + 15 * 50;
    const double storeMs = frame + replyWait + 1000 + shortWait + 500 + replyWait;
    return probe + login + read + write + read + (store ? storeMs : 0) + read;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool store = args.contains(QStringLiteral("--store"));
    int rounds = 5;
    // A word such as --store converts to 0 and is passed over, as are zero and negative numbers;
    // the last positive number wins.
    for (const QString &a : args.mid(1))
        if (a.toInt() > 0)
            rounds = a.toInt();

    QTemporaryDir dir;
    ParamTable table;
    // In the table's own order, one value for each of its entries.
    const float values[] = {1200, 150, 2.5f, 64, 100, 200, 300, 400, 129, 130, 40, 500, 1, 1500, 5, 6.4f};
    for (int i = 0; i < ParamTable::Size; ++i)
        table[i].Value = values[i];
    const QString file = dir.filePath(QStringLiteral("bench.kvd"));
    if (!ParamFile::save(file, table)) {
        std::fprintf(stderr, "bench_cli: cannot write %s\n", qPrintable(file));
        return 1;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CALIBRIX_PASSWORD"), QStringLiteral("1234"));

    std::printf("calibrix-cli provision%s against vx-drive-sim on ptys, 38400 baud 8N2, %d rounds\n",
                store ? " --store" : "", rounds);
    std::printf("prescribed waits and pacing for one drive: %.0f ms\n", prescribedMs(store));
    std::vector<std::pair<int, Stats>> results;
    // One drive has to come first: the ratios at the end take results.front() as their base.
    for (const int drives : {1, 4, 8}) {
        // Started anew for each drive count but shared by its rounds, so a later round meets
        // drives that earlier rounds have already written to.
        std::vector<std::unique_ptr<Sim>> sims;
        QStringList cliArgs{QStringLiteral("provision"), file};
        if (store)
            cliArgs << QStringLiteral("--store");
        for (int i = 0; i < drives; ++i) {
            sims.push_back(std::make_unique<Sim>());
            if (sims.back()->device().isEmpty()) {
                std::fprintf(stderr, "bench_cli: cannot start %s\n", VX_DRIVE_SIM);
                return 1;
            }
            cliArgs << QStringLiteral("--port") << sims.back()->device();
        }
        std::vector<double> walls;
        double cpu = 0;
        int failedRuns = 0;
        for (int round = 0; round < rounds; ++round) {
            QProcess cli;
            cli.setProcessEnvironment(env);
            const double c0 = childrenCpuMs();
            QElapsedTimer timer;
            timer.start();
            cli.start(QStringLiteral(CALIBRIX_CLI), cliArgs);
            // The wait has to come before the second CPU reading, since a child's time is counted
            // only once it has been collected.
            cli.waitForFinished(300000);
            const double wall = double(timer.nsecsElapsed()) / 1e6;
            cpu += childrenCpuMs() - c0;
            if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0) {
                // A drive that gave up (on a loaded machine the simulators
                // can answer late): told, and left out of the figures.
                ++failedRuns;
                QByteArray why;
                for (const QByteArray &line : cli.readAllStandardError().split('\n'))
                    if (line.startsWith("calibrix-cli:"))
                        why += line + '\n';
                std::fprintf(stderr, "bench_cli: %d drives, round %d: exit %d\n%s", drives, round + 1, cli.exitCode(),
                             why.constData());
                continue;
            }
            walls.push_back(wall);
        }
        // stats() cannot take an empty list, and the closing ratios need a median for each count.
        if (walls.empty()) {
            std::printf("%d drive%s: every run failed\n", drives, drives == 1 ? "" : "s");
            return 1;
        }
        const Stats s = stats(walls);
        results.emplace_back(drives, s);
        // The CPU sum includes failed runs and is therefore divided by all rounds, while the wall
        // figures cover successful runs only. For example, 200 ms over 5 rounds of 4 drives is 10
        // ms per drive per run, or 0.4 % of a 2500 ms median.
        std::printf("%d drive%s: wall min %.0f ms, median %.0f ms, p99 %.0f ms over %zu runs (%d failed); CPU %.0f ms "
                    "per drive per run (%.1f %% of one core per drive)\n",
                    drives, drives == 1 ? "" : "s", s.min, s.median, s.p99, walls.size(), failedRuns,
                    cpu / rounds / drives, 100.0 * cpu / rounds / drives / s.median);
    }
    const double one = results.front().second.median;
    std::printf("one drive against the prescribed waits: %.3f (median)\n", one / prescribedMs(store));
    // Drives served one after another would bring 8 drives near 8; 2700 ms against 2400 ms gives
    // 1.125.
    for (const auto &[drives, s] : results)
        if (drives > 1)
            std::printf("%d drives against 1 (median): %.3f (target <= 1.2 for 8)\n", drives, s.median / one);
    return 0;
}
