#pragma once

#include "link/SerialPort.h"

#include <QList>
#include <QPair>

// The program's one serial port. Devices named with a registered prefix
// (such as "sim:" for the in-process simulated drive) go to that backend;
// every other device goes to the default backend.
class PortRouter final : public SerialPort
{
public:
    explicit PortRouter(SerialPort &fallback) : fallback_(fallback) { passLoss(fallback_); }
    void addBackend(const QString &prefix, SerialPort &backend)
    {
        backends_.append({prefix, &backend});
        passLoss(backend);
    }

    bool open(const QString &device, const LineSettings &settings) override;
    void close() override { active().close(); }
    bool isOpen() const override { return active_ && active_->isOpen(); }
    void discardOutput() override { active().discardOutput(); }
    void discardInput() override { active().discardInput(); }
    qint64 bytesWaiting() override { return active().bytesWaiting(); }
    bool write(const QByteArray &bytes) override { return active().write(bytes); }
    QByteArray readAll() override { return active().readAll(); }
    QString errorText() const override { return active_ ? active_->errorText() : QString(); }
    OpenError lastOpenError() const override { return active_ ? active_->lastOpenError() : OpenError{}; }

private:
    void passLoss(SerialPort &backend)
    {
        backend.setLostHandler([this, &backend] {
            if (active_ == &backend)
                reportLost();
        });
    }
    SerialPort &active() { return active_ ? *active_ : fallback_; }

    SerialPort &fallback_;
    QList<QPair<QString, SerialPort *>> backends_;
    SerialPort *active_ = nullptr;
};
