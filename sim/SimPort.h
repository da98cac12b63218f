#pragma once

#include "link/SerialPort.h"
#include "sim/SimLine.h"

#include <QList>
#include <QObject>
#include <QPair>

class Clock;
class SimDrive;

// An in-process serial port wired to a simulated drive, with the line's
// timing: each character takes its bit time on the wire, and the drive
// turns the line round before it answers. Time comes from the Clock seam,
// so tests on a manual clock run at once and still see the line's order.
class SimPort final : public SerialPort
{
public:
    SimPort(SimDrive &drive, Clock &clock);
    ~SimPort() override;
    SimPort(const SimPort &) = delete;
    SimPort &operator=(const SimPort &) = delete;

    bool open(const QString &device, const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return open_; }
    void discardOutput() override {}
    void discardInput() override;
    qint64 bytesWaiting() override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    QString errorText() const override { return error_; }

    // The next opens fail, as for a port that another program holds.
    void setOpenFails(bool fails) { openError_ = fails ? OpenError{OpenError::Kind::Busy, 0} : OpenError{}; }
    // The next opens fail for this reason (none: they succeed).
    void setOpenError(const OpenError &error) { openError_ = error; }
    OpenError lastOpenError() const override { return openError_; }
    // Every byte the program wrote, with the clock reading when it was written.
    const QList<QPair<double, quint8>> &written() const { return written_; }
    void clearWritten() { written_.clear(); }
    QString device() const { return device_; }
    LineSettings settings() const { return settings_; }

private:
    SimDrive &drive_;
    Clock &clock_;
    SimLine line_;
    LineSettings settings_;
    QString device_;
    QString error_;
    bool open_ = false;
    OpenError openError_;
    QMetaObject::Connection vanishedConnection_;
    QList<QPair<double, quint8>> incoming_; // arrival time, byte
    QList<QPair<double, quint8>> written_;
};
