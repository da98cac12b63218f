// The program as the engineer starts it (the built calibrix, offscreen unless
// --display is given and DISPLAY is set), on a vx-drive-sim pty: from a click
// of Read RAM to "Read finish successfully!", against a plain C loop that
// reads the same sixteen parameters with the pacing the protocol prescribes
// (one write() per byte, absolute clock_nanosleep) from a second vx-drive-sim,
// in alternate rounds of the same run. Whatever the program does beyond its
// pacing, anywhere between the click and the message, shows in the ratio.
// The same rounds are then run again while two busy processes keep both
// cores loaded, to show how the ratio moves on a busy machine.
//
//   bench_program [ROUNDS] [--display] [--quiet-only]
//
// ROUNDS defaults to 10 (never fewer); one more round of each side warms up
// and is not counted.

#include "common/BenchStats.h"
#include "common/PlainDrive.h"
#include "link/Registers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <array>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
constexpr double kRatioTarget = 1.02;
const char *const kPassword = "8888"; // the simulated drive's administrator password

// The program, driven through its benchmark hook (CALIBRIX_BENCH_DRIVE).
class Program
{
public:
    ~Program()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            process_.waitForBytesWritten(1000);
            if (!process_.waitForFinished(5000))
                process_.kill();
        }
    }
    bool start(const QString &device, bool onDisplay)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALIBRIX_BENCH_DRIVE"), QString::fromLatin1(kPassword));
        if (!onDisplay)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setReadChannel(QProcess::StandardOutput);
        process_.start(QStringLiteral(CALIBRIX_BIN), {QStringLiteral("--port"), QStringLiteral("COM1=") + device});
        return process_.waitForStarted(10000) && waitFor("ready", 30000).has_value();
    }
    // One Read RAM: its time from the click to the closing message, in ms.
    std::optional<double> readRam()
    {
        process_.write("go\n");
        process_.waitForBytesWritten(1000);
        // "read-ram MS", or "read-ram-failed" when another message closed it.
        const std::optional<QByteArray> line = waitFor("read-ram", 20000);
        if (!line || !line->startsWith("read-ram "))
            return std::nullopt;
        return line->mid(9).toDouble();
    }

private:
    std::optional<QByteArray> waitFor(const QByteArray &start, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith(start))
                    return line;
            }
            if (process_.state() == QProcess::NotRunning)
                break;
            process_.waitForReadyRead(100);
        }
        std::fprintf(stderr, "bench_program: no \"%s\" from the program\n%s\n", start.constData(),
                     process_.readAllStandardError().constData());
        return std::nullopt;
    }
    QProcess process_;
};

// Processes that keep every core busy while they live.
class Load
{
public:
    explicit Load(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            p->waitForStarted(5000);
            busy_.push_back(std::move(p));
        }
    }
    ~Load()
    {
        for (auto &p : busy_) {
            p->kill();
            p->waitForFinished(3000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> busy_;
};

void series(const char *title, Program &program, bench::PlainDrive &plain, int rounds)
{
    bench::Figure ours(std::string("calibrix, click of Read RAM to its closing message (") + title + ")", "ms", 1);
    bench::Figure reference(std::string("plain C loop, the same 16 reads with the prescribed pacing (") + title + ")",
                            "ms", 1);
    const long late0 = plain.lateReplies;
    const long transactions0 = plain.transactions;
    for (int round = -1; round < rounds; ++round) {
        const std::optional<double> ms = program.readRam();
        const double t0 = bench::monoMs();
        std::array<quint16, 16> values{};
        const bool ok = plain.readParameters(values);
        const double plainMs = bench::monoMs() - t0;
        if (round < 0)
            continue; // warms up
        if (ms)
            ours.add(*ms);
        else
            ours.fail();
        if (ok)
            reference.add(plainMs);
        else
            reference.fail();
    }
    std::printf("\n== %s, %d rounds ==\n", title, rounds);
    reference.print();
    std::printf("  plain loop: %ld of %ld replies were not whole at the look after their ReplyWait (the protocol "
                "counts each further look as a failed attempt; this loop waits on)\n",
                plain.lateReplies - late0, plain.transactions - transactions0);
    ours.printAgainst(reference, kRatioTarget);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool onDisplay = args.contains(QStringLiteral("--display")) && qEnvironmentVariableIsSet("DISPLAY");
    int rounds = 10;
    for (int i = 1; i < args.size(); ++i)
        rounds = std::max(rounds, args[i].toInt());

    bench::SimProcess programSim, plainSim;
    if (!programSim.start() || !plainSim.start()) {
        std::fprintf(stderr, "bench_program: cannot start %s\n", VX_DRIVE_SIM);
        return 1;
    }
    bench::PlainDrive plain;
    if (!plain.open(plainSim.device)) {
        std::fprintf(stderr, "bench_program: cannot open %s\n", qPrintable(plainSim.device));
        return 1;
    }
    Program program;
    if (!program.start(programSim.device, onDisplay)) {
        std::fprintf(stderr, "bench_program: the program did not get to Read RAM\n");
        return 1;
    }
    std::printf("platform: %s; calibrix on %s, the plain loop on %s\n", onDisplay ? "display" : "offscreen",
                qPrintable(programSim.device), qPrintable(plainSim.device));
    series("quiet", program, plain, rounds);
    if (!args.contains(QStringLiteral("--quiet-only"))) {
        const Load load(2);
        series("both cores kept busy by two other processes", program, plain, rounds);
    }
    return 0;
}
