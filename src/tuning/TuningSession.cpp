#include "tuning/TuningSession.h"

#include "shell/AppContext.h"
#include "tuning/StepAnalysisWindow.h"

TuningSession::TuningSession(std::unique_ptr<QSettings> settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), period_(*settings_)
{
    history_.setCapacity(settings_->value(QLatin1String(HistorySizeKey), CaptureHistory::MinCapacity).toInt());
    connect(&history_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TuningSession::forget);
    connect(&history_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        hidden_.clear();
        stated_.clear();
    });
}

TuningSession::~TuningSession()
{
    // A window outside any workspace (in tests) has no other owner.
    delete window_.data();
}

TuningSession &TuningSession::of(AppContext &ctx)
{
    std::shared_ptr<QObject> &held = ctx.tuning.session;
    if (!qobject_cast<TuningSession *>(held.get()))
        held = std::make_shared<TuningSession>(std::make_unique<QSettings>());
    return *static_cast<TuningSession *>(held.get());
}

int TuningSession::addCapture(CaptureData data, const StepRecording &drive)
{
    const bool stated = drive.samplePeriodMs.has_value();
    data.periodMs = stated ? drive.samplePeriodMs : periodSetting();
    if (drive.preTrigger)
        data.preTrigger = drive.preTrigger;
    const int id = history_.add(data);
    if (stated)
        stated_.insert(id);
    emit captureAdded(id);
    return id;
}

bool TuningSession::setPeriodSetting(std::optional<double> periodMs)
{
    if (!period_.set(periodMs))
        return false;
    settings_->sync();
    const std::optional<double> now = period_.get();
    for (const Capture &c : history_.captures())
        if (!stated_.contains(c.id))
            history_.setPeriodMs(c.id, now);
    return true;
}

void TuningSession::setCapacity(int n)
{
    history_.setCapacity(n);
    settings_->setValue(QLatin1String(HistorySizeKey), history_.capacity());
    settings_->sync();
}

bool TuningSession::isShown(int id) const
{
    return history_.find(id) && !hidden_.contains(id);
}

void TuningSession::setShown(int id, bool shown)
{
    if (!history_.find(id) || isShown(id) == shown)
        return;
    if (shown)
        hidden_.remove(id);
    else
        hidden_.insert(id);
    emit shownChanged();
}

QList<Capture> TuningSession::shownCaptures() const
{
    QList<Capture> out;
    for (const Capture &c : history_.captures())
        if (!hidden_.contains(c.id))
            out << c;
    return out;
}

void TuningSession::setBestId(int id)
{
    if (id == bestId_)
        return;
    bestId_ = id;
    emit bestChanged();
}

StepAnalysisWindow *TuningSession::analysisWindow() const
{
    return static_cast<StepAnalysisWindow *>(window_.data());
}

void TuningSession::setAnalysisWindow(StepAnalysisWindow *window)
{
    window_ = window;
}

void TuningSession::forget(const QModelIndex &, int first, int last)
{
    for (int row = first; row <= last; ++row) {
        const int id = history_.captures().at(row).id;
        hidden_.remove(id);
        stated_.remove(id);
    }
}
