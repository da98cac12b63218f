#include "tuning/GuidedTuner.h"

#include "link/SettingRanges.h"

#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace
{
using GuidedTuner::LoopModel;

constexpr double kBracket = 1.5;      // the bracketing captures' step from the starting gains
constexpr int kFitCaptures = 8;       // the captures nearest the best that the model is fitted to
constexpr int kStaleCaptures = 4;     // captures in a row without a better one end the search
constexpr double kSameGains = 0.02;   // gains closer than this are the same capture
constexpr double kLimitMargin = 0.1;  // predictions stay this far (percentage points) inside the limit
constexpr double kNoisySpread = 0.03; // with noisy captures, the gains' neighbourhood a settling must hold in

StepOptions optionsOf(const TuneSettings &s)
{
    return StepOptions{s.amps, s.periodMs, s.preTrigger, std::nullopt};
}

bool usable(const StepMetrics &m)
{
    return m.problem.isEmpty() && m.overshoot.has();
}

bool settles(const StepMetrics &m)
{
    return usable(m) && m.settling2.samples.has();
}

double overshootOf(const StepMetrics &m)
{
    return m.overshoot.value.value_or(0);
}

// Within the overshoot limit and settled: a candidate for the best.
bool within(const StepMetrics &m, double limit)
{
    return settles(m) && overshootOf(m) <= limit;
}

double settleOf(const StepMetrics &m)
{
    return m.settling2.samples.value.value_or(std::numeric_limits<double>::infinity());
}

// Better: shorter settling, then less overshoot.
bool better(const StepMetrics &a, const StepMetrics &b)
{
    const double sa = settleOf(a);
    const double sb = settleOf(b);
    if (sa != sb)
        return sa < sb;
    return overshootOf(a) < overshootOf(b);
}

int clampGain(double v, const SettingRanges::Range &range)
{
    return int(std::clamp(std::lround(v), long(range.min), long(range.max)));
}

// One gain moved towards `want`, no further than MaxStep from `from`. A gain
// of 0 moves to 1 at most.
double stepLimited(double want, int from)
{
    const double base = std::max(from, 1);
    return std::clamp(want, from > 0 ? base / GuidedTuner::MaxStep : 0.0, base * GuidedTuner::MaxStep);
}

TuneGains limited(const TuneGains &want, const TuneGains &from)
{
    return {clampGain(stepLimited(want.kp, from.kp), SettingRanges::Kp),
            clampGain(stepLimited(want.ki, from.ki), SettingRanges::Ki)};
}

bool same(const TuneGains &a, const TuneGains &b)
{
    const auto near = [](int x, int y) { return std::abs(x - y) <= std::max(1.0, kSameGains * std::max(x, y)); };
    return near(a.kp, b.kp) && near(a.ki, b.ki);
}

using Params = std::array<double, 4>;

// ---- fitting ------------------------------------------------------------

struct FitData {
    const TuneCapture *capture;
    double step; // size of the step, for the misfit's scale
};

double misfit(const LoopModel &m, const QList<FitData> &data, double amps)
{
    double sum = 0;
    int n = 0;
    for (const FitData &d : data) {
        const QVector<double> y = m.response(d.capture->gains, amps, int(d.capture->samples.size()));
        const double scale = 1.0 / (d.step * d.step);
        for (int i = 0; i < y.size(); ++i) {
            const double e = y[i] - d.capture->samples[i];
            sum += e * e * scale;
        }
        n += int(y.size());
    }
    if (!std::isfinite(sum))
        return std::numeric_limits<double>::infinity();
    return n ? sum / n : 0;
}

LoopModel fromParams(const Params &x, LoopModel shape, double amps)
{
    shape.a = std::exp(-std::exp(x[0]));
    shape.p = std::exp(x[1]);
    shape.q = std::exp(x[2]);
    // The limit as a multiple of what holding the test current needs, so
    // that it can never be too small to reach it.
    shape.limit = amps * (1 - shape.a) * (1 + std::exp(x[3]));
    return shape;
}

// Nelder-Mead on the log parameters: kDims + 1 points and the misfit at each.
constexpr size_t kDims = std::tuple_size_v<Params>;
struct Simplex {
    std::array<Params, kDims + 1> pts;
    std::array<double, kDims + 1> val;
};
using Order = std::array<size_t, kDims + 1>; // the points from the best to the worst

// The misfit of the model of `shape` with the parameters x.
struct Misfit {
    const LoopModel &shape;
    const QList<FitData> &data;
    double amps;
    double operator()(const Params &x) const { return misfit(fromParams(x, shape, amps), data, amps); }
};

Order orderOf(const Simplex &s)
{
    Order order;
    for (size_t i = 0; i <= kDims; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return s.val[a] < s.val[b]; });
    return order;
}

// Every point but the best moved half way towards it.
int shrink(Simplex &s, const Order &order, const Misfit &f)
{
    const size_t best = order[0];
    for (size_t j = 1; j <= kDims; ++j) {
        const size_t i = order[j];
        for (size_t d = 0; d < kDims; ++d)
            s.pts[i][d] = s.pts[best][d] + 0.5 * (s.pts[i][d] - s.pts[best][d]);
        s.val[i] = f(s.pts[i]);
    }
    return int(kDims);
}

// One step: the worst point reflected through the centroid of the others,
// and taken further or contracted, or else the simplex shrunk. Returns the
// misfits it evaluated.
int step(Simplex &s, const Order &order, const Misfit &f)
{
    const size_t best = order[0], worst = order[kDims], second = order[kDims - 1];
    Params c{};
    for (size_t i = 0; i < kDims; ++i)
        for (size_t k = 0; k < kDims; ++k)
            c[k] += s.pts[order[i]][k] / double(kDims);
    const auto along = [&](double t) {
        Params p{};
        for (size_t k = 0; k < kDims; ++k)
            p[k] = c[k] + t * (s.pts[worst][k] - c[k]);
        return p;
    };
    const Params r = along(-1);
    const double fr = f(r);
    if (fr < s.val[best]) {
        const Params e = along(-2);
        const double fe = f(e);
        s.pts[worst] = fe < fr ? e : r;
        s.val[worst] = std::min(fe, fr);
        return 2;
    }
    if (fr < s.val[second]) {
        s.pts[worst] = r;
        s.val[worst] = fr;
        return 1;
    }
    const Params k = along(fr < s.val[worst] ? -0.5 : 0.5);
    const double fk = f(k);
    if (fk < std::min(fr, s.val[worst])) {
        s.pts[worst] = k;
        s.val[worst] = fk;
        return 2;
    }
    return 2 + shrink(s, order, f);
}

// The best point found from x0 within `evaluations` misfits, and its misfit.
std::pair<Params, double> simplex(Params x0, const LoopModel &shape, const QList<FitData> &data, double amps,
                                  int evaluations)
{
    const Misfit f{shape, data, amps};
    Simplex s;
    s.pts[0] = x0;
    for (size_t i = 0; i < kDims; ++i) {
        s.pts[i + 1] = x0;
        s.pts[i + 1][i] += 0.7;
    }
    for (size_t i = 0; i <= kDims; ++i)
        s.val[i] = f(s.pts[i]);
    int used = int(kDims) + 1;
    while (used < evaluations) {
        const Order order = orderOf(s);
        if (s.val[order[kDims]] - s.val[order[0]] < 1e-12 * (1 + s.val[order[0]]))
            break;
        used += step(s, order, f);
    }
    const size_t at = size_t(std::min_element(s.val.begin(), s.val.end()) - s.val.begin());
    return {s.pts[at], s.val[at]};
}

// The captures the model is fitted to: the usable ones with a step, the
// first and the latest, kFitCaptures in all (the latest are the nearest to
// the last best, and the model need only be right near it).
struct FitSet {
    QList<FitData> data;
    int onset = std::numeric_limits<int>::max(); // the earliest of their onsets
};

FitSet fitSetOf(const QList<TuneCapture> &captures)
{
    FitSet set;
    for (const TuneCapture &c : captures) {
        if (!usable(c.metrics) || c.samples.isEmpty())
            continue;
        const double step = std::fabs(c.metrics.reference - c.metrics.initialLevel);
        if (step <= 0)
            continue;
        set.data << FitData{&c, step};
        set.onset = std::min(set.onset, c.metrics.onset);
    }
    if (set.data.size() > kFitCaptures) {
        const FitData first = set.data.first();
        set.data = set.data.mid(set.data.size() - (kFitCaptures - 1));
        set.data.prepend(first);
    }
    return set;
}

// Starting points for the simplex: a winding time constant of 5..1000
// samples, a loop gain of 0.02..0.5 per sample at the Kp of `g0`, the
// integral zero on the winding's pole, and two headrooms of the limit.
QList<Params> startingPoints(const TuneGains &g0)
{
    QList<Params> starts;
    for (double tau : {5.0, 30.0, 100.0, 300.0, 1000.0})
        for (double loop : {0.02, 0.1, 0.5}) {
            const double a = std::exp(-1.0 / tau);
            const double p = loop / std::max(g0.kp, 1);
            const double q = p * std::max(g0.kp, 1) * (1 - a) / std::max(g0.ki, 1);
            for (double headroom : {3.0, 30.0})
                starts << Params{std::log(1.0 / tau), std::log(p), std::log(q), std::log(headroom)};
        }
    return starts;
}

struct Fitted {
    LoopModel model;
    Params x;
};

// The model of one shape fitted by a simplex from each of the two best
// starting points.
QList<Fitted> fitShape(const LoopModel &shape, const QList<Params> &starts, const QList<FitData> &data, double amps)
{
    QList<std::pair<double, Params>> ranked;
    for (const Params &x : starts)
        ranked << std::make_pair(misfit(fromParams(x, shape, amps), data, amps), x);
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<Fitted> fitted;
    for (int k = 0; k < 2 && k < ranked.size(); ++k) {
        const auto [x, f] = simplex(ranked.at(k).second, shape, data, amps, 160);
        Fitted one{fromParams(x, shape, amps), x};
        one.model.cost = f;
        fitted << one;
    }
    return fitted;
}

// Every shape of the model fitted: the update interval, the delay and,
// when the drive does not state its pre-trigger count, where the step began.
QList<Fitted> fitShapes(const FitSet &set, const QList<Params> &starts, const TuneSettings &settings)
{
    QList<Fitted> fitted;
    const QList<int> offsets = settings.preTrigger ? QList<int>{0} : QList<int>{-1, 0, 1, 2};
    for (int hold : {1, 2})
        for (int delay = 0; delay <= 3; ++delay)
            for (int offset : offsets) {
                LoopModel shape;
                shape.hold = hold;
                shape.delay = delay;
                shape.start = settings.preTrigger ? *settings.preTrigger : set.onset - delay * hold - offset;
                if (shape.start >= 0)
                    fitted << fitShape(shape, starts, set.data, settings.amps);
            }
    return fitted;
}

// The best of the most promising fits, each polished: a simplex restarted
// from its own best point escapes the flat valleys a first one stops in.
// `fitted` is not empty.
LoopModel polished(QList<Fitted> fitted, const QList<FitData> &data, double amps)
{
    const auto cheaper = [](const Fitted &a, const Fitted &b) { return a.model.cost < b.model.cost; };
    std::sort(fitted.begin(), fitted.end(), cheaper);
    fitted = fitted.mid(0, 3);
    for (Fitted &one : fitted)
        for (int round = 0; round < 4; ++round) {
            const auto [x, f] = simplex(one.x, one.model, data, amps, 300);
            if (!(f < one.model.cost * (1 - 1e-6)))
                break;
            const LoopModel shape = one.model;
            one.model = fromParams(x, shape, amps);
            one.model.cost = f;
            one.x = x;
        }
    return std::min_element(fitted.cbegin(), fitted.cend(), cheaper)->model;
}

// ---- predicting ---------------------------------------------------------

struct Prediction {
    TuneGains gains;
    StepMetrics metrics;
    bool feasible = false;
};

StepMetrics modelMetrics(const LoopModel &m, const TuneGains &g, const TuneSettings &s, int samples)
{
    QVector<double> y = m.response(g, s.amps, samples);
    // As the drive's signed Q10 sample registers hold it.
    for (double &v : y)
        v = std::round(v * 1024) / 1024;
    return StepMetrics::compute(std::span<const double>(y.data(), size_t(y.size())), optionsOf(s));
}

// The model's figures for `g`; with a `spread` the settling is the longest of
// g's and of its neighbours `spread` (a fraction) either way in each gain. A
// response whose ripple just stays inside the band settles much later when
// the gains move a little, so a model that is only nearly right (fitted to
// noisy captures) would put its predictions on the edge of that jump.
StepMetrics spreadMetrics(const LoopModel &m, const TuneGains &g, const TuneSettings &s, int samples, double spread)
{
    StepMetrics out = modelMetrics(m, g, s, samples);
    if (!(spread > 0) || !settles(out))
        return out;
    for (const auto &[dp, di] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const TuneGains n{clampGain(g.kp * (1 + dp * spread), SettingRanges::Kp),
                          clampGain(g.ki * (1 + di * spread), SettingRanges::Ki)};
        const StepMetrics near = modelMetrics(m, n, s, samples);
        if (!settles(near)) {
            out.settling2.samples.value = std::numeric_limits<double>::infinity();
            break;
        }
        out.settling2.samples.value = std::max(settleOf(out), settleOf(near));
    }
    return out;
}

// The gains the model gives the shortest settling within `limit`, searched
// on a log grid around `centre` (up to 8x either way), then on finer grids
// around the few best points of the grid before: the settling time jumps
// where a ripple just stays inside the band, so the best valley is narrow.
Prediction predict(const LoopModel &m, const TuneGains &centre, const TuneSettings &s, double limit, int samples,
                   double spread)
{
    struct Point {
        TuneGains gains;
        StepMetrics metrics;
    };
    QList<Point> feasible;
    Point lowest; // the least overshoot, when nothing is feasible
    double lowestOvershoot = std::numeric_limits<double>::infinity();
    QSet<quint64> seen;
    const auto consider = [&](double kp, double ki) {
        const TuneGains g{clampGain(kp, SettingRanges::Kp), clampGain(ki, SettingRanges::Ki)};
        if (seen.contains((quint64(g.kp) << 32) | quint64(g.ki)))
            return;
        seen.insert((quint64(g.kp) << 32) | quint64(g.ki));
        const StepMetrics m2 = spreadMetrics(m, g, s, samples, spread);
        if (within(m2, limit))
            feasible << Point{g, m2};
        else if (usable(m2) && overshootOf(m2) < lowestOvershoot) {
            lowestOvershoot = overshootOf(m2);
            lowest = {g, m2};
        }
    };
    const auto bestFew = [&](int n) {
        std::sort(feasible.begin(), feasible.end(),
                  [](const Point &a, const Point &b) { return better(a.metrics, b.metrics); });
        QList<TuneGains> out;
        for (int i = 0; i < feasible.size() && out.size() < n; ++i)
            out << feasible.at(i).gains;
        if (out.isEmpty() && lowest.gains.kp > 0)
            out << lowest.gains;
        return out;
    };
    QList<TuneGains> centres{centre};
    const std::array<std::pair<double, int>, 4> grids = {{{0.25, 12}, {0.0625, 4}, {0.015625, 4}, {0.004, 3}}};
    for (const auto &[octaves, half] : grids) {
        for (const TuneGains &c : centres)
            for (int i = -half; i <= half; ++i)
                for (int j = -half; j <= half; ++j)
                    consider(std::max(c.kp, 1) * std::exp2(i * octaves), std::max(c.ki, 1) * std::exp2(j * octaves));
        centres = bestFew(4);
        if (centres.isEmpty())
            break;
    }
    Prediction out;
    if (!feasible.isEmpty()) {
        out = {feasible.first().gains, feasible.first().metrics, true};
    } else if (lowest.gains.kp > 0) {
        out.gains = lowest.gains;
        out.metrics = lowest.metrics;
    }
    return out;
}

// The measuring noise of the captures: sigma (1.4826 x the median absolute
// deviation) of their quiet samples before the step, pooled, each from its
// own initial level. Ripple of the loop cannot enter it, since the loop has
// not been stepped yet.
double measuringNoise(const QList<TuneCapture> &captures)
{
    std::vector<double> dev;
    for (const TuneCapture &c : captures) {
        if (!c.metrics.problem.isEmpty())
            continue;
        const int quiet = std::min<int>(c.metrics.onset, int(c.samples.size()));
        for (int i = 0; i < quiet; ++i)
            dev.push_back(std::fabs(c.samples[i] - c.metrics.initialLevel));
    }
    if (dev.size() < 5)
        return 0;
    const auto mid = dev.begin() + std::ptrdiff_t(dev.size() / 2);
    std::nth_element(dev.begin(), mid, dev.end());
    return 1.4826 * *mid;
}

// Noise that decides a measured 2 % settling: a sigma above a twentieth of
// the band (a spike of a few sigma then crosses it where a response runs
// close to its edge, as the best ones do). Q10 rounding alone stays below.
bool noiseDecidesSettling(const QList<TuneCapture> &captures)
{
    if (captures.isEmpty())
        return false;
    const StepMetrics &m = captures.first().metrics;
    const double band = 0.02 * std::fabs(m.reference - m.initialLevel);
    return band > 0 && measuringNoise(captures) > band / 20;
}

QString gainsText(const TuneGains &g)
{
    return QStringLiteral("Kp %1, Ki %2").arg(g.kp).arg(g.ki);
}
} // namespace

// ---- the model ------------------------------------------------------------

QVector<double> GuidedTuner::LoopModel::response(const TuneGains &gains, double amps, int samples) const
{
    QVector<double> out(samples, 0.0);
    const double gp = gains.kp * p;
    const double gi = gains.ki * q;
    std::array<double, 16> pipe{};
    const int d = std::clamp(delay, 0, 15);
    int head = 0;
    double y = 0;
    double z = 0;
    double applied = 0;
    for (int n = 0; n < samples; ++n) {
        out[n] = y;
        if (n >= start && (n - start) % std::max(hold, 1) == 0) {
            const double e = amps - y;
            // Conditional integration while the output is pinned at its limit.
            const double demand = gp * e + z;
            const bool pinned = (demand >= limit && e > 0) || (demand <= -limit && e < 0);
            if (!pinned)
                z = std::clamp(z + gi * e, -limit, limit);
            pipe[size_t((head + d) % 16)] = std::clamp(gp * e + z, -limit, limit);
            applied = pipe[size_t(head)];
            head = (head + 1) % 16;
        }
        y = a * y + applied;
        if (!std::isfinite(y) || std::fabs(y) > 1e6)
            y = 1e6; // a runaway model: a large misfit, not a crash
    }
    return out;
}

std::optional<LoopModel> GuidedTuner::fit(const QList<TuneCapture> &captures, const TuneSettings &settings)
{
    const FitSet set = fitSetOf(captures);
    if (set.data.isEmpty())
        return std::nullopt;
    const QList<Fitted> fitted = fitShapes(set, startingPoints(set.data.first().capture->gains), settings);
    if (fitted.isEmpty())
        return std::nullopt;
    return polished(fitted, set.data, settings.amps);
}

// ---- the result -----------------------------------------------------------

bool TuneResult::safetyStop() const
{
    switch (outcome) {
    case TuneOutcome::Stopped:
    case TuneOutcome::Unusable:
    case TuneOutcome::Clipped:
    case TuneOutcome::Oscillating:
    case TuneOutcome::Fault:
    case TuneOutcome::LinkFailed: return true;
    default: return false;
    }
}

double TuneResult::largestOvershoot() const
{
    double most = 0;
    for (int i = 1; i < captures.size(); ++i)
        most = std::max(most, overshootOf(captures.at(i).metrics));
    return most;
}

QString TuneResult::message() const
{
    if (outcome == TuneOutcome::Refused)
        return reason;
    if (outcome == TuneOutcome::Tuned && bestWritten)
        return QStringLiteral("%1 The drive holds the best gains, %2 (in RAM only).")
            .arg(reason, gainsText(bestCapture()->gains));
    if (restored)
        return QStringLiteral("%1 The starting gains, %2, were written back.").arg(reason, gainsText(start));
    if (captures.isEmpty())
        return reason;
    return QStringLiteral("%1 The starting gains, %2, could not be written back: check the drive.")
        .arg(reason, gainsText(start));
}

// ---- the search -----------------------------------------------------------

namespace
{
// Why the tuner cannot work with these settings and starting gains; empty
// when it can.
QString refusal(const TuneGains &start, const TuneSettings &settings)
{
    if (!(settings.amps > 0) || !SettingRanges::TestCurrent.contains(settings.amps))
        return QStringLiteral("The test current must be above 0 A and at most %1 A.")
            .arg(SettingRanges::TestCurrent.max);
    if (!SettingRanges::Kp.contains(start.kp) || !SettingRanges::Ki.contains(start.ki))
        return QStringLiteral("The starting gains %1 are outside the setting ranges.").arg(gainsText(start));
    if (settings.budget < 1 || !(settings.overshootLimit >= 0))
        return QStringLiteral("The capture budget must be at least 1 and the overshoot limit not negative.");
    return {};
}

// One guided tuning on a target, from the first capture to the gains it
// leaves in the drive: the start, the bracket, the search, then the best
// written. Every capture goes through take(), which measures and ranks it and
// runs the safety checks; an outcome from take() ends the run with the
// starting gains written back.
class TuningRun
{
public:
    TuningRun(TuneTarget &target, const TuneGains &start, const TuneSettings &settings);
    TuneResult run();

private:
    struct Next {
        TuneGains gains;
        TuneCapture::Role role;
    };

    // The phases after the start.
    std::optional<TuneOutcome> bracket();
    std::optional<TuneOutcome> search();
    std::optional<Next> nextCapture();
    Prediction predictNear(const LoopModel &model, const TuneGains &centre) const;
    std::optional<TuneGains> unmeasured(const TuneGains &want, const TuneGains &centre) const;
    bool measured(const TuneGains &gains) const;
    TuneResult finish();
    QString tunedReason(const TuneCapture &best) const;

    // One capture and its safety checks.
    std::optional<TuneOutcome> take(const TuneGains &gains, TuneCapture::Role role);
    const TuneCapture &record(const TuneGains &gains, TuneCapture::Role role, const QVector<double> &samples);
    std::optional<TuneOutcome> check(const TuneCapture &added);
    std::optional<TuneOutcome> checkStart(const StepMetrics &m);
    std::optional<TuneOutcome> checkOscillation(const StepMetrics &m, const QString &at);
    bool stopAsked();

    // The ranking of the captures for the best.
    double rankOf(const TuneCapture &c) const;
    bool candidate(qsizetype i) const;
    bool before(qsizetype i, qsizetype j) const;
    void offer(qsizetype i);
    void rerank(const std::optional<LoopModel> &model);

    // The endings that put the starting gains back.
    TuneResult restore(TuneOutcome outcome, const QString &why);
    TuneResult restore(TuneOutcome outcome);

    TuneTarget &target_;
    const TuneSettings &settings_;
    const StepOptions options_;
    TuneResult result_;
    std::optional<quint16> faultBefore_; // fault record 0 before the first capture
    bool startSettled_ = false;
    int samples_ = 0; // of the first capture; the model's responses have as many
    // How the captures are ranked for the best. By their measured settling,
    // unless the measuring noise decides it (a spike at the band's edge moves
    // it by tens of samples): then by the settling the last fitted model
    // gives their gains without noise. Either way only a capture whose
    // measured overshoot is within the limit can be the best.
    std::optional<LoopModel> ranking_;
    int rankedOn_ = 0;       // the captures `ranking_` was fitted to
    QVector<double> rank_;   // per capture
    bool converged_ = false; // the search ended before the budget did
};

TuningRun::TuningRun(TuneTarget &target, const TuneGains &start, const TuneSettings &settings)
    : target_(target), settings_(settings), options_(optionsOf(settings))
{
    result_.start = start;
}

TuneResult TuningRun::run()
{
    faultBefore_ = target_.faultRecord();
    if (!faultBefore_)
        return restore(TuneOutcome::LinkFailed,
                       QStringLiteral("The drive did not answer the read of its fault record."));
    if (const auto o = take(result_.start, TuneCapture::Role::Start))
        return restore(*o);
    if (const auto o = bracket())
        return restore(*o);
    if (const auto o = search())
        return restore(*o);
    return finish();
}

// ---- the phases after the start

// The second capture: both gains by the same factor, which keeps the
// controller's zero where it is and moves only the loop's speed: down when
// the start overshoots more than half the limit, up when it stays within
// half of it (by MaxStep when it does not even settle).
std::optional<TuneOutcome> TuningRun::bracket()
{
    if (result_.captures.size() >= settings_.budget)
        return std::nullopt;
    const StepMetrics &m0 = result_.captures.first().metrics;
    const double os0 = overshootOf(m0);
    const double factor = os0 > settings_.overshootLimit        ? (os0 > 10 ? 1 / GuidedTuner::MaxStep : 1 / kBracket)
                          : os0 <= settings_.overshootLimit / 2 ? (settles(m0) ? kBracket : GuidedTuner::MaxStep)
                                                                : 1 / kBracket;
    const TuneGains &start = result_.start;
    const TuneGains g{int(std::lround(start.kp * factor)), int(std::lround(start.ki * factor))};
    return take(limited(g, start), TuneCapture::Role::Bracket);
}

// Fit, predict and verify, a capture at a time, until the model expects
// nothing better, kStaleCaptures in a row bring nothing better, or the budget
// is used up.
std::optional<TuneOutcome> TuningRun::search()
{
    int stale = 0;
    while (result_.captures.size() < settings_.budget) {
        const std::optional<Next> next = nextCapture();
        if (!next) {
            converged_ = true;
            return std::nullopt;
        }
        const int bestBefore = result_.best;
        if (const auto o = take(next->gains, next->role))
            return o;
        const bool improved =
            result_.best != bestBefore &&
            (bestBefore < 0 || rank_.at(result_.best) < rank_.at(bestBefore) * (1 - GuidedTuner::EnoughGain));
        stale = improved || result_.best < 0 ? 0 : stale + 1;
        if (stale >= kStaleCaptures) {
            converged_ = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The gains to capture next: what the model fitted to the captures so far
// predicts near the best one (or, with no model, a calmer step from it);
// nothing when the search has converged.
std::optional<TuningRun::Next> TuningRun::nextCapture()
{
    const std::optional<LoopModel> model = GuidedTuner::fit(result_.captures, settings_);
    if (model && noiseDecidesSettling(result_.captures))
        rerank(model);
    const TuneGains centre =
        result_.best >= 0 ? result_.captures.at(result_.best).gains : result_.captures.last().gains;
    TuneGains want;
    TuneCapture::Role role = TuneCapture::Role::Predicted;
    if (model) {
        const Prediction p = predictNear(*model, centre);
        want = p.gains;
        // Refinement ends when the model expects no gain of EnoughGain in
        // settling over the best measured capture.
        if (p.feasible && result_.best >= 0) {
            if (settleOf(p.metrics) >= rank_.at(result_.best) * (1 - GuidedTuner::EnoughGain) || same(want, centre))
                return std::nullopt;
        }
    } else {
        role = TuneCapture::Role::Fallback;
        want = {int(std::lround(centre.kp / kBracket)), int(std::lround(centre.ki / kBracket))};
    }
    const std::optional<TuneGains> next = unmeasured(want, centre);
    if (!next)
        return std::nullopt;
    return Next{*next, role};
}

// The model's best gains near `centre`. What the model still gets wrong near
// where it is used, the overshoot it misses on the last few captures, keeps
// its predictions that much further inside the limit.
Prediction TuningRun::predictNear(const LoopModel &model, const TuneGains &centre) const
{
    const QList<TuneCapture> &captures = result_.captures;
    double margin = 0;
    for (qsizetype i = std::max<qsizetype>(1, captures.size() - 3); i < captures.size(); ++i) {
        const TuneCapture &c = captures.at(i);
        if (usable(c.metrics))
            margin = std::max(margin,
                              overshootOf(c.metrics) - overshootOf(modelMetrics(model, c.gains, settings_, samples_)));
    }
    return predict(model, centre, settings_, std::max(0.0, settings_.overshootLimit - kLimitMargin - margin), samples_,
                   ranking_ ? kNoisySpread : 0.0);
}

// `want` as the next capture takes it, at most MaxStep from the last one. A
// point already measured teaches nothing. The model's best being one that
// missed the limit (by its rounding, say), a slightly calmer one follows;
// with no best yet, a clearly calmer one. Nothing when those were measured
// too.
std::optional<TuneGains> TuningRun::unmeasured(const TuneGains &want, const TuneGains &centre) const
{
    const TuneGains &last = result_.captures.last().gains;
    TuneGains next = limited(want, last);
    if (measured(next) && !(result_.best >= 0 && same(next, centre)))
        next = limited({int(std::lround(want.kp * 0.97)), int(std::lround(want.ki * 0.97))}, last);
    if (measured(next) && result_.best < 0)
        next = limited({int(std::lround(last.kp / kBracket)), int(std::lround(last.ki / kBracket))}, last);
    if (measured(next))
        return std::nullopt;
    return next;
}

bool TuningRun::measured(const TuneGains &gains) const
{
    return std::any_of(result_.captures.cbegin(), result_.captures.cend(),
                       [&](const TuneCapture &c) { return same(c.gains, gains); });
}

// The end of the search: the best gains written, or the starting gains back
// when no capture is within the limit or the engineer stopped the run.
TuneResult TuningRun::finish()
{
    // The last captures ranked by a model fitted to all of them.
    if (ranking_ && rankedOn_ < result_.captures.size())
        if (const std::optional<LoopModel> model = GuidedTuner::fit(result_.captures, settings_))
            rerank(model);
    if (result_.best < 0)
        return restore(TuneOutcome::NoneInLimit,
                       QStringLiteral("No capture of %1 stayed within %2 % overshoot and settled.")
                           .arg(result_.captures.size())
                           .arg(settings_.overshootLimit));
    if (stopAsked())
        return restore(TuneOutcome::Stopped);
    const TuneCapture &best = result_.captures.at(result_.best);
    result_.outcome = TuneOutcome::Tuned;
    result_.reason = tunedReason(best);
    result_.bestWritten = target_.writeGains(best.gains);
    if (!result_.bestWritten)
        return restore(TuneOutcome::LinkFailed,
                       QStringLiteral("The drive did not confirm the best gains %1.").arg(gainsText(best.gains)));
    return result_;
}

QString TuningRun::tunedReason(const TuneCapture &best) const
{
    QString reason =
        converged_
            ? QStringLiteral("Tuned in %1 captures: no gain of 2 % in settling is left.").arg(result_.captures.size())
            : QStringLiteral("Tuned: the budget of %1 captures is used up.").arg(settings_.budget);
    reason += QStringLiteral(" Best: capture %1, %2 % overshoot, settling %3 samples.")
                  .arg(best.number)
                  .arg(overshootOf(best.metrics), 0, 'f', 2)
                  .arg(settleOf(best.metrics), 0, 'f', 1);
    return reason;
}

// ---- one capture and its safety checks

// Runs one capture and its safety checks; an outcome ends the run.
std::optional<TuneOutcome> TuningRun::take(const TuneGains &gains, TuneCapture::Role role)
{
    if (stopAsked())
        return TuneOutcome::Stopped;
    const TuneTarget::Shot shot = target_.capture(gains);
    if (!shot.ok) {
        result_.reason = QStringLiteral("Capture %1 failed: %2.").arg(result_.captures.size() + 1).arg(shot.why);
        return TuneOutcome::LinkFailed;
    }
    return check(record(gains, role, shot.samples));
}

// Measures a capture, adds it to the result and ranks it, and tells the
// target.
const TuneCapture &TuningRun::record(const TuneGains &gains, TuneCapture::Role role, const QVector<double> &samples)
{
    TuneCapture c;
    c.number = int(result_.captures.size()) + 1;
    c.role = role;
    c.gains = gains;
    c.samples = samples;
    c.metrics = StepMetrics::compute(std::span<const double>(c.samples.data(), size_t(c.samples.size())), options_);
    result_.captures << c;
    const TuneCapture &added = result_.captures.last();
    if (added.number == 1)
        samples_ = int(added.samples.size());
    rank_ << rankOf(added);
    offer(result_.captures.size() - 1);
    target_.captured(added, result_.best);
    return added;
}

// The checks after a capture: a new fault in the record, clipping, then the
// start's own checks or the oscillation rules, and Stop.
std::optional<TuneOutcome> TuningRun::check(const TuneCapture &added)
{
    const std::optional<quint16> fault = target_.faultRecord();
    const QString at = QStringLiteral("Capture %1 (%2)").arg(added.number).arg(gainsText(added.gains));
    if (!fault) {
        result_.reason = QStringLiteral("%1: the drive did not answer the read of its fault record.").arg(at);
        return TuneOutcome::LinkFailed;
    }
    if (*fault != 0 && *fault != *faultBefore_) {
        result_.reason = QStringLiteral("%1: the drive recorded a fault (record 0: 0x%2).")
                             .arg(at)
                             .arg(*fault, 4, 16, QLatin1Char('0'));
        return TuneOutcome::Fault;
    }
    const StepMetrics &m = added.metrics;
    if (m.clip) {
        result_.reason = QStringLiteral("%1 was clipped: %2 samples pinned at %3 A.")
                             .arg(at)
                             .arg(m.clip->length)
                             .arg(m.clip->amps, 0, 'f', 3);
        return TuneOutcome::Clipped;
    }
    if (added.number == 1)
        return checkStart(m);
    // The start gave a step: a later capture that gives none (the current no
    // longer responds, or goes the wrong way) means the drive changed under
    // the run, whatever the start did.
    if (!m.problem.isEmpty()) {
        result_.reason = QStringLiteral("%1 gives no step: %2").arg(at, m.problem);
        return TuneOutcome::Unusable;
    }
    if (const auto o = checkOscillation(m, at))
        return o;
    if (stopAsked())
        return TuneOutcome::Stopped;
    return std::nullopt;
}

// The start must give a step to learn from; whether it settles is what the
// later captures are held to.
std::optional<TuneOutcome> TuningRun::checkStart(const StepMetrics &m)
{
    if (!usable(m)) {
        result_.reason = QStringLiteral("The starting gains give no step to learn from: %1").arg(m.problem);
        return TuneOutcome::Unusable;
    }
    startSettled_ = settles(m);
    return std::nullopt;
}

// A capture oscillates when it overshoots by more than OscillationPercent,
// or never settles while the start did. A start that oscillated itself is
// left behind by captures that overshoot less than it did.
std::optional<TuneOutcome> TuningRun::checkOscillation(const StepMetrics &m, const QString &at)
{
    constexpr double limit = GuidedTuner::OscillationPercent;
    const double startOvershoot = overshootOf(result_.captures.first().metrics);
    if (overshootOf(m) > limit && (startOvershoot <= limit || overshootOf(m) >= startOvershoot)) {
        result_.reason = QStringLiteral("%1 oscillates: %2 % overshoot, above %3 %.")
                             .arg(at)
                             .arg(overshootOf(m), 0, 'f', 1)
                             .arg(limit);
        return TuneOutcome::Oscillating;
    }
    if (startSettled_ && !settles(m)) {
        result_.reason = QStringLiteral("%1 oscillates: it never settles, while the starting gains did.").arg(at);
        return TuneOutcome::Oscillating;
    }
    return std::nullopt;
}

// Whether the engineer stopped the run; the reason says after which capture.
bool TuningRun::stopAsked()
{
    if (!target_.stopRequested())
        return false;
    result_.reason =
        QStringLiteral("Stopped after capture %1 of %2.").arg(result_.captures.size()).arg(settings_.budget);
    return true;
}

// ---- the ranking of the captures for the best

double TuningRun::rankOf(const TuneCapture &c) const
{
    if (!ranking_)
        return settleOf(c.metrics);
    const StepMetrics m = spreadMetrics(*ranking_, c.gains, settings_, samples_, kNoisySpread);
    return settles(m) ? settleOf(m) : std::numeric_limits<double>::infinity();
}

bool TuningRun::candidate(qsizetype i) const
{
    return within(result_.captures.at(i).metrics, settings_.overshootLimit) && std::isfinite(rank_.at(i));
}

// Capture i ranks before capture j: shorter settling, then less overshoot.
bool TuningRun::before(qsizetype i, qsizetype j) const
{
    if (rank_.at(i) != rank_.at(j))
        return rank_.at(i) < rank_.at(j);
    return overshootOf(result_.captures.at(i).metrics) < overshootOf(result_.captures.at(j).metrics);
}

// Capture i becomes the best when it is a candidate that ranks before it.
void TuningRun::offer(qsizetype i)
{
    if (candidate(i) && (result_.best < 0 || before(i, result_.best)))
        result_.best = int(i);
}

// Ranks every capture again by `model` and picks the best anew.
void TuningRun::rerank(const std::optional<LoopModel> &model)
{
    ranking_ = model;
    rankedOn_ = int(result_.captures.size());
    result_.best = -1;
    for (qsizetype i = 0; i < result_.captures.size(); ++i) {
        rank_[i] = rankOf(result_.captures.at(i));
        offer(i);
    }
}

// ---- the endings that put the starting gains back

TuneResult TuningRun::restore(TuneOutcome outcome, const QString &why)
{
    result_.reason = why;
    return restore(outcome);
}

// With the reason a check or a stop has given.
TuneResult TuningRun::restore(TuneOutcome outcome)
{
    result_.outcome = outcome;
    result_.restored = target_.writeGains(result_.start);
    return result_;
}
} // namespace

TuneResult GuidedTuner::run(TuneTarget &target, const TuneGains &start, const TuneSettings &settings)
{
    if (const QString why = refusal(start, settings); !why.isEmpty()) {
        TuneResult result;
        result.start = start;
        result.reason = why;
        return result;
    }
    return TuningRun(target, start, settings).run();
}
