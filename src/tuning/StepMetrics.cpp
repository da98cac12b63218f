#include "tuning/StepMetrics.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

namespace
{
QString tr(const char *text)
{
    return QCoreApplication::translate("StepMetrics", text);
}

constexpr double BandFraction = 0.02; // a flat top this far beyond the reference is clipped
constexpr double NoiseFactor = 4.0;
// The noise band is never narrower than this: a few steps of the drive's Q10
// resolution, so that its rounding alone never counts as a response.
constexpr double BandFloorAmps = StepMetrics::BandFloorQ10Steps / 1024.0;
constexpr double MadToSigma = 1.4826; // median absolute deviation to standard deviation, for Gaussian noise

struct Level {
    double l0 = 0;
    double band = 0; // half-width of the noise band, amperes
};

double median(std::vector<double> v)
{
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2 == 1)
        return upper;
    return (*std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid)) + upper) / 2;
}

// Level and band of samples [0, count). Medians, so that a lone spike among
// them moves neither.
Level quietLevel(std::span<const double> y, int count)
{
    count = std::max(1, count);
    const std::vector<double> quiet(y.begin(), y.begin() + count);
    Level level;
    level.l0 = median(quiet);
    std::vector<double> dev;
    for (double v : quiet)
        dev.push_back(std::fabs(v - level.l0));
    const double sigma = MadToSigma * median(dev);
    // The noise actually present sets the band, not the size of the step: a
    // band of 2 % of the step let a slow rise stay "quiet" for samples.
    level.band = std::max(NoiseFactor * sigma, BandFloorAmps);
    return level;
}

// +1 above the band, -1 below it, 0 inside.
int side(double y, const Level &level)
{
    if (y > level.l0 + level.band)
        return 1;
    if (y < level.l0 - level.band)
        return -1;
    return 0;
}

// The first sample from `from` on that, with the next one, lies outside the
// band on the same side; -1 when the response never leaves it.
int firstDeparture(std::span<const double> y, const Level &level, int from)
{
    for (int i = std::max(1, from); i + 1 < int(y.size()); ++i) {
        const int s = side(y[size_t(i)], level);
        if (s != 0 && side(y[size_t(i + 1)], level) == s)
            return i;
    }
    return -1;
}

// The first sample that, with the next one, has come 10 % of the way from
// sample 0 to the reference; the size of the capture when none has.
int firstTenth(std::span<const double> y, double reference)
{
    const int n = int(y.size());
    const double step = reference - y[0];
    if (step == 0)
        return n;
    for (int i = 1; i + 1 < n; ++i)
        if ((y[size_t(i)] - y[0]) / step >= 0.1 && (y[size_t(i + 1)] - y[0]) / step >= 0.1)
            return i;
    return n;
}

// The longest run of at least ClipRunSamples equal samples holding `value`.
std::optional<StepMetrics::Clip> runAt(std::span<const double> y, double value)
{
    std::optional<StepMetrics::Clip> best;
    int i = 0;
    const int n = int(y.size());
    while (i < n) {
        if (y[size_t(i)] != value) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && y[size_t(j)] == value)
            ++j;
        if (j - i >= StepMetrics::ClipRunSamples && (!best || j - i > best->length))
            best = StepMetrics::Clip{i, j - i, value};
        i = j;
    }
    return best;
}

bool atRail(double v, const StepOptions &options)
{
    if (v >= StepMetrics::Q10High || v <= StepMetrics::Q10Low)
        return true;
    return options.railAmps && std::fabs(v) >= std::fabs(*options.railAmps);
}

std::optional<StepMetrics::Clip> findClip(std::span<const double> y, const StepOptions &options, const Level &level)
{
    const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
    const double step = options.reference - level.l0;
    for (const double v : {*hi, *lo}) {
        const auto run = runAt(y, v);
        if (!run)
            continue;
        // A flat top beyond the reference: the loop regulates the measured
        // current onto the reference, so it only stays out there when the
        // measurement is pinned.
        const bool beyond = step != 0 && (v - options.reference) * (step > 0 ? 1 : -1) > BandFraction * std::fabs(step);
        if (atRail(v, options) || beyond)
            return run;
    }
    return std::nullopt;
}

// The first point, at or after sample `from`, where the progress reaches
// `target`, placed between samples by linear interpolation.
std::optional<double> crossing(const std::vector<double> &p, int from, double target)
{
    const int n = int(p.size());
    if (from >= n)
        return std::nullopt;
    if (p[size_t(from)] >= target)
        return double(from);
    for (int i = from + 1; i < n; ++i) {
        if (p[size_t(i)] >= target) {
            const double a = p[size_t(i - 1)];
            const double b = p[size_t(i)];
            return (i - 1) + (target - a) / (b - a);
        }
    }
    return std::nullopt;
}

// Where the response enters the band 1 +- `band` for good, or nothing when it
// is not inside for the last SettleHoldSamples.
std::optional<double> settlingPoint(const std::vector<double> &p, int onset, double band)
{
    const int n = int(p.size());
    int last = -1; // the last sample outside the band
    for (int i = n - 1; i >= onset; --i) {
        if (std::fabs(p[size_t(i)] - 1) > band) {
            last = i;
            break;
        }
    }
    if (last < 0)
        return double(onset);
    if (n - 1 - last < StepMetrics::SettleHoldSamples)
        return std::nullopt;
    const double a = p[size_t(last)];
    const double b = p[size_t(last + 1)];
    const double edge = a > 1 ? 1 + band : 1 - band;
    return last + (a - edge) / (a - b);
}

StepMetrics::Duration duration(std::optional<double> samples, const QString &why, const std::optional<double> &periodMs)
{
    if (!samples)
        return {Metric::missing(why), Metric::missing(why)};
    if (!periodMs)
        return {Metric::of(*samples), Metric::missing(tr("The sample period is not known."))};
    return {Metric::of(*samples), Metric::of(*samples * *periodMs)};
}

void missingStep(StepMetrics &m, const QString &why)
{
    m.riseTime = duration(std::nullopt, why, m.periodMs);
    m.peakTime = m.riseTime;
    m.settling2 = m.riseTime;
    m.settling5 = m.riseTime;
    m.peak = Metric::missing(why);
    m.overshoot = m.peak;
}

void lastQuarter(StepMetrics &m, std::span<const double> y)
{
    const int n = int(y.size());
    const int count = std::max(1, n / 4);
    double sum = 0;
    double lo = y[size_t(n - count)];
    double hi = lo;
    for (int i = n - count; i < n; ++i) {
        sum += y[size_t(i)];
        lo = std::min(lo, y[size_t(i)]);
        hi = std::max(hi, y[size_t(i)]);
    }
    m.steadyStateError = Metric::of(sum / count - m.reference);
    m.ripple = Metric::of(hi - lo);
}

// Where the response left L0, between samples: the line through the last
// sample in the band (leave - 1) and the first one out (leave), followed back
// to L0. On a noise-free capture that is the last sample at L0; when the band
// is wide enough to hide the start of a slow rise, it goes back before that
// sample, by one sample at most.
double placeOnset(std::span<const double> y, const Level &level, int leave)
{
    const double a = y[size_t(leave - 1)] - level.l0;
    const double b = y[size_t(leave)] - level.l0;
    // b lies outside the band and a inside it, so b - a is not 0 and has b's sign.
    const double at = leave - b / (b - a);
    return std::clamp(at, double(std::max(0, leave - 2)), double(leave));
}

Level onsetLevel(StepMetrics &m, std::span<const double> y, const StepOptions &options)
{
    const int n = int(y.size());
    if (options.preTrigger) {
        m.onset = std::clamp(*options.preTrigger, 0, n - 1);
        m.onsetAt = m.onset;
        m.onsetDetected = false;
        return quietLevel(y, m.onset);
    }
    const int quiet = std::clamp(firstTenth(y, options.reference) - 1, 1, std::min(StepMetrics::QuietSamples, n));
    Level level = quietLevel(y, quiet);
    int leave = firstDeparture(y, level, 1);
    if (leave >= 1 && leave < quiet) {
        // The step began inside the quiet window: judge the level by what
        // came before it.
        level = quietLevel(y, leave);
        leave = firstDeparture(y, level, 1);
    }
    m.onsetAt = leave >= 1 ? placeOnset(y, level, leave) : 0;
    // The last whole sample at or before it (the small margin keeps an onset
    // computed as 9.999999999 on sample 10).
    m.onset = int(std::floor(m.onsetAt + 1e-9));
    m.onsetDetected = true;
    return level;
}

// The step figures of a usable capture; `p` is the progress of each sample.
void stepFigures(StepMetrics &m, const std::vector<double> &p, std::span<const double> y)
{
    const int n = int(p.size());
    const auto t10 = crossing(p, m.onset, 0.1);
    const auto t90 = t10 ? crossing(p, int(std::ceil(*t10)), 0.9) : std::nullopt;
    const QString noRise = tr("The current never reaches 90 % of the step.");
    m.riseTime = duration(t90 ? std::optional(*t90 - *t10) : std::nullopt, noRise, m.periodMs);
    if (t90)
        m.riseStart = t10;

    int top = m.onset;
    for (int i = m.onset; i < n; ++i)
        if (p[size_t(i)] > p[size_t(top)])
            top = i;
    m.peak = Metric::of(y[size_t(top)]);
    const double over = p[size_t(top)] - 1;
    m.overshoot = Metric::of(over > 0 ? over * 100 : 0.0);
    // Durations count from the onset as placed between samples.
    m.peakTime = duration(over > 0 ? std::optional(std::max(0.0, top - m.onsetAt)) : std::nullopt, tr("No overshoot."),
                          m.periodMs);

    const auto settle = [&](double band, const QString &why) {
        const auto at = settlingPoint(p, m.onset, band);
        return duration(at ? std::optional(std::max(0.0, *at - m.onsetAt)) : std::nullopt, why, m.periodMs);
    };
    m.settling2 = settle(0.02, tr("The current does not settle within 2 % in this capture."));
    m.settling5 = settle(0.05, tr("The current does not settle within 5 % in this capture."));
}
} // namespace

const QList<StepMetrics::Quantity> &StepMetrics::quantities()
{
    static const QList<Quantity> all{
        Quantity::RiseSamples,     Quantity::RiseMs,     Quantity::PeakAmps,        Quantity::OvershootPercent,
        Quantity::PeakTimeSamples, Quantity::PeakTimeMs, Quantity::Settle2Samples,  Quantity::Settle2Ms,
        Quantity::Settle5Samples,  Quantity::Settle5Ms,  Quantity::SteadyErrorAmps, Quantity::RippleAmps,
    };
    return all;
}

QString StepMetrics::key(Quantity q)
{
    switch (q) {
    case Quantity::RiseSamples: return QStringLiteral("rise_samples");
    case Quantity::RiseMs: return QStringLiteral("rise_ms");
    case Quantity::PeakAmps: return QStringLiteral("peak_a");
    case Quantity::OvershootPercent: return QStringLiteral("overshoot_pct");
    case Quantity::PeakTimeSamples: return QStringLiteral("peak_time_samples");
    case Quantity::PeakTimeMs: return QStringLiteral("peak_time_ms");
    case Quantity::Settle2Samples: return QStringLiteral("settle2_samples");
    case Quantity::Settle2Ms: return QStringLiteral("settle2_ms");
    case Quantity::Settle5Samples: return QStringLiteral("settle5_samples");
    case Quantity::Settle5Ms: return QStringLiteral("settle5_ms");
    case Quantity::SteadyErrorAmps: return QStringLiteral("steady_error_a");
    case Quantity::RippleAmps: return QStringLiteral("ripple_a");
    }
    return {};
}

QString StepMetrics::label(Quantity q)
{
    switch (q) {
    case Quantity::RiseSamples: return tr("Rise time 10-90 % (samples)");
    case Quantity::RiseMs: return tr("Rise time 10-90 % (ms)");
    case Quantity::PeakAmps: return tr("Peak (A)");
    case Quantity::OvershootPercent: return tr("Overshoot (%)");
    case Quantity::PeakTimeSamples: return tr("Peak time (samples)");
    case Quantity::PeakTimeMs: return tr("Peak time (ms)");
    case Quantity::Settle2Samples: return tr("Settling 2 % (samples)");
    case Quantity::Settle2Ms: return tr("Settling 2 % (ms)");
    case Quantity::Settle5Samples: return tr("Settling 5 % (samples)");
    case Quantity::Settle5Ms: return tr("Settling 5 % (ms)");
    case Quantity::SteadyErrorAmps: return tr("Steady-state error (A)");
    case Quantity::RippleAmps: return tr("Ripple (A)");
    }
    return {};
}

Metric StepMetrics::get(Quantity q) const
{
    switch (q) {
    case Quantity::RiseSamples: return riseTime.samples;
    case Quantity::RiseMs: return riseTime.ms;
    case Quantity::PeakAmps: return peak;
    case Quantity::OvershootPercent: return overshoot;
    case Quantity::PeakTimeSamples: return peakTime.samples;
    case Quantity::PeakTimeMs: return peakTime.ms;
    case Quantity::Settle2Samples: return settling2.samples;
    case Quantity::Settle2Ms: return settling2.ms;
    case Quantity::Settle5Samples: return settling5.samples;
    case Quantity::Settle5Ms: return settling5.ms;
    case Quantity::SteadyErrorAmps: return steadyStateError;
    case Quantity::RippleAmps: return ripple;
    }
    return {};
}

StepMetrics StepMetrics::compute(std::span<const float> samples, const StepOptions &options)
{
    const std::vector<double> wide(samples.begin(), samples.end());
    return compute(std::span<const double>(wide), options);
}

StepMetrics StepMetrics::compute(std::span<const double> y, const StepOptions &options)
{
    StepMetrics m;
    m.sampleCount = int(y.size());
    m.reference = options.reference;
    if (options.periodMs && std::isfinite(*options.periodMs) && *options.periodMs > 0)
        m.periodMs = options.periodMs;
    if (y.empty()) {
        m.problem = tr("The capture holds no samples.");
        missingStep(m, m.problem);
        m.steadyStateError = Metric::missing(m.problem);
        m.ripple = m.steadyStateError;
        return m;
    }

    const Level level = onsetLevel(m, y, options);
    m.initialLevel = level.l0;
    m.clip = findClip(y, options, level);
    if (m.clip) {
        m.problem = tr("The capture is clipped: %1 samples pinned at %2 A.")
                        .arg(m.clip->length)
                        .arg(QString::number(m.clip->amps, 'g', 6));
        missingStep(m, m.problem);
        m.steadyStateError = Metric::missing(m.problem);
        m.ripple = m.steadyStateError;
        return m;
    }
    lastQuarter(m, y);

    const double step = options.reference - level.l0;
    if (options.reference == 0)
        m.problem = tr("The test current is 0.");
    else if (std::fabs(step) <= 1e-9 * std::fabs(options.reference))
        m.problem = tr("The current is at the test current before the step.");
    else if (firstDeparture(y, level, 1) < 0)
        m.problem = tr("The current does not respond (flat capture).");
    if (!m.problem.isEmpty()) {
        missingStep(m, m.problem);
        return m;
    }

    std::vector<double> p(y.size());
    double most = 0;
    double least = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        p[i] = (y[i] - level.l0) / step;
        if (int(i) >= m.onset) {
            most = std::max(most, p[i]);
            least = std::min(least, p[i]);
        }
    }
    if (-least > most) {
        m.problem = tr("The current goes the opposite way to the test current.");
        missingStep(m, m.problem);
        return m;
    }
    stepFigures(m, p, y);
    return m;
}
