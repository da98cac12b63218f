#pragma once

#include "link/SerialPort.h"

#include <QSerialPort>

// The host's serial device through QSerialPort. A device that disappears
// (an unplugged adapter) is closed at once, so every later transaction fails
// cleanly instead of writing into a dead handle.
class QtSerialPort final : public SerialPort
{
public:
    QtSerialPort();
    bool open(const QString &device, const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override;
    void discardOutput() override;
    void discardInput() override;
    qint64 bytesWaiting() override;
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    QString errorText() const override { return error_; }
    OpenError lastOpenError() const override { return openError_; }

private:
    void onError(QSerialPort::SerialPortError error);

    QSerialPort port_;
    QString error_;
    OpenError openError_;
};
