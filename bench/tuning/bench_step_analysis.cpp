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

// Runs `work` a few times to warm up, then `rounds` times, each timed in ms.
template <typename Work> void timeRounds(bench::Figure &figure, int rounds, Work work)
{
    for (int i = 0; i < 50; ++i)
        work();
    for (int i = 0; i < rounds; ++i) {
        const double t0 = bench::monoMs();
        work();
        figure.add(bench::monoMs() - t0);
    }
}

// "p99 x ms against a target of y ms: ratio z" for a bound on the p99.
void printP99(const bench::Figure &figure, double targetMs)
{
    const double p99 = figure.samples().p99();
    std::printf("  p99 %.4f ms against its target p99 <= %.3f ms: ratio %.3f (%s)\n", p99, targetMs, p99 / targetMs,
                p99 <= targetMs ? "met" : "NOT met");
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

    bench::Figure metrics("Figures of 8 captures of 200 samples", "ms", 4);
    timeRounds(metrics, rounds, [&] { measure(list, sink); });
    metrics.print();
    printP99(metrics, TargetMs);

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
        bench::Figure redraw(ratio == 1.0 ? "Figures + redraw of the view, 640x400 at 1x"
                                          : "Figures + redraw of the view, 640x400 at 2x",
                             "ms", 4);
        timeRounds(redraw, rounds, [&] {
            measure(list, sink);
            view.setCaptures(list, list.last().id, list.first().id);
            QPainter p(&image);
            view.render(p, view.size(), true);
        });
        redraw.print();
        printP99(redraw, TargetMs);
        sink += image.pixelColor(10, 10).red();
    }

    bench::Figure text("Capture file of the same 8 captures, as text", "ms", 4);
    timeRounds(text, rounds, [&] { sink += double(CaptureCsv::captures(list).size()); });
    text.print();
    std::printf("(checksum %.3f)\n", sink);
    return 0;
}
