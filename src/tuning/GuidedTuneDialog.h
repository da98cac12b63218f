#pragma once

#include "shell/ChildWindow.h"
#include "shell/TuningState.h"
#include "tuning/GuidedTuner.h"

#include <optional>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TuningSession;
struct AppContext;

// Guided tuning: finds the current-loop gains with the shortest settling
// within an overshoot limit by step tests on the drive (GuidedTuner), from
// the gains the drive holds and the test current of Current Tuning's I-test
// box. Every capture goes into the session's history as an ordinary one; the
// best is marked there. Stop, and every safety stop, writes the starting
// gains back; at the end Keep leaves the best gains in the drive's RAM and
// Revert writes the starting ones back. Nothing is stored to EEPROM.
//
// The run is one sequence that holds the link, on the one UI thread: its
// waits handle events, so Stop is taken between two exchanges.
class GuidedTuneDialog : public ChildWindow
{
    Q_OBJECT
public:
    static const QString Title;
    static const QString NoTestCurrent; // refused: the I-test box holds 0

    struct Inputs {
        TuneGains start; // what the drive holds
        double amps = 0; // the test current
        StepRecording recording;
    };
    GuidedTuneDialog(AppContext &ctx, TuningSession &session, const Inputs &inputs, QWidget *parent = nullptr);

    // Runs the search (the TuneStart button); returns when it has ended.
    void start();
    // The last run's result; empty before the first.
    const std::optional<TuneResult> &result() const { return result_; }
    bool running() const { return running_; }

signals:
    // The drive now holds these gains (after a run, Keep or Revert).
    void gainsWritten(int kp, int ki);
    // A run or a revert ended without knowing what the drive holds (a write
    // failed, or the drive's own tuning ran and its best was not written back).
    void gainsUnknown();

protected:
    CloseAnswer closeRequested() override;

private:
    void runAuto(TuneResult &result);
    void keep();
    void revert();
    void showProgress(const TuneCapture &capture, int best);
    void fillResult();
    void setRunning(bool on);

    AppContext &ctx_;
    TuningSession &session_;
    Inputs inputs_;
    QDoubleSpinBox *limit_ = nullptr;
    QSpinBox *budget_ = nullptr;
    QCheckBox *withAuto_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
    QPushButton *keep_ = nullptr;
    QPushButton *revert_ = nullptr;
    QLabel *progress_ = nullptr;
    QLabel *outcome_ = nullptr;
    QTableWidget *table_ = nullptr;
    bool running_ = false;
    bool stopAsked_ = false;
    std::optional<TuneResult> result_;
    QList<int> captureIds_; // the history ids of the run's captures, in order
    struct AutoRun {
        TuneGains gains;
        StepMetrics metrics;
    };
    std::optional<AutoRun> auto_;
};
