/*
 * Keeps a capture history together with what the history does not hold itself: which ids are
 * hidden, which carry a fixed sample period, the drive's gains and the marked best capture. A
 * capture gets its period before it enters the history, and the id handed back is the key for the
 * two id sets. A later change of the period setting walks the history and skips the fixed ones.
 * When rows leave the history, its model signals prune both sets.
 */
#include "tuning/TuningSession.h"

#include "shell/AppContext.h"

// period_ is built from *settings_, so settings_ must stay declared before it in the class.
TuningSession::TuningSession(std::unique_ptr<QSettings> settings, QObject *parent)
    : QObject(parent), settings_(std::move(settings)), period_(*settings_)
{
    history_.setCapacity(settings_->value(QLatin1String(HistorySizeKey), CaptureHistory::MinCapacity).toInt());
    // The signal comes before the removal, while forget() can still read the ids from the rows.
    connect(&history_, &QAbstractItemModel::rowsAboutToBeRemoved, this, &TuningSession::forget);
    connect(&history_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        hidden_.clear();
        stated_.clear();
    });
}

TuningSession::~TuningSession()
{
    emit ending();
}

TuningSession &TuningSession::of(AppContext &ctx)
{
    std::shared_ptr<QObject> &held = ctx.tuning.session;
    // The cast gives null for an empty holder as well as for an object of another type; both are
    // replaced by a new session.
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
    // The id exists only after add(). It is marked before captureAdded goes out, so listeners
    // already get the right answer from periodStated().
    if (stated)
        stated_.insert(id);
    emit captureAdded(id);
    return id;
}

int TuningSession::addEarlier(const CaptureData &data)
{
    const int id = history_.add(data);
    // Marked even when the data has no period, which keeps setPeriodSetting() from filling one in.
    stated_.insert(id);
    return id;
}

bool TuningSession::setNote(int id, const QString &note)
{
    const Capture *c = history_.find(id);
    if (!c)
        return false;
    if (c->note == note)
        return true;
    history_.setNote(id, note);
    emit noteChanged(id);
    return true;
}

int TuningSession::sessionBestId() const
{
    // bestId_ may name a capture that has since been dropped; the search below then takes over.
    if (history_.find(bestId_))
        return bestId_;
    const Capture *best = nullptr;
    const auto settling = [](const Capture &c) { return c.metrics.settling2.samples.value; };
    const double limit = TuneSettings{}.overshootLimit;
    // Settling is compared in samples, so captures without a known period compete too. With 40
    // samples and 3 % against 40 samples and 2 %, the second wins; a full tie keeps the one met
    // first.
    for (const Capture &c : history_.captures()) {
        if (!settling(c) || c.metrics.clip || !c.metrics.problem.isEmpty() ||
            c.metrics.overshoot.value.value_or(0) > limit)
            continue;
        const double overshoot = c.metrics.overshoot.value.value_or(0);
        if (!best || *settling(c) < *settling(*best) ||
            (*settling(c) == *settling(*best) && overshoot < best->metrics.overshoot.value.value_or(0)))
            best = &c;
    }
    return best ? best->id : 0;
}

void TuningSession::noteDriveGains(const TuneGains &gains)
{
    if (!openingGains_)
        openingGains_ = gains;
    // After noteDriveGainsUnknown() even unchanged gains pass this test and are announced again.
    if (driveGains_ == gains && !gainsUnknown_)
        return;
    driveGains_ = gains;
    gainsUnknown_ = false;
    emit driveGainsChanged();
}

void TuningSession::noteDriveGainsUnknown()
{
    // Before the first read there is nothing to take back.
    if (!openingGains_ || gainsUnknown_)
        return;
    driveGains_.reset();
    gainsUnknown_ = true;
    emit driveGainsChanged();
}

bool TuningSession::setPeriodSetting(std::optional<double> periodMs)
{
    if (!period_.set(periodMs))
        return false;
    settings_->sync();
    // Read back from the setting, so captures get the value it now holds.
    const std::optional<double> now = period_.get();
    for (const Capture &c : history_.captures())
        if (!stated_.contains(c.id))
            history_.setPeriodMs(c.id, now);
    return true;
}

void TuningSession::setCapacity(int n)
{
    history_.setCapacity(n);
    // Stores the capacity the history reports, which need not be n.
    settings_->setValue(QLatin1String(HistorySizeKey), history_.capacity());
    settings_->sync();
}

bool TuningSession::isShown(int id) const
{
    // Only hidden ids are recorded, so a new capture counts as shown without an entry.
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

void TuningSession::forget(const QModelIndex &, int first, int last)
{
    // last is inclusive: first = last = 0 forgets one row.
    for (int row = first; row <= last; ++row) {
        const int id = history_.captures().at(row).id;
        hidden_.remove(id);
        stated_.remove(id);
    }
}
