#pragma once

#include "shell/TuningState.h"
#include "tuning/CaptureHistory.h"
#include "tuning/GuidedTuner.h"
#include "tuning/SamplePeriodSetting.h"

#include <QObject>
#include <QSet>
#include <QSettings>
#include <memory>

struct AppContext;

// What the tuning area keeps for the whole session, beyond any Current
// Tuning window: the last captures, which of them the analysis shows, and
// the settings the engineer gave (the sample period and the number of
// captures kept), which also outlast the session. A model only: the windows
// that show it follow its signals, and none is held here.
class TuningSession : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *HistorySizeKey = "tuning/historySize";

    // Reads and writes `settings`.
    explicit TuningSession(std::unique_ptr<QSettings> settings, QObject *parent = nullptr);
    ~TuningSession() override;

    // The session of the program's context, made with the program's own
    // settings the first time it is asked for.
    static TuningSession &of(AppContext &ctx);

    CaptureHistory &history() { return history_; }
    const CaptureHistory &history() const { return history_; }

    // Adds a capture taken on the drive that states `drive` of its
    // recording. Its sample period is the drive's when it states one, else
    // the period setting, else none. The new capture is shown.
    int addCapture(CaptureData data, const StepRecording &drive);
    // Adds a capture of an earlier session, as it was kept: its period
    // stays its own. Not a new capture (no captureAdded).
    int addEarlier(const CaptureData &data);
    // Gives capture `id` a note (kept with it); false for an id not held.
    bool setNote(int id, const QString &note);

    // The period the engineer gave for drives that do not state their own.
    std::optional<double> periodSetting() const { return period_.get(); }
    // Stores it (nothing: unset) and gives it to every held capture whose
    // drive did not state its own. A period that is not a positive finite
    // number is refused (false).
    bool setPeriodSetting(std::optional<double> periodMs);
    // True when the drive stated the period of capture `id` itself.
    bool periodStated(int id) const { return stated_.contains(id); }

    // How many captures are kept; stored in the settings.
    int capacity() const { return history_.capacity(); }
    void setCapacity(int n);

    bool isShown(int id) const;
    void setShown(int id, bool shown);
    // The held captures that are shown, oldest first.
    QList<Capture> shownCaptures() const;

    // The best capture of a guided tuning, marked in the analysis; 0: none.
    int bestId() const { return bestId_; }
    void setBestId(int id);
    // The best capture of the session: the guided tuning's best while it is
    // held, else the capture with the shortest 2 % settling (the smaller
    // overshoot between equals) among those that settle with no more
    // overshoot than the guided tuning's default limit; 0: none.
    int sessionBestId() const;

    // The gains the drive holds, as last read or written by the tuning
    // windows; nothing before the first read, and nothing once they are
    // not known.
    std::optional<TuneGains> driveGains() const { return driveGains_; }
    // The gains the drive held when they were first read this session.
    std::optional<TuneGains> openingGains() const { return openingGains_; }
    // Told by the windows after every read or write of both gains.
    void noteDriveGains(const TuneGains &gains);
    // Told when a write of the gains failed, or the drive chose new ones
    // that could not be read: the drive may hold the old gains, the new ones
    // or one of each, until they are read again.
    void noteDriveGainsUnknown();
    bool driveGainsUnknown() const { return gainsUnknown_; }

signals:
    // Emitted as the session ends, before any of it is gone: the windows
    // that show it close.
    void ending();
    void shownChanged();
    void captureAdded(int id);
    void bestChanged();
    void noteChanged(int id);
    void driveGainsChanged();

private:
    void forget(const QModelIndex &parent, int first, int last);

    std::unique_ptr<QSettings> settings_;
    SamplePeriodSetting period_;
    CaptureHistory history_;
    QSet<int> hidden_;
    QSet<int> stated_;
    int bestId_ = 0;
    std::optional<TuneGains> driveGains_;
    std::optional<TuneGains> openingGains_;
    bool gainsUnknown_ = false;
};
