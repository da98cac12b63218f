// Starts the real program again and again (on the offscreen platform unless
// DISPLAY is set and --display is given), each time right after a minimal Qt
// Widgets window (bench_minimal_window) started the same way, and measures
// the time from process start until the window has first painted, and the
// resident memory at that moment. The program's median against the minimal
// window's, from the same rounds, is the figure that holds on a busy machine.
//
//   bench_shell_startup [ROUNDS] [--display]

#include "common/BenchStats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>

namespace
{
constexpr double kStartRatio = 1.5; // against the minimal window
constexpr double kStartGoalMs = 300;
constexpr double kMemoryGoalMb = 80;

struct Run {
    double ms = -1;
    double mb = -1;
};

// One start of `program` to its "shown" line.
Run startOnce(const QString &program, const QStringList &args, bool onDisplay)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CALIBRIX_REPORT_SHOWN"), QStringLiteral("1"));
    if (!onDisplay)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    bool shown = false;
    while (!shown && p.waitForReadyRead(10000))
        shown = p.readAllStandardOutput().contains("shown");
    Run run;
    if (shown) {
        run.ms = double(t.nsecsElapsed()) / 1e6;
        run.mb = bench::residentMb(long(p.processId()));
    } else {
        std::fprintf(stderr, "%s did not report a shown window\n%s\n", qPrintable(program),
                     p.readAllStandardError().constData());
    }
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    return run;
}

void take(bench::Figure &time, bench::Figure &memory, const Run &run)
{
    if (run.ms < 0) {
        time.fail();
        return;
    }
    time.add(run.ms);
    memory.add(run.mb);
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
    rounds = std::max(rounds, bench::kMinRounds);

    bench::Figure program("calibrix, start to first paint", "ms", 1);
    bench::Figure minimal("minimal Qt Widgets window, start to first paint", "ms", 1);
    bench::Figure programMb("calibrix, resident memory at first paint", "MB", 1);
    bench::Figure minimalMb("minimal Qt Widgets window, resident memory at first paint", "MB", 1);
    const QString calibrix = QStringLiteral(CALIBRIX_BIN);
    const QString yardstick = QStringLiteral(MINIMAL_WINDOW_BIN);
    // The first pair warms the file cache and is not counted.
    startOnce(yardstick, {}, onDisplay);
    startOnce(calibrix, {QStringLiteral("--simulated-drive")}, onDisplay);
    for (int i = 0; i < rounds; ++i) {
        take(minimal, minimalMb, startOnce(yardstick, {}, onDisplay));
        take(program, programMb, startOnce(calibrix, {QStringLiteral("--simulated-drive")}, onDisplay));
    }

    std::printf("platform: %s, %d rounds\n", onDisplay ? "display" : "offscreen", rounds);
    program.print(kStartGoalMs);
    minimal.print();
    program.printAgainst(minimal, kStartRatio);
    programMb.print(kMemoryGoalMb);
    minimalMb.print();
    return (program.failures() > 0 || minimal.failures() > 0) ? 1 : 0;
}
