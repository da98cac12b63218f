#pragma once

#include <QList>
#include <QString>
#include <array>
#include <optional>
#include <utility>

// What the port list's fixed entries COM1 .. COM12 stand for on this host.
// Entries can be mapped one by one (from the command line, or to the
// in-process simulated drive); the entries left free take the host's serial
// devices in a stable order, USB adapters first.
class PortMap
{
public:
    static constexpr int Count = 12;

    // A serial device the host offers.
    struct HostDevice {
        QString device; // what the port opens: "/dev/ttyUSB0", "COM3", a pty path
        bool usb = false;
        QString description; // shown beside the device where there is room
    };

    // Maps entry `com` (1 .. Count) to `device`; false when `com` is out of range or `device` is empty.
    bool map(int com, const QString &device, const QString &description = {});
    // Fills the entries that were not mapped with `devices` in a stable order:
    // USB adapters first, then the others, each by name with numbers in
    // numeric order (ttyUSB2 before ttyUSB10). A device that an entry already
    // names is not repeated, and a device called "COMn" keeps entry n.
    void fillFrom(QList<HostDevice> devices);

    // The device behind entry `com`, empty when it stands for none.
    QString device(int com) const;
    QString description(int com) const;
    bool isMapped(int com) const { return !device(com).isEmpty(); }

    // Parses "COMn=DEVICE" (case-insensitive "COM", n in 1 .. Count).
    static std::optional<std::pair<int, QString>> parseMapping(const QString &text);
    // The host's serial devices now (QSerialPortInfo).
    static QList<HostDevice> hostDevices();

private:
    struct Entry {
        QString device;
        QString description;
    };
    std::array<Entry, Count + 1> entries_{}; // indexed 1 .. Count
};
