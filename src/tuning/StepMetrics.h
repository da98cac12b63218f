#pragma once

#include <QList>
#include <QString>
#include <QVector>
#include <optional>
#include <span>

// One figure of a step response: a number, or the reason why there is none.
// A view prints `value` when it is there and `reason` otherwise.
struct Metric {
    std::optional<double> value;
    QString reason; // empty when there is a value

    static Metric of(double v) { return {v, {}}; }
    static Metric missing(const QString &why) { return {std::nullopt, why}; }
    bool has() const { return value.has_value(); }
    bool operator==(const Metric &) const = default;
};

// How a capture is measured.
struct StepOptions {
    double reference = 0; // the test current the loop is told to reach, in amperes
    // Time between recorded samples. Durations are also given in ms only
    // when it is known; it is never assumed.
    std::optional<double> periodMs;
    // Samples recorded before the step is applied, when the drive says so.
    // Without it the onset is detected from the curve (see StepMetrics).
    std::optional<int> preTrigger;
    // The measuring range of the drive, in amperes either side of zero, when
    // known. The limits of the signed Q10 register (-32 A .. 32767/1024 A)
    // are rails in any case.
    std::optional<double> railAmps;
};

// The figures of one captured current step, measured against the reference
// (the test current). Samples are in amperes, one per recorded sample.
//
// Levels. The initial level L0 is the median of the quiet samples before the
// step; the step size is S = reference - L0, and the progress of a sample y
// is (y - L0) / S, so "10 %" means L0 + 0.1 S whatever the sign of S.
//
// Onset (time zero of every duration). With a pre-trigger count p the onset
// is sample p and the quiet samples are the p before it (sample 0 alone when
// p is 0). Otherwise the quiet samples are the first QuietSamples, or fewer:
// only those before the sample preceding the first pair of samples that have
// come 10 % of the way from sample 0 to the reference. The noise band around
// L0 is taken from the noise the quiet samples show: 4 sigma of them (sigma =
// 1.4826 x their median absolute deviation from L0, robust to a spike), and
// never less than BandFloorQ10Steps steps of 1/1024 A, whatever the size of
// the step. The response leaves the band at the first sample i that, with the
// one after it, lies outside on the same side (a lone spike does not count).
// When i falls inside the quiet window, L0 and the band are taken again from
// the samples before i alone. Without a pre-trigger count the onset is then
// placed between samples: where the line through samples i - 1 (the last in
// the band) and i meets L0, but no earlier than sample i - 2. On a noise-free
// capture that is the last sample at L0, so a slow, zero-slope start (any
// loop with a delay, a second-order rise) is timed from the step, not from
// where it became visible; with noise the band hides part of the start and
// the onset may still lie up to about a sample late. Pass the pre-trigger
// count when it is known.
//
// Durations are in samples from the onset (onsetAt, between samples), and in ms (x periodMs; without a
// period the ms figure is missing with "The sample period is not known.").
//  - rise time: from the first crossing of 10 % to the first crossing of 90 %
//    after it; both crossings are placed between samples by linear
//    interpolation, so the rise time is not a whole number of samples.
//  - peak: the sample furthest towards (and beyond) the reference; peak time
//    is its index less the onset (whole samples when the onset is given), and
//    is given only when the response overshoots. Overshoot = (peak - reference) / S x 100 %, and
//    0 when the peak stays short of the reference.
//  - settling time (2 % and 5 % bands of |S| around the reference): the time
//    after which the response stays inside the band to the end of the
//    capture, again placed by linear interpolation at the band edge. The
//    response must stay inside for the last SettleHoldSamples at least;
//    otherwise it "never settles". A steady error larger than the band never
//    settles either.
//  - steady-state error: mean of the last quarter of the capture minus the
//    reference (amperes); ripple: its peak-to-peak over the last quarter.
//
// Undefined cases, each with its reason in every figure it affects:
//  - zero reference, or a step of zero size: no step figures;
//  - flat capture: the response never leaves the noise band;
//  - clipped: at least ClipRunSamples consecutive equal samples at the
//    capture's highest or lowest value, where that value is at a rail (see
//    StepOptions::railAmps) or lies beyond the reference by more than the
//    2 % band (a flat-topped overshoot). No figure of a clipped capture is
//    given, the steady-state ones included;
//  - reversed: the response's largest excursion from L0 goes away from the
//    reference;
//  - no rise: it never reaches 90 % (rise time only);
//  - never settles within the capture (settling times only).
// The steady-state error and ripple are given for flat, reversed and
// zero-reference captures too: they describe the last quarter alone.
struct StepMetrics {
    static constexpr int QuietSamples = 5;
    static constexpr int ClipRunSamples = 5;
    static constexpr int SettleHoldSamples = 10;
    static constexpr double BandFloorQ10Steps = 3; // the narrowest noise band, in steps of 1/1024 A
    static constexpr double Q10Low = -32768.0 / 1024.0;
    static constexpr double Q10High = 32767.0 / 1024.0;

    // A duration in samples and, with a known period, in ms.
    struct Duration {
        Metric samples;
        Metric ms;
        bool operator==(const Duration &) const = default;
    };
    // The run of equal samples that makes a capture clipped.
    struct Clip {
        int first = 0; // index of its first sample
        int length = 0;
        double amps = 0;
        bool operator==(const Clip &) const = default;
    };

    // Every figure, for views and files that list them all.
    enum class Quantity {
        RiseSamples,
        RiseMs,
        PeakAmps,
        OvershootPercent,
        PeakTimeSamples,
        PeakTimeMs,
        Settle2Samples,
        Settle2Ms,
        Settle5Samples,
        Settle5Ms,
        SteadyErrorAmps,
        RippleAmps,
    };
    static const QList<Quantity> &quantities();
    // A column name without blanks ("rise_samples", "overshoot_pct", ...).
    static QString key(Quantity q);
    // A label for a view, with its unit ("Overshoot (%)").
    static QString label(Quantity q);

    int sampleCount = 0;
    int onset = 0;              // the last whole sample at or before onsetAt
    double onsetAt = 0;         // the onset, placed between samples when detected; durations count from it
    bool onsetDetected = false; // false: it is the given pre-trigger count
    double initialLevel = 0;
    double reference = 0;
    std::optional<double> periodMs;
    // Why the step figures are missing (zero reference, flat, clipped,
    // reversed); empty when the capture is usable.
    QString problem;
    std::optional<Clip> clip;

    Duration riseTime;
    // Where the rise time starts: the 10 % crossing, in samples from the
    // first sample (interpolated); given with the rise time. The peak lies
    // at onsetAt + peakTime, the settling point at onsetAt + settling time.
    std::optional<double> riseStart;
    Metric peak;      // amperes
    Metric overshoot; // percent of the step
    Duration peakTime;
    Duration settling2;
    Duration settling5;
    Metric steadyStateError; // amperes
    Metric ripple;           // amperes

    Metric get(Quantity q) const;
    bool operator==(const StepMetrics &) const = default;

    // Measures a capture; any number of samples, none included. The float
    // form takes samples as the Current Tuning window keeps them.
    static StepMetrics compute(std::span<const double> samples, const StepOptions &options);
    static StepMetrics compute(std::span<const float> samples, const StepOptions &options);
};
