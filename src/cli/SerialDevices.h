#pragma once

#include <QList>
#include <QString>
#include <optional>

// The host's serial devices as the operating system describes them.
struct SerialDevice {
    QString device; // what --port takes: "/dev/ttyUSB0", "COM3"
    QString name;   // "ttyUSB0"
    QString description;
    QString manufacturer;
    QString serialNumber;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;

    // "0403:6001", empty when the device has no USB identifiers.
    QString vidPid() const;
};

// Through QSerialPortInfo, sorted by device.
QList<SerialDevice> listSerialDevices();

// The entry for `device` (a path, or a link to one, such as /dev/serial/by-id/...).
std::optional<SerialDevice> findSerialDevice(const QList<SerialDevice> &devices, const QString &device);
