// Figures for the step-response analysis: the time to measure the figures of
// eight captures (a full history), and to write them as text. Prints figures;
// it asserts nothing.

#include "sim/StepModel.h"
#include "tuning/CaptureCsv.h"
#include "tuning/StepMetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

struct Spread {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Spread spread(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[size_t(std::min<double>(us.size() - 1, std::ceil(q * us.size()) - 1))]; };
    return {at(0.5), at(0.99), us.back()};
}

template <typename Work> Spread timeRounds(Work work)
{
    for (int i = 0; i < 50; ++i)
        work();
    std::vector<double> us;
    us.reserve(Rounds);
    QElapsedTimer t;
    for (int i = 0; i < Rounds; ++i) {
        t.start();
        work();
        us.push_back(double(t.nsecsElapsed()) / 1e3);
    }
    return spread(std::move(us));
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
    std::printf("(sanitized build: figures are several times those of a release build)\n");
#elif !defined(NDEBUG)
    std::printf("(debug build)\n");
#endif
    QList<Capture> list = captures();
    double sink = 0;

    const Spread metrics = timeRounds([&] {
        for (Capture &c : list) {
            c.metrics = StepMetrics::compute(std::span<const double>(c.samples.constData(), size_t(c.samples.size())),
                                             StepOptions{c.iTest, c.periodMs, c.preTrigger, std::nullopt});
            sink += c.metrics.overshoot.value.value_or(0);
        }
    });
    std::printf("Figures of %d captures of 200 samples, %d rounds:\n", Captures, Rounds);
    std::printf("  p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", metrics.p50, metrics.p99, metrics.max);
    std::printf("  target: metrics of 8 captures p99 <= 1 ms (the redraw of the analysis view is added later): "
                "p99 is %.3f of it\n",
                metrics.p99 / 1000.0);

    const Spread text = timeRounds([&] { sink += double(CaptureCsv::captures(list).size()); });
    std::printf("Capture file of the same %d captures, as text:\n", Captures);
    std::printf("  p50 %8.1f us   p99 %8.1f us   max %8.1f us\n", text.p50, text.p99, text.max);
    std::printf("(checksum %.3f)\n", sink);
    return 0;
}
