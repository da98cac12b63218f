/*
 * Lets the user run a guided gain search on the drive and decide what becomes of its result.
 * start() turns the controls into settings and hands them with a LinkTuneTarget to
 * GuidedTuner::run(), which reports each capture back through callbacks that file it in the
 * session and update the progress line. The run leaves its outcome in result_ and, if the drive's
 * own tuning was measured too, in auto_; the table, the Keep and Revert buttons and the outcome
 * text are all derived from these. Stop and a close request do not interrupt anything themselves:
 * they set stopAsked_, which the running search polls. Other parts of the program learn about the
 * drive's gains through the signals gainsWritten and gainsUnknown.
 */
#include "tuning/GuidedTuneDialog.h"

#include "link/Exchange.h"
#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/StatusText.h"
#include "link/Texts.h"
#include "shell/AppContext.h"
#include "shell/FormTable.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "tuning/LinkTuneTarget.h"
#include "tuning/StepTest.h"
#include "tuning/TuningSession.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

const QString GuidedTuneDialog::Title = QStringLiteral("Guided Tuning");
const QString GuidedTuneDialog::NoTestCurrent =
    QStringLiteral("Guided tuning needs a test current: enter one above 0 A in the I-test box.");

namespace
{
// The order must match the vertical header labels in setUpResultTable(), which also fixes the row
// count at 3.
enum Row { StartRow, BestRow, AutoRow };
// ColumnCount stands last so that it equals the number of columns, 5. The header labels and the
// cell lists in fillResult() must keep this order and length, because cells are fetched by column
// index.
enum Column { KpColumn, KiColumn, RiseColumn, OvershootColumn, SettleColumn, ColumnCount };

// Milliseconds win when they are known, so 1.25 gives "1.250 ms". Without them the figure falls
// back to samples with one decimal, and a duration that was not found, such as a settling that
// never happened, shows as a dash.
QString duration(const StepMetrics::Duration &d)
{
    if (d.ms.has())
        return QStringLiteral("%1 ms").arg(*d.ms.value, 0, 'f', 3);
    if (d.samples.has())
        return QStringLiteral("%1 samples").arg(*d.samples.value, 0, 'f', 1);
    return QStringLiteral("—");
}

QString overshoot(const StepMetrics &m)
{
    return m.overshoot.has() ? QStringLiteral("%1 %").arg(*m.overshoot.value, 0, 'f', 2) : QStringLiteral("—");
}
// The dialog's controls, in tab order; the layouts place them.
constexpr Form::Control kForm[] = {
    {"TuneOvershootLimit", Form::make<QDoubleSpinBox>, ""},
    {"TuneBudget", Form::make<QSpinBox>, ""},
    {"TuneWithAuto", Form::make<QCheckBox>, "Compare with the drive's own Auto afterwards"},
    {"TuneTestCurrent", Form::make<QLabel>, ""},
    {"TuneStartGains", Form::make<QLabel>, ""},
    {"TuneStart", Form::make<QPushButton>, "Start tuning"},
    {"TuneStop", Form::make<QPushButton>, "Stop"},
    {"TuneProgress", Form::make<QLabel>, "Not started. Every capture is a step test with the test current."},
    {"TuneOutcome", Form::make<QLabel>, ""},
    {"TuneResult", Form::make<QTableWidget>, ""},
    {"TuneKeep", Form::make<QPushButton>, "Keep"},
    {"TuneRevert", Form::make<QPushButton>, "Revert"},
};

// The result table: start, best and the drive's Auto against the figures.
void setUpResultTable(QTableWidget *table)
{
    table->setRowCount(3);
    table->setColumnCount(ColumnCount);
    table->setHorizontalHeaderLabels({GuidedTuneDialog::tr("Kp"), GuidedTuneDialog::tr("Ki"),
                                      GuidedTuneDialog::tr("Rise 10-90 %"), GuidedTuneDialog::tr("Overshoot"),
                                      GuidedTuneDialog::tr("Settling 2 %")});
    table->setVerticalHeaderLabels(
        {GuidedTuneDialog::tr("Start"), GuidedTuneDialog::tr("Best"), GuidedTuneDialog::tr("Drive's Auto")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setMinimumHeight(130);
}
// The dialog's layout: the settings as a form, the run buttons, the
// progress, the result and, at the foot, Keep and Revert.
void layOut(QWidget *dialog)
{
    // Finds a control by its name in kForm, so Form::build() must have run before layOut(). A name
    // changed in one place has to be changed in the other.
    const auto get = [dialog](const char *name) { return Form::get<QWidget>(dialog, name); };
    auto *form = new QFormLayout;
    form->addRow(GuidedTuneDialog::tr("Overshoot limit:"), get("TuneOvershootLimit"));
    form->addRow(GuidedTuneDialog::tr("Capture budget:"), get("TuneBudget"));
    form->addRow(GuidedTuneDialog::tr("Test current:"), get("TuneTestCurrent"));
    form->addRow(GuidedTuneDialog::tr("Starting gains:"), get("TuneStartGains"));
    form->addRow(QString(), get("TuneWithAuto"));
    auto *runButtons = new QHBoxLayout;
    runButtons->addWidget(get("TuneStart"));
    runButtons->addWidget(get("TuneStop"));
    auto *endButtons = new QHBoxLayout;
    endButtons->addStretch(1);
    endButtons->addWidget(get("TuneKeep"));
    endButtons->addWidget(get("TuneRevert"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(form);
    layout->addLayout(runButtons);
    layout->addWidget(get("TuneProgress"));
    layout->addWidget(get("TuneResult"));
    layout->addWidget(get("TuneOutcome"));
    layout->addLayout(endButtons);
}
} // namespace

// The inputs are copied into inputs_, so every run of this dialog uses the starting gains and test
// current it was opened with, even if they change elsewhere afterwards.
GuidedTuneDialog::GuidedTuneDialog(AppContext &ctx, TuningSession &session, const Inputs &inputs, QWidget *parent)
    : ChildWindow(&ctx.link, parent), ctx_(ctx), session_(session), inputs_(inputs)
{
    setObjectName(QStringLiteral("GuidedTuneDialog"));
    setWindowTitle(Title);
    // CustomizeWindowHint turns off the default title bar buttons; only the title and the close
    // button are then added back.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // Qt must not delete the dialog when it closes, so result() can still be read afterwards.
    setAttribute(Qt::WA_DeleteOnClose, false);

    // Creates the controls that the lookups below fetch by name, so it has to come first.
    Form::build(this, kForm);
    limit_ = Form::get<QDoubleSpinBox>(this, "TuneOvershootLimit");
    // Range and decimals are set before the value because a spin box clamps and rounds whatever it
    // is given. The defaults come from a fresh TuneSettings, which keeps the dialog and the tuner
    // in agreement.
    limit_->setRange(TuneBounds::MinOvershoot, TuneBounds::MaxOvershoot);
    limit_->setDecimals(1);
    limit_->setSingleStep(0.5);
    limit_->setSuffix(QStringLiteral(" %"));
    limit_->setValue(TuneSettings{}.overshootLimit);
    budget_ = Form::get<QSpinBox>(this, "TuneBudget");
    budget_->setRange(TuneBounds::MinBudget, TuneBounds::MaxBudget);
    budget_->setValue(TuneSettings{}.budget);
    budget_->setSuffix(QStringLiteral(" captures"));
    withAuto_ = Form::get<QCheckBox>(this, "TuneWithAuto");
    auto *current = Form::get<QLabel>(this, "TuneTestCurrent");
    current->setText(QStringLiteral("%1 A (the I-test box)").arg(Numbers::shortest(inputs.amps)));
    auto *gains = Form::get<QLabel>(this, "TuneStartGains");
    gains->setText(QStringLiteral("Kp %1, Ki %2").arg(inputs.start.kp).arg(inputs.start.ki));

    start_ = Form::get<QPushButton>(this, "TuneStart");
    connect(start_, &QPushButton::clicked, this, &GuidedTuneDialog::start);
    stop_ = Form::get<QPushButton>(this, "TuneStop");
    stop_->setToolTip(tr("Stops after the exchange under way and writes the starting gains back."));
    stop_->setEnabled(false);
    // Only raises a flag, since the search is still on the call stack inside start(). The tuner
    // looks for a stop before each capture, after its checks, and once more before it writes the
    // best gains.
    connect(stop_, &QPushButton::clicked, this, [this] { stopAsked_ = true; });

    progress_ = Form::get<QLabel>(this, "TuneProgress");
    progress_->setWordWrap(true);
    outcome_ = Form::get<QLabel>(this, "TuneOutcome");
    outcome_->setWordWrap(true);

    table_ = Form::get<QTableWidget>(this, "TuneResult");
    setUpResultTable(table_);

    keep_ = Form::get<QPushButton>(this, "TuneKeep");
    keep_->setToolTip(tr("Leaves the best gains in the drive's RAM. Store them in Parameters to keep them."));
    keep_->setEnabled(false);
    connect(keep_, &QPushButton::clicked, this, &GuidedTuneDialog::keep);
    revert_ = Form::get<QPushButton>(this, "TuneRevert");
    revert_->setToolTip(tr("Writes the starting gains back."));
    revert_->setEnabled(false);
    connect(revert_, &QPushButton::clicked, this, &GuidedTuneDialog::revert);

    layOut(this);
    resize(620, 480);
    // With no result yet this fills every cell with a dash.
    fillResult();
}

// Switches the controls between running and idle. Set result_ before calling this with false,
// because it decides whether Keep and Revert become available.
void GuidedTuneDialog::setRunning(bool on)
{
    running_ = on;
    limit_->setEnabled(!on);
    budget_->setEnabled(!on);
    withAuto_->setEnabled(!on);
    start_->setEnabled(!on);
    stop_->setEnabled(on);
    // keep() relies on this condition: it dereferences result_ and its best capture without
    // checking them.
    const bool tuned = !on && result_ && result_->outcome == TuneOutcome::Tuned;
    keep_->setEnabled(tuned);
    revert_->setEnabled(tuned);
}

void GuidedTuneDialog::start()
{
    if (busy() || linkTaken())
        return;
    run([this](Sequence &s) {
        // Everything from the previous run is dropped before the new one starts. A leftover
        // stopAsked_ would end the search before its first capture, and leftover ids would shift
        // captureIds_ against the tuner's capture indices.
        stopAsked_ = false;
        captureIds_.clear();
        auto_.reset();
        result_.reset();
        outcome_->clear();
        setRunning(true);
        ctx_.status.setText(Texts::StatusBusy);
        // Paired with setLinkIdle(true) below. Nothing in between returns early, and an exit added
        // there would have to restore it.
        ctx_.access.setLinkIdle(false);

        TuneSettings settings;
        settings.overshootLimit = limit_->value();
        settings.budget = budget_->value();
        settings.amps = inputs_.amps;
        settings.periodMs = inputs_.recording.samplePeriodMs;
        settings.preTrigger = inputs_.recording.preTrigger;

        LinkTuneTarget target(ctx_.link, inputs_.amps, this);
        target.stop = [this] { return stopAsked_; };
        target.onLinkFailure = [this] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); };
        // Called once per capture, after the tuner has ranked it. `best` is an index into the
        // run's captures, or negative while none qualifies.
        target.onCaptured = [this](const TuneCapture &c, int best) {
            CaptureData data;
            data.samples = c.samples;
            data.kp = c.gains.kp;
            data.ki = c.gains.ki;
            // Rounds the test current to a multiple of 1/1024 A. For example, 0.3 A gives 307.2,
            // which rounds to 307 and is recorded as 0.2998046875 A.
            data.iTest = Numbers::roundHalfEven(inputs_.amps * 1024) / 1024;
            data.time = QDateTime::currentDateTime();
            data.driveModel = ctx_.tuning.driveModel;
            data.firmware = ctx_.tuning.driveFirmware;
            // The id is appended before `best` is looked up, because the new capture may itself be
            // the best: after the third capture `best` can be 2, which is valid only once the list
            // holds three ids.
            captureIds_ << session_.addCapture(data, inputs_.recording);
            if (best >= 0 && best < captureIds_.size())
                session_.setBestId(captureIds_.at(best));
            showProgress(c, best);
        };
        TuneResult result = s.wait([&] { return GuidedTuner::run(target, inputs_.start, settings); });
        // The comparison needs a best capture to write back afterwards, hence the Tuned condition,
        // and it is pointless on a link that has already failed. runAuto() may change `result`, so
        // it runs before the result is stored and reported.
        if (result.outcome == TuneOutcome::Tuned && withAuto_->isChecked() && !target.linkFailed())
            s.wait([&] { runAuto(result); });
        // Stored before setRunning(false) and fillResult(), which both read it.
        result_ = result;
        ctx_.status.setText(Texts::StatusWriteOver);
        ctx_.access.setLinkIdle(true);
        setRunning(false);
        fillResult();
        outcome_->setText(result.message());
        // Announces what the drive holds, most certain case first. If runAuto() failed,
        // bestWritten is false and nothing was restored, so the last branch reports the gains as
        // unknown. A refused run has no captures and emits nothing, since no gains were sent.
        s.wait([&] {
            if (result.outcome == TuneOutcome::Tuned && result.bestCapture() && result.bestWritten)
                emit gainsWritten(result.bestCapture()->gains.kp, result.bestCapture()->gains.ki);
            else if (result.restored)
                emit gainsWritten(result.start.kp, result.start.ki);
            else if (!result.captures.isEmpty() || auto_)
                emit gainsUnknown();
        });
        // A safety stop is said in a box as well; Stop pressed is the engineer's own.
        if (result.safetyStop() && result.outcome != TuneOutcome::Stopped)
            s.wait([&] { ctx_.prompter.show(result.message(), Title); });
        else if (result.outcome == TuneOutcome::NoneInLimit || result.outcome == TuneOutcome::Refused)
            s.wait([&] { ctx_.prompter.show(result.message(), Title); });
    });
}

// Expects a Tuned result, because the best capture is dereferenced at the end; start() checks this
// before calling.
void GuidedTuneDialog::runAuto(TuneResult &result)
{
    // The drive's own tuning, measured the same way, then the best gains
    // back in the drive.
    const auto failed = [&] {
        ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle);
        // Makes start() emit gainsUnknown instead of gainsWritten, as the drive may be left with
        // gains other than the best ones. The outcome itself stays Tuned.
        result.bestWritten = false;
    };
    // This target gets no callbacks: failures are reported by failed(), and the capture is filed
    // by hand below.
    LinkTuneTarget target(ctx_.link, inputs_.amps, this);
    const LinkTuneTarget::DriveAuto run = target.runDriveAuto();
    if (!run.ok())
        return failed();
    const TuneGains gains = run.gains;
    const TuneTarget::Shot &shot = run.shot;
    CaptureData data;
    data.samples = shot.samples;
    data.kp = gains.kp;
    data.ki = gains.ki;
    data.iTest = Numbers::roundHalfEven(inputs_.amps * 1024) / 1024;
    data.time = QDateTime::currentDateTime();
    data.driveModel = ctx_.tuning.driveModel;
    data.firmware = ctx_.tuning.driveFirmware;
    // The id is deliberately not added to captureIds_, which must stay parallel to the search's
    // own captures.
    session_.addCapture(data, inputs_.recording);
    // The same options as the search uses, so that the figures in the three table rows are
    // comparable.
    const StepOptions options{inputs_.amps, inputs_.recording.samplePeriodMs, inputs_.recording.preTrigger,
                              std::nullopt};
    // Set before the write below, so the table shows the drive's own figures even when writing the
    // best gains back fails.
    auto_ = AutoRun{gains, StepMetrics::compute(
                               std::span<const double>(shot.samples.data(), size_t(shot.samples.size())), options)};
    if (!target.writeGains(result.bestCapture()->gains))
        return failed();
}

void GuidedTuneDialog::showProgress(const TuneCapture &c, int best)
{
    QString text = tr("Capture %1 of %2: Kp %3, Ki %4, overshoot %5, settling %6.")
                       .arg(c.number)
                       .arg(budget_->value())
                       .arg(c.gains.kp)
                       .arg(c.gains.ki)
                       .arg(overshoot(c.metrics), duration(c.metrics.settling2));
    // `best` counts from 0 and capture numbers from 1, while history ids belong to the whole
    // session. With ids 7, 8, 9 and `best` 2 the text reads "capture 3 (history #9)".
    if (best >= 0 && best < captureIds_.size())
        text += tr(" Best so far: capture %1 (history #%2).").arg(best + 1).arg(captureIds_.at(best));
    else
        text += tr(" Best so far: none within the limit.");
    progress_->setText(text);
    // The run is partly drawn while it goes on: take the new text to screen.
    progress_->repaint();
}

void GuidedTuneDialog::fillResult()
{
    // Fills one row, with dashes when either pointer is null. The pointers lead into result_ and
    // auto_, so they are used only within this call.
    const auto put = [this](int row, const TuneGains *g, const StepMetrics *m) {
        const QStringList cells = g && m ? QStringList{QString::number(g->kp), QString::number(g->ki),
                                                       duration(m->riseTime), overshoot(*m), duration(m->settling2)}
                                         : QStringList{QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"),
                                                       QStringLiteral("—"), QStringLiteral("—")};
        for (int col = 0; col < ColumnCount; ++col) {
            auto *item = new QTableWidgetItem(cells.at(col));
            item->setTextAlignment(Qt::AlignCenter);
            // The table takes ownership of the item and deletes the one it replaces, so refilling
            // does not leak.
            table_->setItem(row, col, item);
        }
    };
    // The search measures the starting gains first, so the first capture is the start row.
    const TuneCapture *start = result_ && !result_->captures.isEmpty() ? &result_->captures.first() : nullptr;
    put(StartRow, start ? &start->gains : nullptr, start ? &start->metrics : nullptr);
    const TuneCapture *best = result_ ? result_->bestCapture() : nullptr;
    put(BestRow, best ? &best->gains : nullptr, best ? &best->metrics : nullptr);
    put(AutoRow, auto_ ? &auto_->gains : nullptr, auto_ ? &auto_->metrics : nullptr);
}

// Sends nothing to the drive, which is why there is no check for a busy link here, unlike in
// revert().
void GuidedTuneDialog::keep()
{
    // The run left the best gains in the drive's RAM.
    keep_->setEnabled(false);
    revert_->setEnabled(false);
    outcome_->setText(tr("Kept: the drive holds Kp %1, Ki %2 in RAM. Store them in Parameters to keep them "
                         "after a power cycle.")
                          .arg(result_->bestCapture()->gains.kp)
                          .arg(result_->bestCapture()->gains.ki));
    closeWindow();
}

void GuidedTuneDialog::revert()
{
    // The run's own starting gains are what gets written, so without a result there is nothing to
    // go back to.
    if (busy() || linkTaken() || !result_)
        return;
    run([this](Sequence &s) {
        ctx_.status.setText(Texts::StatusBusy);
        ctx_.access.setLinkIdle(false);
        LinkTuneTarget target(ctx_.link, inputs_.amps, this);
        target.onLinkFailure = [this] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); };
        const bool ok = s.wait([&] { return target.writeGains(result_->start); });
        // Released before the outcome is examined, so the failure path gives the link back as
        // well.
        ctx_.access.setLinkIdle(true);
        // Keep and Revert stay enabled after a failed write, so the user can try again.
        if (!ok) {
            outcome_->setText(tr("The starting gains could not be written back: check the drive."));
            emit gainsUnknown();
            return;
        }
        ctx_.status.setText(Texts::StatusWriteOver);
        keep_->setEnabled(false);
        revert_->setEnabled(false);
        outcome_->setText(tr("Reverted: the drive holds the starting gains Kp %1, Ki %2 again.")
                              .arg(result_->start.kp)
                              .arg(result_->start.ki));
        emit gainsWritten(result_->start.kp, result_->start.ki);
    });
}

ChildWindow::CloseAnswer GuidedTuneDialog::closeRequested()
{
    // Closing during a run stops it first (the starting gains go back).
    if (running_)
        stopAsked_ = true;
    return ChildWindow::closeRequested();
}
