#pragma once

#include "cli/CliOptions.h"
#include "cli/DriveRunReport.h"
#include "params/ParamTable.h"
#include "params/ParameterTransfer.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class ProgressBoard;

// What one drive went through in a provisioning run.
// Its exitCode is Ok, Connection, Verification, LoginRefused or Interrupted.
struct DriveReport : DriveRunReport {
    enum class Verify { NotRun, Skipped, Ok, Mismatch };
    enum class Store { NotRun, NotRequested, Stored, Failed };

    QString serialNumber;                           // of the serial adapter, when the host knows it
    std::optional<ParameterTransfer::Words> before; // all sixteen, or nothing
    std::optional<ParameterTransfer::Words> after;
    Verify verify = Verify::NotRun;
    QList<ParameterTransfer::Mismatch> mismatches;
    Store store = Store::NotRun;

    static QString text(Verify v);
    static QString text(Store s);
};

// The same for every drive of a run.
struct ProvisionPlan {
    ParamTable table; // names and values as the parameter file has them
    ParameterTransfer::Values values{};
    bool verify = true;
    bool store = false;
    Account account = Account::User;
    QString password;
    QStringList simArgs;
    LinkProfile profile = LinkProfile::Prescribed;
};

// One drive, in the calling thread: connect and probe, Log In's reads (model
// and firmware) and password check, read before, write, verify, store, read
// after. It stops at the first step that fails; a drive whose read-back
// differs keeps that read-back as its values after. `progress` hears each step.
// Once a stop is asked for (Interrupt), the exchange in flight is finished,
// nothing more is sent, and the report tells how far the drive got
// ("interrupted after register R").
DriveReport provisionDrive(const Target &target, const ProvisionPlan &plan,
                           const std::function<void(const QString &step)> &progress = {});

// Every target in a thread of its own (with its own link, clock and event
// loop), at most `jobs` at once; reports in the targets' order. After a stop
// no further drive is started.
QList<DriveReport> provisionAll(const QList<Target> &targets, const ProvisionPlan &plan, int jobs,
                                ProgressBoard *board);

// 0 when every drive succeeded; ExitCode::Interrupted when any drive was
// stopped by a signal; the drives' common code when all failed alike;
// otherwise ExitCode::Partial.
int overallExitCode(const QList<DriveReport> &reports);
// The same, from each drive's exit code.
int overallExitCode(const QList<int> &codes);

// At most this many drives at once unless --jobs says otherwise: per core of
// the machine, times its cores. Each drive's link keeps millisecond waits; a
// thousand threads on two cores make them late, and a late wait looks like
// a drive that does not answer.
constexpr int JobsPerCore = 8;
int defaultJobs();

// The label that messages logged from this thread carry (the drive's name).
void setThreadLogLabel(const QString &label);
QString threadLogLabel();
