#include "tuning/GuidedTuneDialog.h"

#include "link/Exchange.h"
#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/StatusText.h"
#include "link/Texts.h"
#include "shell/AppContext.h"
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
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

const QString GuidedTuneDialog::Title = QStringLiteral("Guided Tuning");
const QString GuidedTuneDialog::NoTestCurrent =
    QStringLiteral("Guided tuning needs a test current: enter one above 0 A in the I-test box.");

namespace
{
enum Row { StartRow, BestRow, AutoRow };
enum Column { KpColumn, KiColumn, RiseColumn, OvershootColumn, SettleColumn, ColumnCount };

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
} // namespace

GuidedTuneDialog::GuidedTuneDialog(AppContext &ctx, TuningSession &session, const Inputs &inputs, QWidget *parent)
    : ChildWindow(&ctx.link, parent), ctx_(ctx), session_(session), inputs_(inputs)
{
    setObjectName(QStringLiteral("GuidedTuneDialog"));
    setWindowTitle(Title);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose, false);

    limit_ = new QDoubleSpinBox(this);
    limit_->setObjectName(QStringLiteral("TuneOvershootLimit"));
    limit_->setRange(0, 25);
    limit_->setDecimals(1);
    limit_->setSingleStep(0.5);
    limit_->setSuffix(QStringLiteral(" %"));
    limit_->setValue(2.0);
    budget_ = new QSpinBox(this);
    budget_->setObjectName(QStringLiteral("TuneBudget"));
    budget_->setRange(3, 60);
    budget_->setValue(20);
    budget_->setSuffix(QStringLiteral(" captures"));
    withAuto_ = new QCheckBox(tr("Compare with the drive's own Auto afterwards"), this);
    withAuto_->setObjectName(QStringLiteral("TuneWithAuto"));
    auto *current = new QLabel(QStringLiteral("%1 A (the I-test box)").arg(Numbers::shortest(inputs.amps)), this);
    current->setObjectName(QStringLiteral("TuneTestCurrent"));
    auto *gains = new QLabel(QStringLiteral("Kp %1, Ki %2").arg(inputs.start.kp).arg(inputs.start.ki), this);
    gains->setObjectName(QStringLiteral("TuneStartGains"));

    auto *form = new QFormLayout;
    form->addRow(tr("Overshoot limit:"), limit_);
    form->addRow(tr("Capture budget:"), budget_);
    form->addRow(tr("Test current:"), current);
    form->addRow(tr("Starting gains:"), gains);
    form->addRow(QString(), withAuto_);

    start_ = new QPushButton(tr("Start tuning"), this);
    start_->setObjectName(QStringLiteral("TuneStart"));
    connect(start_, &QPushButton::clicked, this, &GuidedTuneDialog::start);
    stop_ = new QPushButton(tr("Stop"), this);
    stop_->setObjectName(QStringLiteral("TuneStop"));
    stop_->setToolTip(tr("Stops after the exchange under way and writes the starting gains back."));
    stop_->setEnabled(false);
    connect(stop_, &QPushButton::clicked, this, [this] { stopAsked_ = true; });

    progress_ = new QLabel(tr("Not started. Every capture is a step test with the test current."), this);
    progress_->setObjectName(QStringLiteral("TuneProgress"));
    progress_->setWordWrap(true);
    outcome_ = new QLabel(this);
    outcome_->setObjectName(QStringLiteral("TuneOutcome"));
    outcome_->setWordWrap(true);

    table_ = new QTableWidget(3, ColumnCount, this);
    table_->setObjectName(QStringLiteral("TuneResult"));
    table_->setHorizontalHeaderLabels({tr("Kp"), tr("Ki"), tr("Rise 10-90 %"), tr("Overshoot"), tr("Settling 2 %")});
    table_->setVerticalHeaderLabels({tr("Start"), tr("Best"), tr("Drive's Auto")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->setMinimumHeight(130);

    keep_ = new QPushButton(tr("Keep"), this);
    keep_->setObjectName(QStringLiteral("TuneKeep"));
    keep_->setToolTip(tr("Leaves the best gains in the drive's RAM. Store them in Parameters to keep them."));
    keep_->setEnabled(false);
    connect(keep_, &QPushButton::clicked, this, &GuidedTuneDialog::keep);
    revert_ = new QPushButton(tr("Revert"), this);
    revert_->setObjectName(QStringLiteral("TuneRevert"));
    revert_->setToolTip(tr("Writes the starting gains back."));
    revert_->setEnabled(false);
    connect(revert_, &QPushButton::clicked, this, &GuidedTuneDialog::revert);

    auto *runButtons = new QHBoxLayout;
    runButtons->addWidget(start_);
    runButtons->addWidget(stop_);
    auto *endButtons = new QHBoxLayout;
    endButtons->addStretch(1);
    endButtons->addWidget(keep_);
    endButtons->addWidget(revert_);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(runButtons);
    layout->addWidget(progress_);
    layout->addWidget(table_);
    layout->addWidget(outcome_);
    layout->addLayout(endButtons);
    resize(620, 480);
    fillResult();
}

void GuidedTuneDialog::setRunning(bool on)
{
    running_ = on;
    limit_->setEnabled(!on);
    budget_->setEnabled(!on);
    withAuto_->setEnabled(!on);
    start_->setEnabled(!on);
    stop_->setEnabled(on);
    const bool tuned = !on && result_ && result_->outcome == TuneOutcome::Tuned;
    keep_->setEnabled(tuned);
    revert_->setEnabled(tuned);
}

void GuidedTuneDialog::start()
{
    if (busy() || linkTaken())
        return;
    QPointer<GuidedTuneDialog> self(this);
    Sequence sequence(*this);
    stopAsked_ = false;
    captureIds_.clear();
    auto_.reset();
    result_.reset();
    outcome_->clear();
    setRunning(true);
    ctx_.status.setText(Texts::StatusBusy);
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
    target.onCaptured = [this](const TuneCapture &c, int best) {
        CaptureData data;
        data.samples = c.samples;
        data.kp = c.gains.kp;
        data.ki = c.gains.ki;
        data.iTest = Numbers::roundHalfEven(inputs_.amps * 1024) / 1024;
        data.time = QDateTime::currentDateTime();
        captureIds_ << session_.addCapture(data, inputs_.recording);
        if (best >= 0 && best < captureIds_.size())
            session_.setBestId(captureIds_.at(best));
        showProgress(c, best);
    };
    TuneResult result = GuidedTuner::run(target, inputs_.start, settings);
    if (!self)
        return;
    if (result.outcome == TuneOutcome::Tuned && withAuto_->isChecked() && !target.linkFailed())
        runAuto(result);
    if (!self)
        return;
    result_ = result;
    ctx_.status.setText(Texts::StatusWriteOver);
    ctx_.access.setLinkIdle(true);
    setRunning(false);
    fillResult();
    outcome_->setText(result.message());
    if (result.outcome == TuneOutcome::Tuned && result.bestCapture())
        emit gainsWritten(result.bestCapture()->gains.kp, result.bestCapture()->gains.ki);
    else if (result.restored)
        emit gainsWritten(result.start.kp, result.start.ki);
    if (!self)
        return;
    // A safety stop is said in a box as well; Stop pressed is the engineer's own.
    if (result.safetyStop() && result.outcome != TuneOutcome::Stopped)
        ctx_.prompter.show(result.message(), Title);
    else if (result.outcome == TuneOutcome::NoneInLimit || result.outcome == TuneOutcome::Refused)
        ctx_.prompter.show(result.message(), Title);
}

void GuidedTuneDialog::runAuto(TuneResult &result)
{
    // The drive's own tuning, measured the same way, then the best gains
    // back in the drive.
    const auto failed = [&] {
        ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle);
        result.bestWritten = false;
    };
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
    session_.addCapture(data, inputs_.recording);
    const StepOptions options{inputs_.amps, inputs_.recording.samplePeriodMs, inputs_.recording.preTrigger,
                              std::nullopt};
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
    const auto put = [this](int row, const TuneGains *g, const StepMetrics *m) {
        const QStringList cells = g && m ? QStringList{QString::number(g->kp), QString::number(g->ki),
                                                       duration(m->riseTime), overshoot(*m), duration(m->settling2)}
                                         : QStringList{QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("—"),
                                                       QStringLiteral("—"), QStringLiteral("—")};
        for (int col = 0; col < ColumnCount; ++col) {
            auto *item = new QTableWidgetItem(cells.at(col));
            item->setTextAlignment(Qt::AlignCenter);
            table_->setItem(row, col, item);
        }
    };
    const TuneCapture *start = result_ && !result_->captures.isEmpty() ? &result_->captures.first() : nullptr;
    put(StartRow, start ? &start->gains : nullptr, start ? &start->metrics : nullptr);
    const TuneCapture *best = result_ ? result_->bestCapture() : nullptr;
    put(BestRow, best ? &best->gains : nullptr, best ? &best->metrics : nullptr);
    put(AutoRow, auto_ ? &auto_->gains : nullptr, auto_ ? &auto_->metrics : nullptr);
}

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
    if (busy() || linkTaken() || !result_)
        return;
    QPointer<GuidedTuneDialog> self(this);
    Sequence sequence(*this);
    ctx_.status.setText(Texts::StatusBusy);
    ctx_.access.setLinkIdle(false);
    LinkTuneTarget target(ctx_.link, inputs_.amps, this);
    target.onLinkFailure = [this] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); };
    const bool ok = target.writeGains(result_->start);
    if (!self)
        return;
    ctx_.access.setLinkIdle(true);
    if (!ok) {
        outcome_->setText(tr("The starting gains could not be written back: check the drive."));
        return;
    }
    ctx_.status.setText(Texts::StatusWriteOver);
    keep_->setEnabled(false);
    revert_->setEnabled(false);
    outcome_->setText(tr("Reverted: the drive holds the starting gains Kp %1, Ki %2 again.")
                          .arg(result_->start.kp)
                          .arg(result_->start.ki));
    emit gainsWritten(result_->start.kp, result_->start.ki);
}

ChildWindow::CloseAnswer GuidedTuneDialog::closeRequested()
{
    // Closing during a run stops it first (the starting gains go back).
    if (running_)
        stopAsked_ = true;
    return ChildWindow::closeRequested();
}
