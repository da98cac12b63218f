#pragma once

#include "config/ConfigFrame.h"

class QCheckBox;

// The Pulse Smoother frame: the filter switch (register 80, bit 0) and the
// filtering time (register 81, in µs; the box shows ms, 0 to 6.4).
class SmootherFrame final : public ConfigFrame
{
    Q_OBJECT
public:
    SmootherFrame(ConfigDrive &drive, QWidget *window);

    // The switch as read from the drive, written back at once (part of the
    // load: a failed write leaves CommOver to the load).
    void setFilterFromDrive(quint16 value);
    // The filtering time as read from the drive.
    void showTime(quint16 micros);

private:
    void filterSwitch(ConfigDrive::OnFail onFail = ConfigDrive::OnFail::SetCommOver);
    void setTimeBoxEnabled(bool on);
    void timeTextChanged();
    void commitTime();
    static QString timeText(quint16 micros);

    QCheckBox *filterEnable_ = nullptr;
    QLineEdit *filterTime_ = nullptr;
    QString timeShown_; // the filtering time as last read or written
};
