#pragma once

#include "cli/CliOptions.h"
#include "cli/DriveRunReport.h"
#include "tuning/GuidedTuner.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProgressBoard;

// The same for every drive of a tuning run.
struct TunePlan {
    TuneSettings settings; // overshoot limit, budget, test current
    bool keep = false;     // leave the best gains in RAM; otherwise the starting gains go back
    bool withAuto = false; // measure the drive's own Auto afterwards, for comparison
    Account account = Account::User;
    QString password;
    QStringList simArgs;
    // Options added for one simulated device ("sim:a" -> {"--plant", "kp-scale=3"}),
    // after simArgs: drives of a run with different windings and loops.
    QHash<QString, QStringList> simArgsByDevice;
    LinkProfile profile = LinkProfile::Prescribed;
};

// One set of gains with the figures of its capture.
struct TunedGains {
    TuneGains gains;
    StepMetrics metrics;
};

// What one drive went through in a tuning run.
// Its exitCode is Ok, Connection, LoginRefused, TuneFailed or Interrupted.
struct TuneReport : DriveRunReport {
    std::optional<TuneGains> start; // read from the drive before the first capture
    std::optional<TunedGains> startCapture;
    std::optional<TunedGains> best;
    std::optional<TunedGains> driveAuto;
    int captures = 0;              // step tests the tuner used (the drive's Auto not counted)
    QString outcome;               // "tuned", "none in limit", "clipped", ... ; empty when the tuner did not run
    std::optional<TuneGains> held; // Kp and Ki read back from the drive at the end
    QString left; // what the drive holds at the end: "best", "start", "auto" or "unknown" (not read back)
};

// The outcome's short name for the report ("tuned", "oscillating", ...).
QString tuneOutcomeText(TuneOutcome outcome);

// One drive, in the calling thread: connect and probe, Log In's reads and
// password check, read Kp and Ki, run the guided tuner (the one the Tune…
// dialog runs), optionally the drive's own Auto, then leave the best gains
// (keep) or write the starting gains back (revert). A stop (Interrupt) is
// the tuner's own Stop: the capture in flight ends, the starting gains go back.
TuneReport tuneDrive(const Target &target, const TunePlan &plan,
                     const std::function<void(const QString &step)> &progress = {});

// Every target in a thread of its own, at most `jobs` at once; reports in the
// targets' order. After a stop no further drive is started.
QList<TuneReport> tuneAll(const QList<Target> &targets, const TunePlan &plan, int jobs, ProgressBoard *board);

// The record of a tuning run: one row per drive (start, best and Auto gains
// with rise, overshoot and settling 2 %, captures used, outcome), as CSV or JSON.
namespace TuneReportFile
{
QByteArray csv(const QList<TuneReport> &reports);
QByteArray json(const QList<TuneReport> &reports, int exitCode);
bool save(const QString &path, const QList<TuneReport> &reports, int exitCode, QString *error);
} // namespace TuneReportFile
