// Figures for the step-response analysis: the time to measure the figures of
// eight captures (a full history), to measure them and redraw the analysis
// view with all eight overlaid, and to write them as text. Prints figures
// and their targets; it asserts nothing.

#include "common/BenchStats.h"
#include "sim/StepModel.h"
#include "tuning/CaptureCsv.h"
#include "tuning/StepAnalysisView.h"
#include "tuning/StepMetrics.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr int Captures = 8;
constexpr int Rounds = 2000;

// Eight captures as the drive reports them (whole Q10 steps), from gentle
// gains to a loop that rings through the whole capture.
QList<Capture> captures()
{
    int kp = 0;
    int ki = 0;
    StepModel::autoTune(kp, ki);
    QList<Capture> out;
    for (int i = 0; i < Captures; ++i) {
        Capture c;
        c.id = i + 1;
        c.kp = kp * (0.5 + 0.5 * i);
        c.ki = ki;
        c.iTest = 2;
        c.periodMs = StepModel::SamplePeriodMs;
        c.preTrigger = i % 2 ? std::optional(StepModel::PreTrigger) : std::nullopt;
        for (double v : StepModel::response(int(c.kp), int(c.ki), c.iTest))
            c.samples << std::round(v * 1024) / 1024;
        out << c;
    }
    return out;
}

// Runs `work` a few times to warm up, then `rounds` times, each timed in ms
// on the wall clock and in the CPU time of this thread. On a machine that
// other work keeps busy the wall clock also counts the time the thread
// waited for a core; the CPU time is the work itself.
struct Timing {
    bench::Figure wall;
    bench::Figure cpu;
    explicit Timing(const std::string &name) : wall(name + ", wall clock", "ms", 4), cpu(name + ", CPU time", "ms", 4)
    {
    }
};

template <typename Work> void timeRounds(Timing &timing, int rounds, Work work)
{
    for (int i = 0; i < 50; ++i)
        work();
    for (int i = 0; i < rounds; ++i) {
        const double t0 = bench::monoMs();
        const double c0 = bench::threadCpuMs();
        work();
        timing.cpu.add(bench::threadCpuMs() - c0);
        timing.wall.add(bench::monoMs() - t0);
    }
}

// "p99 x ms against its target p99 <= y ms: ratio z" for a bound on the p99.
void printP99(const bench::Figure &figure, double targetMs)
{
    const double p99 = figure.samples().p99();
    std::printf("  p99 %.4f ms against its target p99 <= %.3f ms: ratio %.3f (%s)\n", p99, targetMs, p99 / targetMs,
                p99 <= targetMs ? "met" : "NOT met");
}

void printTiming(const Timing &timing, double targetMs)
{
    timing.wall.print();
    printP99(timing.wall, targetMs);
    timing.cpu.print();
    printP99(timing.cpu, targetMs);
}

void measure(QList<Capture> &list, double &sink)
{
    for (Capture &c : list) {
        c.metrics = StepMetrics::compute(std::span<const double>(c.samples.constData(), size_t(c.samples.size())),
                                         StepOptions{c.iTest, c.periodMs, c.preTrigger, std::nullopt});
        sink += c.metrics.overshoot.value.value_or(0);
    }
}
} // namespace

int main(int argc, char **argv)
{
    // The view draws into images only: no display needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = std::max(Rounds, bench::roundsArg(argc, argv));
#if defined(__SANITIZE_ADDRESS__)
    std::printf("(sanitized build: figures are several times those of a release build)\n");
#elif !defined(NDEBUG)
    std::printf("(debug build)\n");
#endif
    QList<Capture> list = captures();
    double sink = 0;
    constexpr double TargetMs = 1.0;

    Timing metrics("Figures of 8 captures of 200 samples");
    timeRounds(metrics, rounds, [&] { measure(list, sink); });
    printTiming(metrics, TargetMs);

    // The analysis view as the window shows it: 8 overlaid captures, the
    // band and marks of the last, the legend, and the crosshair with its
    // readout under the mouse.
    StepAnalysisView view;
    view.resize(640, 400);
    const QList<QColor> &palette = CaptureHistory::palette();
    for (int i = 0; i < list.size(); ++i)
        list[i].colour = palette.at(i % palette.size());
    view.setCaptures(list, list.last().id, list.first().id);
    const QPointF at = view.plotArea().center();
    QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    for (const qreal ratio : {1.0, 2.0}) {
        QImage image(view.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        Timing redraw(ratio == 1.0 ? "Figures + redraw of the view, 640x400 at 1x"
                                   : "Figures + redraw of the view, 640x400 at 2x");
        timeRounds(redraw, rounds, [&] {
            measure(list, sink);
            view.setCaptures(list, list.last().id, list.first().id);
            QPainter p(&image);
            view.render(p, view.size(), true);
        });
        printTiming(redraw, TargetMs);
        sink += image.pixelColor(10, 10).red();
    }

    Timing text("Capture file of the same 8 captures, as text");
    timeRounds(text, rounds, [&] { sink += double(CaptureCsv::captures(list).size()); });
    text.wall.print();
    text.cpu.print();
    std::printf("(checksum %.3f)\n", sink);
    return 0;
}
