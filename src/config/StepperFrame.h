#pragma once

#include "config/ConfigFrame.h"

#include <array>

class QRadioButton;

// The StepperConfig frame: the five setting boxes (peak current, microstep,
// electronic damping, idle current and time), each written when committed
// (and read back where the drive may adjust it), and the pulse-input option
// pairs, each of which changes one bit of register 255.
class StepperFrame final : public ConfigFrame
{
    Q_OBJECT
public:
    StepperFrame(ConfigDrive &drive, QWidget *window);

    // Shows setting `rule` (an index into ConfigTables::Settings) as read from the drive.
    void showSetting(int rule, quint16 value);
    // Takes register 255 as read from the drive and shows its bits.
    void setInputMode(quint16 mode);
    // Register 255 as last read or written.
    float inputMode() const { return PulseInputMode; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildOptions(class QGridLayout *grid);
    void commitSetting(int rule);
    void showInputMode(quint16 mode);
    // The selected button of the pair when `button` is not the selected one.
    QRadioButton *selectedSibling(QRadioButton *button) const;
    void optionFocused(QRadioButton *button);
    void writeOption(QRadioButton *button);

    std::array<QLineEdit *, 5> settingBoxes_{}; // in the order of ConfigTables::Settings
    // Rising/Falling, PUL/DIR and CW/CCW, Low/High: the pair of button e is e / 2.
    std::array<QRadioButton *, 6> optionButtons_{};
    // The option buttons change one bit at a time and write the register
    // whole, so the other bits stay as read.
    float PulseInputMode = 0;
    bool modeKnown_ = false; // register 255 has been read
};
