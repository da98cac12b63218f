#pragma once

#include "tuning/StepMetrics.h"

#include <QList>
#include <QString>
#include <QVector>
#include <optional>

// The current-loop gains as the drive's registers hold them.
struct TuneGains {
    int kp = 0;
    int ki = 0;
    bool operator==(const TuneGains &) const = default;
};

// One step test of a guided tuning.
struct TuneCapture {
    enum class Role {
        Start,     // the gains the tuning started with
        Bracket,   // a step either side of them, to learn the loop from
        Predicted, // the best gains the fitted loop model predicts
        Fallback,  // a plain step, when no model could be fitted
    };
    int number = 0; // 1 for the first capture of the run
    Role role = Role::Start;
    TuneGains gains;
    QVector<double> samples; // amperes
    StepMetrics metrics;
};

// What the tuner drives: the drive behind a link, or a model of one. Each
// call blocks until it is done.
class TuneTarget
{
public:
    virtual ~TuneTarget() = default;

    struct Shot {
        bool ok = false;
        QVector<double> samples; // amperes, one per recorded sample
        QString why;             // when not ok: why not
    };
    // Writes the gains and runs one step test with the tuning's test current.
    virtual Shot capture(const TuneGains &gains) = 0;
    // Fault record 0 (register 16); nothing when it could not be read.
    virtual std::optional<quint16> faultRecord() = 0;
    // Writes Kp and Ki (RAM only); false when the drive did not take them.
    virtual bool writeGains(const TuneGains &gains) = 0;
    // Asked before and after every capture.
    virtual bool stopRequested() { return false; }
    // Told of every capture as it is measured, with the index of the best
    // one so far in the run's captures (-1: none is within the limit yet).
    virtual void captured(const TuneCapture &, int) {}
};

struct TuneSettings {
    double overshootLimit = 2.0; // percent of the step
    int budget = 20;             // step tests in all, the first one included
    double amps = 0;             // the test current
    std::optional<double> periodMs;
    std::optional<int> preTrigger; // when the drive states it
};

// What a tuning accepts of the engineer: the dialog's boxes and calibrix-cli
// tune's options keep to the same bounds (the defaults are TuneSettings').
namespace TuneBounds
{
inline constexpr double MinOvershoot = 0; // percent of the step
inline constexpr double MaxOvershoot = 25;
inline constexpr int MinBudget = 3; // step tests in all
inline constexpr int MaxBudget = 60;
} // namespace TuneBounds

enum class TuneOutcome {
    Tuned,       // the best gains are in the drive's RAM
    NoneInLimit, // no capture stayed within the overshoot limit
    Refused,     // the settings cannot be used; nothing was sent
    Stopped,     // the engineer stopped it
    Unusable,    // the starting gains give no step to learn from
    Clipped,     // a capture was clipped
    Oscillating, // a capture overshot by more than 30 % or stopped settling
    Fault,       // the fault record showed a new fault after a capture
    LinkFailed,  // the drive stopped answering
};

struct TuneResult {
    TuneOutcome outcome = TuneOutcome::Refused;
    QString reason; // one line for the engineer: why it ended
    TuneGains start;
    QList<TuneCapture> captures;
    int best = -1;         // index into captures; -1: none within the limit
    bool restored = false; // the starting gains were written back
    bool bestWritten = false;

    const TuneCapture *bestCapture() const { return best >= 0 ? &captures.at(best) : nullptr; }
    // A stop for safety (or by the engineer) that wrote, or tried to write,
    // the starting gains back.
    bool safetyStop() const;
    // The largest overshoot of any capture after the first (percent).
    double largestOvershoot() const;
    // The reason with what became of the gains: "…; the starting gains Kp
    // 1000, Ki 200 were written back."
    QString message() const;
};

// Finds the current-loop gains with the shortest 2 % settling time whose
// overshoot stays within a limit, by step tests on the drive, without
// knowing what the drive's gain units mean, its delay or its bus voltage.
// See docs/tuning.md ("Guided tuning") for the search and its safety rules.
namespace GuidedTuner
{
constexpr double OscillationPercent = 30;
constexpr double MaxStep = 2.0;     // no gain moves by more than this factor between captures
constexpr double EnoughGain = 0.02; // a settling gain below 2 % is not worth a capture

TuneResult run(TuneTarget &target, const TuneGains &start, const TuneSettings &settings);

// The loop model the search fits to its captures: a first-order winding
// y' = a y + u per recorded sample, driven by a PI controller with unknown
// gain scales (u = kp p e + z, z += ki q e), updated every `hold` samples
// from `start` on, whose output takes effect `delay` updates later and is
// held within +-limit (the bus voltage; the integral stops while the output
// is pinned there).
struct LoopModel {
    double a = 0.99;
    double p = 0;
    double q = 0;
    double limit = 1e9;
    int delay = 1;
    int hold = 1;
    int start = 0;
    double cost = 0; // mean squared misfit per sample, in (step size)^2

    QVector<double> response(const TuneGains &gains, double amps, int samples) const;
};
// Fits the model to the usable captures; nothing when there are none.
std::optional<LoopModel> fit(const QList<TuneCapture> &captures, const TuneSettings &settings);
} // namespace GuidedTuner
