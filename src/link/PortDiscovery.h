#pragma once

#include "link/PortMap.h"

#include <QList>
#include <QString>
#include <array>
#include <optional>

// A serial device the host offers, with what it says about itself.
struct PortInfo {
    QString device; // what the port opens: "/dev/ttyUSB0", "COM3", a pty path
    QString description;
    QString manufacturer;
    QString serialNumber; // empty where the device has none
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
    bool usb = false;

    // "0403:6001"; empty without a vendor id.
    QString usbId() const;
    // The device's own name: "ttyUSB0" for "/dev/ttyUSB0", "COM3" for "COM3".
    QString name() const;
    // The device as the port list's entries take it.
    PortMap::HostDevice hostDevice() const { return {device, usb, description}; }
    friend bool operator==(const PortInfo &, const PortInfo &) = default;
};

// Where the serial devices come from: the host, or a test's list.
class PortInfoSource
{
public:
    virtual ~PortInfoSource() = default;
    virtual QList<PortInfo> ports() const = 0;
    // Whether a device the program was told to use, rather than one the
    // host lists (a pty, a link such as /dev/serial/by-id/...), is there
    // now. A name that is no path ("sim:vx140") always is.
    virtual bool exists(const QString &device) const;
    // Whether ports() reads the host's devices (on Linux hundreds of files
    // under /sys): such a source is asked on a worker thread, never on the
    // window thread, and ports() must then be safe to call from there.
    virtual bool slow() const { return false; }
};

// The host's serial devices through QSerialPortInfo.
class HostPortInfoSource final : public PortInfoSource
{
public:
    QList<PortInfo> ports() const override;
    bool slow() const override { return true; }
};

// The entry of `ports` for `device`: the same path, or the device a link
// such as /dev/serial/by-id/... leads to.
std::optional<PortInfo> findPort(const QList<PortInfo> &ports, const QString &device);

// What one refresh of the directory found changed.
struct PortChanges {
    QList<int> came;          // entries whose device is there now and was not before
    QList<int> went;          // entries whose device is gone
    QList<int> moved;         // entries among `came` whose device is back under another path
    QList<PortInfo> unplaced; // devices for which no entry was free
    bool isEmpty() const { return came.isEmpty() && went.isEmpty() && unplaced.isEmpty(); }
};

// The port list's entries COM1 .. COM12 for the whole session. An entry
// keeps its device: when the device goes, the entry waits for it, and a
// device that comes back under another path after a replug is known again
// by its serial number, where it has one. New devices take free entries in
// PortMap's stable order (USB adapters first); entries mapped from the
// command line or to the simulated drive never change their device, and
// one that names a path (a pty, a link to an adapter) is present while the
// path is there, described as the host describes the device behind it.
class PortDirectory
{
public:
    struct Entry {
        PortInfo info;        // the device this entry stands for, as last seen
        bool present = false; // the device is there now
        bool pinned = false;  // mapped by the program, not found on the host
    };

    explicit PortDirectory(PortInfoSource &source, const PortMap &pinned = {});

    // Looks at the host's devices again and says what changed. The first
    // refresh reports every device found as come.
    PortChanges refresh();
    // The same with the host's devices as `host` lists them, looked at
    // elsewhere (on a worker thread); only pinned paths are checked here.
    PortChanges refresh(const QList<PortInfo> &host);

    // Entry `com` (1 .. PortMap::Count); an empty entry when out of range.
    const Entry &entry(int com) const;
    // The entry that holds `device` now, 0 when none does.
    int entryOf(const QString &device) const;
    // The entries as the port list shows them: each with its device, present or not.
    PortMap map() const;

private:
    // A pinned entry as the host shows it now; true when it is there.
    bool lookAtPinned(Entry &e, const QList<PortInfo> &host) const;
    bool isTaken(int com) const { return entries_[size_t(com)].pinned || !entries_[size_t(com)].info.device.isEmpty(); }
    void match(QList<PortInfo> &devices, std::array<bool, PortMap::Count + 1> &found,
               bool (*same)(const PortInfo &entry, const PortInfo &now));
    // Gives free entries (and the `freeable` ones, when given) to new devices.
    void place(QList<PortInfo> &devices, std::array<bool, PortMap::Count + 1> &found,
               const std::array<bool, PortMap::Count + 1> *freeable);

    PortInfoSource &source_;
    std::array<Entry, PortMap::Count + 1> entries_{}; // indexed 1 .. Count
};
