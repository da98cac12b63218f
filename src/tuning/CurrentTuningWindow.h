#pragma once

#include "link/Exchange.h"
#include "shell/TaskWindows.h"

#include <QPointer>
#include <QVector>

class QLineEdit;
class QPushButton;
class QTimer;
class StepPlot;
struct TuningState;
class TuningSession;
struct AppContext;

// Current Tuning: the current-loop gains Kp and Ki, the step test with its
// zoomable plot, and the drive's automatic tuning.
//
// Every exchange with the drive runs as one sequence that holds the link
// (load, a key in a box, Start, Auto, close). While a sequence runs, or
// while anyone else holds the link, keys in the boxes and clicks on Start
// and Auto are ignored, the plot ignores the mouse, and a close request is
// put off until the sequence has ended and the link is free: the close
// writes to the drive (the step test ends with the window).
class CurrentTuningWindow : public TaskWindow
{
    Q_OBJECT
public:
    // `session` holds the captures of the whole session (created in main()).
    CurrentTuningWindow(AppContext &ctx, TuningSession &session, QWidget *parent = nullptr);
    // With the session of the program's context.
    explicit CurrentTuningWindow(AppContext &ctx, QWidget *parent = nullptr);

    TaskKind kind() const override { return TaskKind::CurrentTuning; }
    void load() override;

    // Writes both gains as Enter in their boxes writes them (the boxes show
    // them, a link that fails says so and closes the window), in one
    // sequence. A gain outside its setting range is refused with a message
    // and nothing is sent. False when nothing or not all was written, also
    // while the window or the link is busy.
    bool writeGains(double kp, double ki);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool closing() override;

private:
    enum class Then { Stay, Close };
    enum class Settle { No, Yes };

    // True while a sequence of this window runs or the link is taken elsewhere.
    bool engaged() const { return busy() || linkTaken(); }

    void startCapture();
    // A test current above the step test's limit is asked about before Start
    // sends anything: true when the box's value may go ahead (as it is, or
    // held to the limit after a yes).
    bool testCurrentConfirmed();
    // Adds a good capture to the session's history.
    void recordCapture(const QVector<float> &samples);
    void autoTune();
    // Enter's commit of gain box `index` (0 Kp, 1 Ki) with `value`: held to
    // the box's bounds, shown, written. Stay when written; else the
    // failure has been reported, and Close or Stay (the window is gone).
    Then commitGain(Sequence &s, int index, float value, bool *written);
    // Tells the session what the drive holds now.
    void noteGains();
    // Opens guided tuning from the gains the drive holds and the I-test box.
    void openGuidedTuning();
    // The box handler: runs for every character key; returns the key code
    // to pass on, 0 to discard it (also when the window went meanwhile).
    int keyPress(int index, int code);

    // Runs body(sequence) (which returns Then) as one sequence; does
    // nothing while busy. False when the window went during it.
    template <typename Body> bool runSequence(Body body);
    // One request, its wait and its reply, repeated until it succeeds or 12
    // attempts have failed; a good one may settle for another ReplyWait.
    Exchange::Result exchange(const Exchange::Request &request, Exchange::Wait wait, Settle settle);
    void showComErr();
    // The kept value behind a box: KpValue, KiValue or ITest.
    float &kept(int index);
    void showValue(int index, float value);
    float boxNumber(int index) const;

    AppContext &ctx_;
    TuningState &state_;
    TuningSession &session_;
    QLineEdit *boxes_[3] = {};
    QPushButton *start_ = nullptr;
    QPushButton *autoTune_ = nullptr;
    QPushButton *guided_ = nullptr;
    QPointer<QWidget> guidedDialog_;
    StepPlot *plot_ = nullptr;
    QTimer *redrawTimer_ = nullptr;
};
