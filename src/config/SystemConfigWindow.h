#pragma once

#include "link/Exchange.h"
#include "shell/TaskWindows.h"

#include <QHash>
#include <QList>
#include <array>
#include <functional>

struct AppContext;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;

// The SystemConfig window: the motor and drive settings, the pulse smoother,
// the compensation of the first resonance area, and test moves on the drive's
// internal pulser. Every value is exchanged with the drive as it is committed.
//
// One exchange at a time: a handler that talks to the drive holds the link
// for its whole run. A slider move, a commit, an option click or a filter
// switch that arrives while one of the window's exchanges waits is deferred
// and runs once that handler has ended (a later request of the same control
// replaces a waiting one, so a slider writes its latest position). A close
// asked for from outside during such a wait is refused while a multi-step
// sequence runs and deferred otherwise. The window is never deleted while one
// of its handlers is on the stack.
class SystemConfigWindow : public TaskWindow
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
    // Register 255 as read at load; the option buttons change one bit of it
    // at a time and write it whole, so the other bits stay as read.
    float PulseInputMode = 0;

    // Reports a lost connection and asks the window to close.
    void ComFailClose();

protected:
    // Asked from outside while an exchange waits, a close is refused while
    // CommOver is false (a multi-step sequence runs) and put off otherwise.
    CloseAnswer closeRequested() override;
    // Asks about a running pulser first; the window stays while CommOver is false.
    bool closing() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Settle { No, Yes };
    enum class OnFail { SetCommOver, KeepCommOver };

    void buildForm();
    QWidget *buildStepperFrame();
    QWidget *buildSmootherFrame();
    QWidget *buildResonanceFrame();
    QWidget *buildPulserFrame();
    void setTabOrderChain();

    // One exchange repeated until good or `attempts` are used up (a slider's
    // value is taken anew for each attempt). After the last failure the lost
    // connection has been reported and false is returned: the caller stops.
    bool exchange(const Exchange::Request &request, int attempts, Settle settle, OnFail onFail);
    bool writeReg(quint16 reg, float value, Settle settle = Settle::Yes, OnFail onFail = OnFail::SetCommOver);
    bool readReg(quint16 reg, quint16 &value);
    bool sliderWrite(QSlider *slider, quint16 reg);

    // The settings of the StepperConfig frame.
    void commitSetting(int rule);
    void showSetting(int rule, quint16 value);
    // The selected button of the group when `button` is not the selected one.
    QRadioButton *selectedSibling(QRadioButton *button) const;
    void optionFocused(QRadioButton *button);
    void writeOption(QRadioButton *button);
    void showInputMode(quint16 mode);

    // Pulse smoother.
    void setFilterFromDrive(quint16 value);
    void filterSwitch(OnFail onFail = OnFail::SetCommOver);
    void setTimeBoxEnabled(bool on);
    void timeTextChanged();
    void commitTime();
    static QString timeText(quint16 micros);

    // Resonance compensation.
    void resonanceMoved(int row);
    void resonanceWrite(int row);
    void commitResonance(int row);
    void showResonance(int row, quint16 value);
    void setSliderQuietly(QSlider *slider, int position);

    // Internal pulser.
    void speedWrite();
    void startPulser();
    void stopPulser();
    bool pulserShowing() const;
    void showRunning(bool running);

    bool closeHandling();

    AppContext &ctx_;

    // Controls named as the drive's tool names them (objectName Text1_9 for Text1(9)).
    std::array<QLineEdit *, 10> Text1{};
    std::array<QRadioButton *, 6> Option1{};
    QCheckBox *Check2 = nullptr;
    QLineEdit *Text3 = nullptr;
    std::array<QLineEdit *, 4> Text2{};
    std::array<QSlider *, 2> Slider1{};
    QSlider *Slider4 = nullptr;
    QLabel *Label2 = nullptr;
    std::array<QCheckBox *, 2> Check1{};
    std::array<QLineEdit *, 7> Text4{};
    std::array<QPushButton *, 2> Command4{};

    // What Enter and the loss of focus commit, per box.
    QHash<const QObject *, std::function<void()>> commits_;
    // The resonance values the drive holds, as last read or written.
    std::array<int, 2> driveResonance_{};
    bool modeKnown_ = false; // register 255 has been read

    bool comFailClosing_ = false;
    bool lossReported_ = false; // this handler has told the user of a lost link
    float lastSent_ = 0;        // the value of the last good write
    quint16 lastRead_ = 0;      // the value of the last good read
    QString timeShown_;         // the filtering time as last read or written
};
