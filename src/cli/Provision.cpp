#include "cli/Provision.h"

#include "cli/DriveLogin.h"
#include "cli/DriveSession.h"
#include "cli/EveryDrive.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "link/DriveIdentity.h"

#include <QElapsedTimer>
#include <QThread>
#include <memory>
#include <vector>

namespace
{
thread_local QString t_logLabel;

QString registerList(const QList<quint16> &regs)
{
    QStringList out;
    for (const quint16 r : regs)
        out << QString::number(r);
    return out.join(QStringLiteral(", "));
}

QString mismatchText(const QList<ParameterTransfer::Mismatch> &mismatches)
{
    QStringList parts;
    for (const ParameterTransfer::Mismatch &m : mismatches)
        parts << QStringLiteral("register %1 (%2) sent %3, read %4").arg(m.reg).arg(m.name).arg(m.sent).arg(m.read);
    return parts.join(QStringLiteral("; "));
}

// The steps of one drive, each one ending the run with a reason when it fails.
class Job
{
public:
    Job(const Target &target, const ProvisionPlan &plan, const std::function<void(const QString &)> &progress)
        : plan_(plan), progress_(progress), session_(target, plan.simArgs, plan.profile)
    {
        report_.target = target;
    }

    DriveReport run()
    {
        QElapsedTimer timer;
        timer.start();
        steps();
        report_.durationMs = timer.elapsed();
        report_.messages = session_.messages();
        return report_;
    }

private:
    void step(const QString &text)
    {
        if (progress_)
            progress_(text);
    }
    void fail(int code, const QString &why)
    {
        report_.exitCode = code;
        report_.error = why;
    }
    static QString gaveUp(const ParamTable &table, int row)
    {
        if (row < 0 || row >= ParamTable::Size)
            return QStringLiteral("the link refused the request");
        return QStringLiteral("register %1 did not answer after %2 attempts")
            .arg(table[row].Register)
            .arg(ParameterTransfer::Attempts);
    }

    // A stop was asked for: the drive is left as `state` says, and nothing more is sent.
    bool stopped() const { return Interrupt::requested() || !watch_->owner(); }
    void interrupted(const QString &state) { fail(ExitCode::Interrupted, QStringLiteral("interrupted ") + state); }
    // Where a read stopped: after its last register read.
    QString readStop(const ParameterTransfer::ReadResult &r, const QString &what) const
    {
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
        report_.firmware = login.firmware;
        report_.modelCode = login.model;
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
        ParameterTransfer transfer(session_.link(), session_.access(), watch_->owner());
        step(QStringLiteral("reading before"));
        const ParameterTransfer::ReadResult before = transfer.readRam(plan_.table);
        if (before.status == ParameterTransfer::Status::OwnerGone || (before.ok() && stopped()))
            return interrupted(readStop(before, QStringLiteral("reading before")) +
                               QStringLiteral("; nothing was written"));
        if (!before.ok())
            return fail(ExitCode::Connection, QStringLiteral("read before: ") + gaveUp(plan_.table, before.failedRow));
        report_.before = before.words;

        step(QStringLiteral("writing"));
        const ParameterTransfer::WriteResult written = transfer.writeRam(plan_.table, plan_.values);
        if (written.status == ParameterTransfer::Status::OwnerGone ||
            (written.written < ParamTable::Size && stopped())) {
            const QString state = written.written == 0
                                      ? QStringLiteral("before writing; nothing was written")
                                      : QStringLiteral("after register %1 (writing: %2 of %3 written); not stored")
                                            .arg(plan_.table[written.written - 1].Register)
                                            .arg(written.written)
                                            .arg(ParamTable::Size);
            return interrupted(state);
        }
        if (written.anyFailed())
            return fail(ExitCode::Connection,
                        QStringLiteral("write: register %1 did not take the write after %2 attempts")
                            .arg(registerList(written.failedRegisters(plan_.table)))
                            .arg(RegisterAccess::Attempts));
        if (stopped())
            return interrupted(QStringLiteral("after register %1 (all %2 written, not read back); not stored")
                                   .arg(plan_.table[ParamTable::Size - 1].Register)
                                   .arg(ParamTable::Size));

        if (!plan_.verify) {
            report_.verify = DriveReport::Verify::Skipped;
        } else {
            step(QStringLiteral("verifying"));
            const ParameterTransfer::VerifyResult check = transfer.verify(plan_.table, written.sent);
            if (check.status == ParameterTransfer::Status::OwnerGone)
                return interrupted(readStop(check.readBack, QStringLiteral("verifying")) +
                                   QStringLiteral("; all %1 written, not stored").arg(ParamTable::Size));
            if (check.status != ParameterTransfer::Status::Done)
                return fail(ExitCode::Connection,
                            QStringLiteral("verify: ") + gaveUp(plan_.table, check.readBack.failedRow));
            report_.mismatches = check.mismatches;
            report_.verify = check.ok() ? DriveReport::Verify::Ok : DriveReport::Verify::Mismatch;
            if (!check.ok()) {
                // Nothing is stored; what the drive holds now is what was read back.
                report_.after = check.readBack.words;
                report_.store = plan_.store ? DriveReport::Store::NotRun : DriveReport::Store::NotRequested;
                return fail(ExitCode::Verification, QStringLiteral("verify: ") + mismatchText(check.mismatches));
            }
            if (stopped()) {
                report_.after = check.readBack.words;
                return interrupted(
                    QStringLiteral("after verifying (all %1 read back as written); not stored").arg(ParamTable::Size));
            }
        }

        if (!plan_.store) {
            report_.store = DriveReport::Store::NotRequested;
        } else {
            step(QStringLiteral("storing"));
            if (stopped()) {
                report_.store = DriveReport::Store::NotRun;
                return interrupted(QStringLiteral("before storing; all %1 written%2, not stored")
                                       .arg(ParamTable::Size)
                                       .arg(plan_.verify ? QStringLiteral(" and read back as written") : QString()));
            }
            // Not bound to the watch: a store that went out is seen to its end.
            ParameterTransfer store(session_.link(), session_.access());
            if (store.storeToEeprom() != ParameterTransfer::Status::Done) {
                report_.store = DriveReport::Store::Failed;
                return fail(ExitCode::Connection, QStringLiteral("store: register 12 did not answer after %1 attempts")
                                                      .arg(ParameterTransfer::Attempts));
            }
            report_.store = DriveReport::Store::Stored;
        }
        if (stopped())
            return interrupted(plan_.store ? QStringLiteral("after storing; not read after")
                                           : QStringLiteral("before reading after"));

        step(QStringLiteral("reading after"));
        const ParameterTransfer::ReadResult after = transfer.readRam(plan_.table);
        if (after.status == ParameterTransfer::Status::OwnerGone)
            return interrupted(readStop(after, QStringLiteral("reading after")));
        if (!after.ok())
            return fail(ExitCode::Connection, QStringLiteral("read after: ") + gaveUp(plan_.table, after.failedRow));
        report_.after = after.words;
    }

    const ProvisionPlan &plan_;
    const std::function<void(const QString &)> &progress_;
    DriveReport report_;
    DriveSession session_;
    std::unique_ptr<Interrupt::Watch> watch_;
};
} // namespace

QString DriveReport::model() const
{
    return modelCode ? DriveIdentity::modelName(*modelCode) : QString();
}

QString DriveReport::firmwareText() const
{
    return firmware ? DriveIdentity::firmwareText(*firmware) : QString();
}

QString DriveReport::result() const
{
    switch (exitCode) {
    case ExitCode::Ok: return QStringLiteral("ok");
    case ExitCode::Verification: return QStringLiteral("verification");
    case ExitCode::LoginRefused: return QStringLiteral("login refused");
    case ExitCode::Interrupted: return QStringLiteral("interrupted");
    default: return QStringLiteral("connection");
    }
}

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
