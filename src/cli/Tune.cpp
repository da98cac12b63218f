/*
 * Tunes a drive's gains Kp and Ki, can measure the drive's own tuning beside them, and writes the
 * results as CSV or JSON. tuneAll gives the targets to forEveryDrive, whose threads call
 * tuneDrive; its TuneJob reads the starting gains, lets GuidedTuner work through a LinkTuneTarget,
 * and then decides which gains stay. Along the way `left` follows what the drive is believed to
 * hold, until readBack() settles it from the registers. Both report forms take their figures from
 * one table.
 */
#include "cli/Tune.h"

#include "cli/DriveJob.h"
#include "cli/DriveLogin.h"
#include "cli/DriveSession.h"
#include "cli/EveryDrive.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Provision.h"
#include "cli/Report.h"
#include "link/Exchange.h"
#include "link/Numbers.h"
#include "link/Registers.h"
#include "params/ParamFile.h"
#include "tuning/LinkTuneTarget.h"
#include "tuning/StepTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>
#include <vector>

namespace
{
Exchange::Policy tunePolicy()
{
    Exchange::Policy policy;
    policy.attempts = StepTest::Attempts;
    policy.wait = Exchange::Wait::Reply;
    policy.settle = true;
    return policy;
}

// The span only points into samples, which must stay alive during compute(). Amplitude, period and
// pre-trigger come from the plan's tuning settings.
StepMetrics measure(const QVector<double> &samples, const TuneSettings &s)
{
    const StepOptions options{s.amps, s.periodMs, s.preTrigger, std::nullopt};
    return StepMetrics::compute(std::span<const double>(samples.data(), size_t(samples.size())), options);
}

// A stop and a lost link are not the tuner's verdict, so they get codes of their own; the other
// outcomes, such as none in limit, clipped or fault, give TuneFailed.
int exitCodeOf(TuneOutcome outcome)
{
    switch (outcome) {
    case TuneOutcome::Tuned: return ExitCode::Ok;
    case TuneOutcome::LinkFailed: return ExitCode::Connection;
    case TuneOutcome::Stopped: return ExitCode::Interrupted;
    default: return ExitCode::TuneFailed;
    }
}

// The steps of one drive, each one ending the run with a reason when it fails.
class TuneJob : DriveJob<TuneReport>
{
public:
    // Arguments for this one device follow those common to all drives; value() gives an empty list
    // for a device without an entry.
    TuneJob(const Target &target, const TunePlan &plan, const std::function<void(const QString &)> &progress)
        : DriveJob(target, plan.simArgs + plan.simArgsByDevice.value(target.device), plan.profile, progress),
          plan_(plan)
    {
    }

    TuneReport run()
    {
        // The read-back sits inside timed(), so it counts in the duration. It also runs after a
        // stop or a failed tuning, provided a capture was taken. After a connection failure it is
        // left out, and `left` keeps what steps() set.
        return timed([this] {
            steps();
            if (report_.start && report_.captures > 0 && report_.exitCode != ExitCode::Connection)
                readBack();
        });
    }

private:
    void steps()
    {
        if (Interrupt::requested())
            return fail(ExitCode::Interrupted, QStringLiteral("interrupted before it started; nothing was sent"));
        step(QStringLiteral("connecting"));
        QString error;
        if (!session_.open(&error))
            return fail(ExitCode::Connection, error);

        step(QStringLiteral("identifying"));
        const DriveLogin::Reads login = DriveLogin::readForLogin(session_.link());
        report_.firmware = login.firmware;
        report_.modelCode = login.model;
        if (!login.ok)
            return fail(ExitCode::Connection, QStringLiteral("identify: register %1 did not answer after %2 attempts")
                                                  .arg(login.failedRegister)
                                                  .arg(DriveLogin::Attempts));
        if (!DriveLogin::accepts(login, plan_.account, plan_.password))
            return fail(ExitCode::LoginRefused,
                        QStringLiteral("the drive refused the %1 password")
                            .arg(plan_.account == Account::Administrator ? QStringLiteral("Administrator")
                                                                         : QStringLiteral("User")));
        // From here until the tuner returns, a stop is noticed only through the target's stop
        // hook.
        if (Interrupt::requested())
            return fail(ExitCode::Interrupted, QStringLiteral("interrupted after Log In's reads; nothing was written"));

        step(QStringLiteral("reading the gains"));
        const Exchange::Policy policy = tunePolicy();
        // Ki is read only once Kp has answered, so the failure below names the first register that
        // stayed silent.
        const Exchange::Result kp = Exchange::run(session_.link(), Exchange::Request::read(Reg::Kp), policy);
        const Exchange::Result ki =
            kp.ok() ? Exchange::run(session_.link(), Exchange::Request::read(Reg::Ki), policy) : Exchange::Result{};
        if (!kp.ok() || !ki.ok())
            return fail(ExitCode::Connection, QStringLiteral("read gains: register %1 did not answer after %2 attempts")
                                                  .arg(kp.ok() ? Reg::Ki : Reg::Kp)
                                                  .arg(StepTest::Attempts));
        const TuneGains start{kp.word(), ki.word()};
        // Kept at once, so that the report of a later failure still shows the starting gains.
        report_.start = start;
        report_.left = QStringLiteral("start");

        // The tuner's own Stop path: asked before and after every capture,
        // it writes the starting gains back.
        LinkTuneTarget target(session_.link(), plan_.settings.amps);
        target.stop = [] { return Interrupt::requested(); };
        const int budget = plan_.settings.budget;
        // `best` is a zero-based index, negative while there is none, whereas c.number is shown as
        // it is. With best at 2 the line ends in "best so far capture 3".
        target.onCaptured = [this, budget](const TuneCapture &c, int best) {
            step(QStringLiteral("capture %1 of %2%3")
                     .arg(c.number)
                     .arg(budget)
                     .arg(best >= 0 ? QStringLiteral(", best so far capture %1").arg(best + 1) : QString()));
        };
        const TuneResult result = GuidedTuner::run(target, start, plan_.settings);
        report_.captures = int(result.captures.size());
        report_.outcome = tuneOutcomeText(result.outcome);
        // Both sets are stored before the outcome is judged, because a run that did not end as
        // Tuned may still have captures worth reporting.
        if (!result.captures.isEmpty())
            report_.startCapture = TunedGains{result.captures.first().gains, result.captures.first().metrics};
        if (const TuneCapture *b = result.bestCapture())
            report_.best = TunedGains{b->gains, b->metrics};
        if (result.outcome != TuneOutcome::Tuned) {
            // Without a capture the starting gains count as untouched; after one they count as
            // present only when the tuner says it restored them.
            report_.left =
                result.restored || result.captures.isEmpty() ? QStringLiteral("start") : QStringLiteral("unknown");
            return fail(exitCodeOf(result.outcome), result.message());
        }
        report_.left = QStringLiteral("best");
        // The pointer is not tested, so Tuned must come with a best capture. The gains are copied
        // out for the write after Auto.
        const TuneGains best = result.bestCapture()->gains;

        if (plan_.withAuto && !Interrupt::requested()) {
            step(QStringLiteral("the drive's Auto"));
            runAuto(target);
        }
        // runAuto() returns nothing, so its failure shows only in the exit code. Returning here
        // keeps its reason and leaves `left` at unknown.
        if (report_.exitCode != ExitCode::Ok)
            return;
        // Asked again because a stop may have come during Auto; it turns keep off, and the
        // starting gains go back in place of the best.
        const bool keep = plan_.keep && !Interrupt::requested();
        const TuneGains leave = keep ? best : start;
        // Only a kept result without Auto needs no write, since the drive is then taken to hold
        // the best gains already. After Auto the best ones are written again, because Auto may
        // have replaced them.
        if (!keep || plan_.withAuto) {
            step(keep ? QStringLiteral("writing the best gains") : QStringLiteral("writing the starting gains back"));
            if (!target.writeGains(leave)) {
                // After a failed write neither set can be assumed; the connection code also keeps
                // run() from reading back.
                report_.left = QStringLiteral("unknown");
                return fail(ExitCode::Connection,
                            QStringLiteral("the %1 gains Kp %2, Ki %3 could not be written: check the drive")
                                .arg(keep ? QStringLiteral("best") : QStringLiteral("starting"))
                                .arg(leave.kp)
                                .arg(leave.ki));
            }
        }
        report_.left = keep ? QStringLiteral("best") : QStringLiteral("start");
        if (Interrupt::requested())
            fail(ExitCode::Interrupted, QStringLiteral("interrupted after the tuning; the starting gains Kp %1, Ki %2 "
                                                       "were written back")
                                            .arg(start.kp)
                                            .arg(start.ki));
    }

    // What the drive holds now, read back: the report says so rather than what was meant.
    void readBack()
    {
        const Exchange::Policy policy = tunePolicy();
        const Exchange::Result kp = Exchange::run(session_.link(), Exchange::Request::read(Reg::Kp), policy);
        const Exchange::Result ki =
            kp.ok() ? Exchange::run(session_.link(), Exchange::Request::read(Reg::Ki), policy) : Exchange::Result{};
        // A failed read here changes only `left`; the exit code and error of the run stand, and
        // `held` stays empty.
        if (!kp.ok() || !ki.ok()) {
            report_.left = QStringLiteral("unknown");
            return;
        }
        const TuneGains held{kp.word(), ki.word()};
        report_.held = held;
        // The start is compared first, so when the best gains equal the starting ones the report
        // says start. It is dereferenced untested because run() calls this only when it is set.
        // Gains that match none of the three sets are unknown.
        if (held == *report_.start)
            report_.left = QStringLiteral("start");
        else if (report_.best && held == report_.best->gains)
            report_.left = QStringLiteral("best");
        else if (report_.driveAuto && held == report_.driveAuto->gains)
            report_.left = QStringLiteral("auto");
        else
            report_.left = QStringLiteral("unknown");
    }

    // The drive's own tuning, measured with one step test like any capture.
    void runAuto(LinkTuneTarget &target)
    {
        // Set before the drive is told to tune itself: its gains may change from then on, and each
        // failure below returns with this value in place.
        report_.left = QStringLiteral("unknown");
        const LinkTuneTarget::DriveAuto run = target.runDriveAuto();
        // Each kind of failure ends as Connection and returns before driveAuto is filled, so the
        // report never shows Auto gains without a completed step test.
        switch (run.failed) {
        case LinkTuneTarget::DriveAuto::Failed::Nothing: break;
        case LinkTuneTarget::DriveAuto::Failed::Command:
            return fail(ExitCode::Connection,
                        QStringLiteral("Auto: register %1 did not confirm the write after %2 attempts")
                            .arg(run.failedReg)
                            .arg(StepTest::Attempts));
        case LinkTuneTarget::DriveAuto::Failed::Read:
            return fail(ExitCode::Connection, QStringLiteral("Auto: register %1 did not answer after %2 attempts")
                                                  .arg(run.failedReg)
                                                  .arg(StepTest::Attempts));
        case LinkTuneTarget::DriveAuto::Failed::Capture:
            return fail(ExitCode::Connection, QStringLiteral("Auto: the step test failed: ") + run.shot.why);
        }
        const TuneGains gains = run.gains;
        const TuneTarget::Shot &shot = run.shot;
        report_.driveAuto = TunedGains{gains, measure(shot.samples, plan_.settings)};
    }

    const TunePlan &plan_;
};

// A metric without a value becomes an empty field, so it cannot be mistaken for a measured 0.
QString metricText(const Metric &m)
{
    return m.value ? Numbers::shortest(*m.value) : QString();
}

// A default QJsonValue is null, so the key stays in the object even without a value.
QJsonValue metricJson(const Metric &m)
{
    return m.value ? QJsonValue(*m.value) : QJsonValue();
}

// The figures given per set of gains, in the order of their columns.
struct Figure {
    const char *key;
    Metric (*get)(const StepMetrics &);
};
// The CSV header, the CSV rows and the JSON objects all walk this table, so a new entry appears in
// all three; placed in the middle, it shifts the CSV columns after it.
const Figure kFigures[] = {
    {"rise_samples", [](const StepMetrics &m) { return m.riseTime.samples; }},
    {"rise_ms", [](const StepMetrics &m) { return m.riseTime.ms; }},
    {"overshoot_pct", [](const StepMetrics &m) { return m.overshoot; }},
    {"settling2_samples", [](const StepMetrics &m) { return m.settling2.samples; }},
    {"settling2_ms", [](const StepMetrics &m) { return m.settling2.ms; }},
};

QJsonValue gainsJson(const std::optional<TunedGains> &g)
{
    if (!g)
        return QJsonValue();
    QJsonObject o{{QStringLiteral("kp"), g->gains.kp}, {QStringLiteral("ki"), g->gains.ki}};
    for (const Figure &f : kFigures)
        o.insert(QString::fromLatin1(f.key), metricJson(f.get(g->metrics)));
    return o;
}
} // namespace

// There is no default case, so a compiler can warn about an outcome added but not named here. A
// value outside the enum gives an empty text.
QString tuneOutcomeText(TuneOutcome outcome)
{
    switch (outcome) {
    case TuneOutcome::Tuned: return QStringLiteral("tuned");
    case TuneOutcome::NoneInLimit: return QStringLiteral("none in limit");
    case TuneOutcome::Refused: return QStringLiteral("refused");
    case TuneOutcome::Stopped: return QStringLiteral("stopped");
    case TuneOutcome::Unusable: return QStringLiteral("unusable");
    case TuneOutcome::Clipped: return QStringLiteral("clipped");
    case TuneOutcome::Oscillating: return QStringLiteral("oscillating");
    case TuneOutcome::Fault: return QStringLiteral("fault");
    case TuneOutcome::LinkFailed: return QStringLiteral("link failed");
    }
    return {};
}

TuneReport tuneDrive(const Target &target, const TunePlan &plan, const std::function<void(const QString &)> &progress)
{
    return TuneJob(target, plan, progress).run();
}

QList<TuneReport> tuneAll(const QList<Target> &targets, const TunePlan &plan, int jobs, ProgressBoard *board)
{
    return forEveryDrive<TuneReport>(
        targets, jobs, board, QStringLiteral("tuned in %1 s"),
        [&plan](const Target &target, const std::function<void(const QString &)> &progress) {
            return tuneDrive(target, plan, progress);
        });
}

QByteArray TuneReportFile::csv(const QList<TuneReport> &reports)
{
    // Header and rows are built separately and must agree in order and number: 5 leading columns,
    // 3 sets of 2 gains and 5 figures, and 7 closing ones make 33.
    QStringList header{QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("model"),
                       QStringLiteral("firmware"), QStringLiteral("result")};
    for (const char *which : {"start", "best", "auto"}) {
        header << QStringLiteral("%1_kp").arg(QLatin1String(which))
               << QStringLiteral("%1_ki").arg(QLatin1String(which));
        for (const Figure &f : kFigures)
            header << QStringLiteral("%1_%2").arg(QLatin1String(which), QLatin1String(f.key));
    }
    header << QStringLiteral("captures") << QStringLiteral("outcome") << QStringLiteral("held_kp")
           << QStringLiteral("held_ki") << QStringLiteral("left") << QStringLiteral("duration_ms")
           << QStringLiteral("error");
    QString text = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const TuneReport &r : reports) {
        QStringList row{r.target.name, r.target.device, r.model(), r.firmwareText(), r.result()};
        // The start gains are known before the first capture; their figures only after it.
        const std::optional<TunedGains> start =
            r.startCapture ? r.startCapture
                           : (r.start ? std::optional<TunedGains>(TunedGains{*r.start, {}}) : std::nullopt);
        // The order must match the start, best and auto prefixes of the header. A missing set
        // still adds its 7 fields, all empty.
        for (const std::optional<TunedGains> *g : {&start, &r.best, &r.driveAuto}) {
            row << (*g ? QString::number((*g)->gains.kp) : QString())
                << (*g ? QString::number((*g)->gains.ki) : QString());
            // A sample count of 0 marks gains with no capture behind them, so their figures stay
            // empty while Kp and Ki are still given.
            for (const Figure &f : kFigures)
                row << (*g && (*g)->metrics.sampleCount > 0 ? metricText(f.get((*g)->metrics)) : QString());
        }
        row << QString::number(r.captures) << r.outcome << (r.held ? QString::number(r.held->kp) : QString())
            << (r.held ? QString::number(r.held->ki) : QString()) << r.left << QString::number(r.durationMs) << r.error;
        // Quoting each field before the join keeps a comma in an error text from shifting the
        // columns.
        for (QString &field : row)
            field = csvField(field);
        text += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QByteArray TuneReportFile::json(const QList<TuneReport> &reports, int exitCode)
{
    QJsonArray drives;
    for (const TuneReport &r : reports) {
        QJsonValue start = gainsJson(r.startCapture);
        // Before any capture the object holds kp and ki alone: the figure keys are absent, not
        // null as for a metric without a value.
        if (!r.startCapture && r.start)
            start = QJsonObject{{QStringLiteral("kp"), r.start->kp}, {QStringLiteral("ki"), r.start->ki}};
        drives.append(QJsonObject{
            {QStringLiteral("port"), r.target.name},
            {QStringLiteral("device"), r.target.device},
            {QStringLiteral("model"), r.model()},
            {QStringLiteral("firmware"), r.firmwareText()},
            {QStringLiteral("result"), r.result()},
            {QStringLiteral("exitCode"), r.exitCode},
            {QStringLiteral("error"), r.error},
            {QStringLiteral("start"), start},
            {QStringLiteral("best"), gainsJson(r.best)},
            {QStringLiteral("auto"), gainsJson(r.driveAuto)},
            {QStringLiteral("captures"), r.captures},
            {QStringLiteral("outcome"), r.outcome},
            {QStringLiteral("held"),
             r.held ? QJsonValue(QJsonObject{{QStringLiteral("kp"), r.held->kp}, {QStringLiteral("ki"), r.held->ki}})
                    : QJsonValue()},
            {QStringLiteral("left"), r.left},
            {QStringLiteral("durationMs"), qint64(r.durationMs)},
            {QStringLiteral("messages"), QJsonArray::fromStringList(r.messages)},
        });
    }
    // The outer exitCode is the one the caller passes in; each drive's own is in its entry.
    return QJsonDocument(QJsonObject{{QStringLiteral("exitCode"), exitCode}, {QStringLiteral("drives"), drives}})
        .toJson(QJsonDocument::Indented);
}

bool TuneReportFile::save(const QString &path, const QList<TuneReport> &reports, int exitCode, QString *error)
{
    // Only the ending decides, in either case: run.JSON gives JSON, and a name such as run.txt
    // gives CSV. The link's messages and the numeric exit codes are in the JSON form alone.
    const bool asJson = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    return ParamFile::saveBytes(path, asJson ? json(reports, exitCode) : csv(reports), error);
}
