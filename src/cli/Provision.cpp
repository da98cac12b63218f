/*
 * Takes one drive through a whole provisioning run, and many drives through it in parallel.
 * provisionAll hands the targets to forEveryDrive, whose threads call provisionDrive; that builds
 * a Job, and its steps() works straight down from connecting to the last read. The first step that
 * fails or meets a stop puts its reason in the report and returns. The threads share the plan,
 * which they only read, and fill a report each. overallExitCode folds the drives' codes into one.
 */
#include "cli/Provision.h"

#include "cli/DriveJob.h"
#include "cli/DriveLogin.h"
#include "cli/DriveSession.h"
#include "cli/EveryDrive.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "params/ParameterSession.h"

#include <QThread>
#include <memory>
#include <vector>

namespace
{
// Each drive's thread sets its own copy before its job starts, so labels never mix; a thread that
// sets none has an empty label.
thread_local QString t_logLabel;

// The steps of one drive, each one ending the run with a reason when it fails.
class Job : DriveJob<DriveReport>
{
public:
    // The Job keeps references to progress and plan, so both must outlive it.
    Job(const Target &target, const ProvisionPlan &plan, const std::function<void(const QString &)> &progress)
        : DriveJob(target, plan.simArgs, plan.profile, progress), plan_(plan)
    {
    }

    // An early return in steps() only leaves the lambda, so timed() still adds the duration and
    // messages to a run cut short.
    DriveReport run()
    {
        return timed([this] { steps(); });
    }

private:
    // A stop was asked for: the drive is left as `state` says, and nothing more is sent.
    bool stopped() const { return Interrupt::requested() || !watch_->owner(); }
    void interrupted(const QString &state) { fail(ExitCode::Interrupted, QStringLiteral("interrupted ") + state); }
    // Where a read stopped: after its last register read.
    QString readStop(const ParameterTransfer::ReadResult &r, const QString &what) const
    {
        // With nothing read, count - 1 would index before the table. With 3 read, table[2] is the
        // register named.
        if (r.count == 0)
            return QStringLiteral("while %1 (0 of %2 read)").arg(what).arg(ParamTable::Size);
        return QStringLiteral("after register %1 (%2: %3 of %4 read)")
            .arg(plan_.table[r.count - 1].Register)
            .arg(what)
            .arg(r.count)
            .arg(ParamTable::Size);
    }

    void steps()
    {
        // Must come before the first stopped(), which dereferences watch_, and must be made in the
        // thread that talks to the drive.
        watch_ = std::make_unique<Interrupt::Watch>();
        if (stopped())
            return interrupted(QStringLiteral("before it started; nothing was sent"));
        step(QStringLiteral("connecting"));
        QString error;
        if (!session_.open(&error))
            return fail(ExitCode::Connection, error);
        if (stopped())
            return interrupted(QStringLiteral("after the probe; nothing was written"));

        step(QStringLiteral("identifying"));
        const DriveLogin::Reads login = DriveLogin::readForLogin(session_.link());
        // Copied before login.ok is looked at, so a drive that answered only some of the reads is
        // still reported with what it gave.
        report_.firmware = login.firmware;
        report_.modelCode = login.model;
        // Asked before login.ok: when a stop and a failed read come together, the run ends as
        // interrupted, not as a connection failure.
        if (stopped())
            return interrupted(QStringLiteral("after Log In's reads; nothing was written"));
        if (!login.ok)
            return fail(ExitCode::Connection, QStringLiteral("identify: register %1 did not answer after %2 attempts")
                                                  .arg(login.failedRegister)
                                                  .arg(DriveLogin::Attempts));
        if (!DriveLogin::accepts(login, plan_.account, plan_.password))
            return fail(ExitCode::LoginRefused,
                        QStringLiteral("the drive refused the %1 password")
                            .arg(plan_.account == Account::Administrator ? QStringLiteral("Administrator")
                                                                         : QStringLiteral("User")));

        // Bound to the watch: a stop ends each sequence after its exchange in flight.
        ParameterSession params(session_.link(), session_.access(), watch_->owner(), plan_.table);
        step(QStringLiteral("reading before"));
        const ParameterSession::Outcome before = params.read();
        // A read that failed by itself stays a connection failure even when a stop was asked for
        // as well. A complete read followed by a stop ends here too, and its text then counts all
        // registers as read.
        if (before.gone() || (before.ok() && stopped()))
            return interrupted(readStop(before.read, QStringLiteral("reading before")) +
                               QStringLiteral("; nothing was written"));
        if (!before.ok())
            return fail(ExitCode::Connection, QStringLiteral("read before: ") + before.failure(plan_.table));
        report_.before = before.read.words;

        // Between its steps the write sequence asks whether to stop; the
        // store, once sent, is seen to its end.
        params.setStopCheck([this] { return stopped(); });
        params.setStoreOutlivesOwner(true);
        params.onStep([this](ParameterSession::Step s) {
            step(s == ParameterSession::Step::Write    ? QStringLiteral("writing")
                 : s == ParameterSession::Step::Verify ? QStringLiteral("verifying")
                                                       : QStringLiteral("storing"));
        });
        // Set ahead because written() touches verify only when a read-back was judged; with
        // verification off, Skipped stands even if the write fails.
        if (!plan_.verify)
            report_.verify = DriveReport::Verify::Skipped;
        if (!written(params, params.write(plan_.values, plan_.verify, plan_.store)))
            return;
        if (stopped())
            return interrupted(plan_.store ? QStringLiteral("after storing; not read after")
                                           : QStringLiteral("before reading after"));

        step(QStringLiteral("reading after"));
        const ParameterSession::Outcome after = params.read();
        // No stopped() here, unlike after the first read: nothing is left to send, so a complete
        // read counts as success even if a stop came meanwhile.
        if (after.gone())
            return interrupted(readStop(after.read, QStringLiteral("reading after")));
        if (!after.ok())
            return fail(ExitCode::Connection, QStringLiteral("read after: ") + after.failure(plan_.table));
        report_.after = after.read.words;
    }

    // How the write, the read-back and the store went, in the report; false
    // when the drive's run ends there.
    bool written(const ParameterSession &params, const ParameterSession::Outcome &o)
    {
        using End = ParameterSession::Outcome::End;
        using Step = ParameterSession::Step;
        const int n = ParamTable::Size;
        // Empty when no read-back was judged; verify then keeps NotRun or Skipped.
        if (o.readBackAsWritten) {
            report_.mismatches = o.mismatches;
            report_.verify = *o.readBackAsWritten ? DriveReport::Verify::Ok : DriveReport::Verify::Mismatch;
        }
        switch (o.end) {
        case End::Done:
            report_.store = o.stored ? DriveReport::Store::Stored : DriveReport::Store::NotRequested;
            return true;
        case End::Mismatch:
            // Nothing is stored; what the drive holds now is what was read back.
            report_.after = o.read.words;
            // NotRun tells that a store was wanted but the mismatch prevented it.
            report_.store = plan_.store ? DriveReport::Store::NotRun : DriveReport::Store::NotRequested;
            fail(ExitCode::Verification,
                 QStringLiteral("verify: ") + params.mismatchText(o, ParameterSession::MismatchForm::OneLine));
            return false;
        case End::Failed:
            if (o.step == Step::Store)
                report_.store = DriveReport::Store::Failed;
            fail(ExitCode::Connection, (o.step == Step::Write    ? QStringLiteral("write: ")
                                        : o.step == Step::Verify ? QStringLiteral("verify: ")
                                                                 : QStringLiteral("store: ")) +
                                           o.failure(plan_.table));
            return false;
        case End::Stopped: break;
        }
        // The order of these tests matters. A finished write comes first, then one that wrote
        // nothing, so that the third branch can index written - 1: with 5 registers written it
        // names table[4].
        if (o.step == Step::Write && o.written.status == ParameterTransfer::Status::Done)
            interrupted(QStringLiteral("after register %1 (all %2 written, not read back); not stored")
                            .arg(plan_.table[n - 1].Register)
                            .arg(n));
        else if (o.step == Step::Write && o.written.written == 0)
            interrupted(QStringLiteral("before writing; nothing was written"));
        else if (o.step == Step::Write)
            interrupted(QStringLiteral("after register %1 (writing: %2 of %3 written); not stored")
                            .arg(plan_.table[o.written.written - 1].Register)
                            .arg(o.written.written)
                            .arg(n));
        else if (o.step == Step::Verify && o.read.ok()) {
            // The stop fell after a full read-back, so those words serve as the values after
            // without another read.
            report_.after = o.read.words;
            interrupted(QStringLiteral("after verifying (all %1 read back as written); not stored").arg(n));
        } else if (o.step == Step::Verify)
            interrupted(readStop(o.read, QStringLiteral("verifying")) +
                        QStringLiteral("; all %1 written, not stored").arg(n));
        else
            interrupted(QStringLiteral("before storing; all %1 written%2, not stored")
                            .arg(n)
                            .arg(plan_.verify ? QStringLiteral(" and read back as written") : QString()));
        return false;
    }

    const ProvisionPlan &plan_;
    std::unique_ptr<Interrupt::Watch> watch_;
};
} // namespace

QString DriveReport::text(Verify v)
{
    switch (v) {
    case Verify::Skipped: return QStringLiteral("skipped");
    case Verify::Ok: return QStringLiteral("ok");
    case Verify::Mismatch: return QStringLiteral("mismatch");
    case Verify::NotRun: break;
    }
    return QStringLiteral("not run");
}

QString DriveReport::text(Store s)
{
    switch (s) {
    case Store::NotRequested: return QStringLiteral("not requested");
    case Store::Stored: return QStringLiteral("stored");
    case Store::Failed: return QStringLiteral("failed");
    case Store::NotRun: break;
    }
    return QStringLiteral("not run");
}

DriveReport provisionDrive(const Target &target, const ProvisionPlan &plan,
                           const std::function<void(const QString &)> &progress)
{
    return Job(target, plan, progress).run();
}

QList<DriveReport> provisionAll(const QList<Target> &targets, const ProvisionPlan &plan, int jobs, ProgressBoard *board)
{
    // The lambda can hold plan by reference because forEveryDrive waits for its threads before it
    // returns. A run of 4210 ms ends its row with "ok in 4.2 s".
    return forEveryDrive<DriveReport>(
        targets, jobs, board, QStringLiteral("ok in %1 s"),
        [&plan](const Target &target, const std::function<void(const QString &)> &progress) {
            return provisionDrive(target, plan, progress);
        });
}

int overallExitCode(const QList<DriveReport> &reports)
{
    QList<int> codes;
    for (const DriveReport &r : reports)
        codes << r.exitCode;
    return overallExitCode(codes);
}

// Codes 3, 3 give 3; codes 3, 4 give 5; codes 0, 3 give 5; an empty list gives 0. A single
// Interrupted outweighs all of these.
int overallExitCode(const QList<int> &codes)
{
    int failed = 0;
    int common = -1;
    if (codes.contains(ExitCode::Interrupted))
        return ExitCode::Interrupted;
    for (const int code : codes) {
        if (code == ExitCode::Ok)
            continue;
        ++failed;
        // -1 marks that no failure has been seen yet, which works because the exit codes are not
        // negative. Once two failures differ, common stays Partial: 3, 4, 3 still ends as 5.
        common = common < 0 || common == code ? code : ExitCode::Partial;
    }
    if (failed == 0)
        return ExitCode::Ok;
    if (failed < codes.size())
        return ExitCode::Partial;
    return common;
}

int defaultJobs()
{
    // The max keeps the result from falling below JobsPerCore; an ideal thread count of 4 gives 32
    // jobs.
    return JobsPerCore * std::max(QThread::idealThreadCount(), 1);
}

void setThreadLogLabel(const QString &label)
{
    t_logLabel = label;
}

QString threadLogLabel()
{
    return t_logLabel;
}
