// Starts the real program again and again (on the offscreen platform unless
// DISPLAY is set and --display is given) and measures the time from process
// start until the main window's workspace has painted, and the program's
// resident memory at that moment. Prints the figures and their ratios to the
// goals (start under 300 ms, resident memory under 80 MB).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>

namespace
{
constexpr double kStartGoalMs = 300;
constexpr double kMemoryGoalMb = 80;

double residentMb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool onDisplay = args.contains(QStringLiteral("--display")) && qEnvironmentVariableIsSet("DISPLAY");
    const int runs = 10;

    QList<double> starts, memory;
    for (int i = 0; i < runs + 1; ++i) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALIBRIX_REPORT_SHOWN"), QStringLiteral("1"));
        if (!onDisplay)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer t;
        t.start();
        p.start(QStringLiteral(CALIBRIX_BIN), {QStringLiteral("--simulated-drive")});
        bool shown = false;
        while (!shown && p.waitForReadyRead(10000))
            shown = p.readAllStandardOutput().contains("shown");
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const double mb = residentMb(p.processId());
        p.terminate();
        if (!p.waitForFinished(5000))
            p.kill();
        if (!shown) {
            std::fprintf(stderr, "run %d: the program did not report a shown window\n%s\n", i,
                         p.readAllStandardError().constData());
            return 1;
        }
        if (i == 0)
            continue; // the first run warms the file cache
        starts << ms;
        memory << mb;
    }

    const double start = median(starts);
    const double rss = *std::max_element(memory.begin(), memory.end());
    std::printf("platform: %s, %d runs\n", onDisplay ? "display" : "offscreen", runs);
    std::printf("start to shown main window: median %.1f ms (min %.1f, max %.1f); goal %.0f ms; ratio %.2f\n", start,
                *std::min_element(starts.begin(), starts.end()), *std::max_element(starts.begin(), starts.end()),
                kStartGoalMs, start / kStartGoalMs);
    std::printf("resident memory when shown: max %.1f MB (median %.1f); goal %.0f MB; ratio %.2f\n", rss,
                median(memory), kMemoryGoalMb, rss / kMemoryGoalMb);
    return 0;
}
