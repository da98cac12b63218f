#pragma once

#include "config/ConfigFrame.h"

class QCheckBox;
class QLabel;
class QPushButton;

// The InternalPulser frame: test moves on the drive's internal pulser.
// Start writes the move's settings and then runs it; Stop ends it; the
// speed slider is written where its move ends. Start and Stop share one
// place and only the one that applies shows.
class PulserFrame final : public ConfigFrame
{
    Q_OBJECT
public:
    PulserFrame(ConfigDrive &drive, QWidget *window);

    // True while Stop shows: the pulser was started from here.
    bool running() const;
    void showRunning(bool running);
    void focusStart();

private:
    void buildSpeedRow(class QVBoxLayout *v);
    void buildMoveRows(class QVBoxLayout *v);
    void writeSpeed();
    void start();
    void stop();

    QSlider *speed_ = nullptr;
    QLabel *speedShown_ = nullptr;
    QCheckBox *bidirectional_ = nullptr;
    QCheckBox *positive_ = nullptr;
    QLineEdit *interval_ = nullptr;
    QLineEdit *repeats_ = nullptr;
    QLineEdit *distance_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *stop_ = nullptr;
};
