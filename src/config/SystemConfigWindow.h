#pragma once

#include "config/ConfigFrame.h"
#include "link/Exchange.h"
#include "shell/TaskWindows.h"

struct AppContext;
class PulserFrame;
class ResonanceFrame;
class SmootherFrame;
class StepperFrame;

// The SystemConfig window: the motor and drive settings, the pulse smoother,
// the compensation of the first resonance area, and test moves on the drive's
// internal pulser, each a frame that owns its controls. Every value is
// exchanged with the drive as it is committed.
//
// One exchange at a time: the frames post their drive work to the window's
// queue, and each piece runs as a sequence that holds the link. Work that
// arrives while one runs (a slider move, a commit, an option click or a
// filter switch, handled inside its waits) waits, and a later request of the
// same control replaces a waiting one, so a slider writes its latest
// position. A close asked for from outside during such a wait is refused
// while a multi-step sequence runs and put off otherwise.
class SystemConfigWindow : public TaskWindow, private ConfigDrive
{
    Q_OBJECT
public:
    explicit SystemConfigWindow(AppContext &ctx, QWidget *parent = nullptr);
    ~SystemConfigWindow() override;

    TaskKind kind() const override { return TaskKind::SystemConfig; }
    void load() override;

    // True while none of the window's multi-step sequences (load, option
    // write, pulser start and stop) runs; a close is refused while it is false.
    bool CommOver = true;
    // Register 255 as last read or written (see StepperFrame).
    float pulseInputMode() const;

    // Reports a lost connection and asks the window to close; false when
    // the window went meanwhile.
    bool ComFailClose();

protected:
    // Asked from outside while an exchange waits, a close is refused while
    // CommOver is false (a multi-step sequence runs) and put off otherwise.
    CloseAnswer closeRequested() override;
    // Asks about a running pulser first; the window stays while CommOver is false.
    bool closing() override;

private:
    void buildForm();
    void setTabOrderChain();
    void readAll();

    // ConfigDrive, for the frames.
    void post(const void *key, std::function<void()> work) override;
    bool writeReg(quint16 reg, float value, Settle settle = Settle::Yes, OnFail onFail = OnFail::SetCommOver) override;
    bool readReg(quint16 reg, quint16 &value) override;
    std::optional<float> sliderWrite(QSlider *slider, quint16 reg) override;
    void sequenceStarts() override;
    void sequenceDone() override;
    Prompter &prompter() override;
    bool prompt(const QString &text, const QString &title) override;
    RegisterAccess &access() override;

    // One exchange repeated until good or `attempts` are used up. After the
    // last failure the lost connection has been reported and nothing is
    // returned: the caller stops.
    std::optional<Exchange::Result> exchange(const Exchange::Request &request, int attempts, Settle settle,
                                             OnFail onFail);

    AppContext &ctx_;
    StepperFrame *stepper_ = nullptr;
    SmootherFrame *smoother_ = nullptr;
    ResonanceFrame *resonance_ = nullptr;
    PulserFrame *pulser_ = nullptr;

    bool comFailClosing_ = false;
    bool lossReported_ = false; // this handler has told the user of a lost link
};
