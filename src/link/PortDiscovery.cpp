/*
 * Keeps a table of numbered COM entries in step with the serial devices the host reports, so that
 * a device gets its old number back after a replug. refresh() first looks at the pinned entries,
 * then matches the other devices to known entries by ever looser likeness, and lastly places the
 * new ones. Each step takes the devices it settles off one shared list and marks their entries as
 * found, so the order of the steps decides which entry wins. Comparing the table with a copy made
 * at the start tells what came, went or moved.
 */
#include "link/PortDiscovery.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

namespace
{
using Found = std::array<bool, PortMap::Count + 1>;

// Stands in for an entry that is not free while the free ones are filled.
QString placeholder(int com)
{
    // The control character in front keeps this unlike a real device name, and the number keeps
    // the placeholders distinct.
    return QStringLiteral("\x01taken-%1").arg(com);
}

bool sameDevice(const PortInfo &entry, const PortInfo &now)
{
    // Two empty serial numbers count as equal, so an adapter without one is known by its path
    // alone.
    return entry.device == now.device && entry.serialNumber == now.serialNumber;
}

// Replugged: another path, the same serial number.
bool sameSerial(const PortInfo &entry, const PortInfo &now)
{
    // Without the check for empty, all adapters lacking a serial number would pass for the same
    // one.
    return !now.serialNumber.isEmpty() && entry.serialNumber == now.serialNumber;
}

// The same path where one side has no serial number to tell devices apart.
bool samePathNoSerial(const PortInfo &entry, const PortInfo &now)
{
    return entry.device == now.device && (entry.serialNumber.isEmpty() || now.serialNumber.isEmpty());
}
} // namespace

QString PortInfo::usbId() const
{
    // Vendor 0x1a with product 0x2b gives "001a:002b"; a missing product id is written as 0000,
    // but a missing vendor id leaves the whole text empty.
    if (!vendorId)
        return {};
    return QStringLiteral("%1:%2")
        .arg(*vendorId, 4, 16, QLatin1Char('0'))
        .arg(productId.value_or(0), 4, 16, QLatin1Char('0'));
}

QString PortInfo::name() const
{
    const qsizetype slash = device.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? device : device.mid(slash + 1);
}

bool PortInfoSource::exists(const QString &device) const
{
    // A name such as "COM3" is no file path and cannot be looked up, so it counts as existing.
    return !device.startsWith(QLatin1Char('/')) || QFileInfo::exists(device);
}

// Exact names are tried over the whole list before links are resolved, so an alias earlier in the
// list cannot win over the port actually named. The result carries the host's path, which may
// differ from `device`.
std::optional<PortInfo> findPort(const QList<PortInfo> &ports, const QString &device)
{
    const auto canonical = [](const QString &path) {
        const QString c = QFileInfo(path).canonicalFilePath();
        // A path that does not resolve stands for itself; otherwise any two missing paths would
        // compare equal as empty strings.
        return c.isEmpty() ? path : c;
    };
    for (const PortInfo &p : ports)
        if (p.device == device)
            return p;
    const QString wanted = canonical(device);
    for (const PortInfo &p : ports)
        if (canonical(p.device) == wanted)
            return p;
    return std::nullopt;
}

QList<PortInfo> HostPortInfoSource::ports() const
{
    QList<PortInfo> out;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        PortInfo p;
        p.device = info.systemLocation().isEmpty() ? info.portName() : info.systemLocation();
#ifdef Q_OS_WIN
        p.device = info.portName(); // "COM3": what QSerialPort opens there
#endif
        p.description = info.description();
        p.manufacturer = info.manufacturer();
        p.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            p.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            p.productId = info.productIdentifier();
        // A port without a vendor id still counts as USB if its name says so, like ttyUSB0 or
        // ttyACM0.
        p.usb = info.hasVendorIdentifier() || info.portName().contains(QLatin1String("USB"), Qt::CaseInsensitive) ||
                info.portName().startsWith(QLatin1String("ttyACM"));
        out.append(p);
    }
    return out;
}

PortDirectory::PortDirectory(PortInfoSource &source, const PortMap &pinned) : source_(source)
{
    // COM numbers start at 1 and index the table directly.
    for (int com = 1; com <= PortMap::Count; ++com) {
        if (!pinned.isMapped(com))
            continue;
        Entry &e = entries_[size_t(com)];
        e.info.device = pinned.device(com);
        e.info.description = pinned.description(com);
        // Pinned entries start as present, so the first refresh() reports a missing one as gone
        // and says nothing of one that is there.
        e.present = e.pinned = true;
    }
}

const PortDirectory::Entry &PortDirectory::entry(int com) const
{
    // A number out of range gets this shared empty entry, so the returned reference is valid for
    // every argument.
    static const Entry none;
    return com >= 1 && com <= PortMap::Count ? entries_[size_t(com)] : none;
}

int PortDirectory::entryOf(const QString &device) const
{
    for (int com = 1; com <= PortMap::Count; ++com) {
        // Free entries have an empty device, so an empty name must not match them; 0 means no
        // entry.
        if (!device.isEmpty() && entries_[size_t(com)].info.device == device)
            return com;
    }
    return 0;
}

PortMap PortDirectory::map() const
{
    PortMap m;
    for (int com = 1; com <= PortMap::Count; ++com)
        m.map(com, entries_[size_t(com)].info.device, entries_[size_t(com)].info.description);
    return m;
}

bool PortDirectory::lookAtPinned(Entry &e, const QList<PortInfo> &host) const
{
    if (const std::optional<PortInfo> found = findPort(host, e.info.device)) {
        // The pinned path is put back after the host's details are taken over. It may be a link
        // that leads to a different port after a replug, and the next look must start from it
        // again.
        const QString device = e.info.device;
        const QString description = e.info.description;
        e.info = *found;
        e.info.device = device;
        if (e.info.description.isEmpty())
            e.info.description = description;
        return true;
    }
    // The host's list can lack a pinned device, such as a pseudo terminal; it is present as long
    // as its path exists.
    return source_.exists(e.info.device);
}

PortChanges PortDirectory::refresh()
{
    return refresh(source_.ports());
}

PortChanges PortDirectory::refresh(const QList<PortInfo> &host)
{
    const auto before = entries_;
    Found pinnedHere{};
    for (int com = 1; com <= PortMap::Count; ++com) {
        Entry &e = entries_[size_t(com)];
        if (e.pinned)
            pinnedHere[size_t(com)] = lookAtPinned(e, host);
    }

    // The host's devices, once each, without those a pinned entry stands for.
    QList<PortInfo> devices;
    for (const PortInfo &p : host) {
        const bool listed =
            std::any_of(devices.begin(), devices.end(), [&p](const PortInfo &d) { return d.device == p.device; });
        bool pinned = false;
        for (int com = 1; com <= PortMap::Count && !pinned; ++com) {
            const Entry &e = entries_[size_t(com)];
            // findPort() resolves links, so a device pinned through a link is recognised under its
            // real path and does not get a second number.
            pinned = e.pinned && findPort({p}, e.info.device).has_value();
        }
        if (!p.device.isEmpty() && !listed && !pinned)
            devices.append(p);
    }

    Found found{};
    // Pinned entries count as found even when absent, which keeps match() and place() from giving
    // them to another device.
    for (int com = 1; com <= PortMap::Count; ++com)
        found[size_t(com)] = entries_[size_t(com)].pinned;
    // The strictest likeness first, so that a device is never taken by an
    // entry that another one fits better (adapters that share a serial number).
    match(devices, found, sameDevice);
    // If COM3 knew serial number A at ttyUSB0 and A is now at ttyUSB1, the strict pass misses it;
    // this one finds COM3 and stores the new path.
    match(devices, found, sameSerial);
    match(devices, found, samePathNoSerial);
    QList<int> replaced;
    place(devices, found, nullptr);
    if (!devices.isEmpty()) {
        // Every entry is taken: the entries of devices that were gone
        // already before this look go to the new ones, the lowest first.
        Found freeable{};
        for (int com = 1; com <= PortMap::Count; ++com)
            freeable[size_t(com)] = !found[size_t(com)] && !before[size_t(com)].present;
        // Comparing with this copy shows which entries changed owner in the second fill; they must
        // not be reported as moved.
        const Found kept = found;
        place(devices, found, &freeable);
        for (int com = 1; com <= PortMap::Count; ++com) {
            if (found[size_t(com)] && !kept[size_t(com)])
                replaced << com;
        }
    }

    PortChanges changes;
    changes.unplaced = devices;
    for (int com = 1; com <= PortMap::Count; ++com) {
        Entry &e = entries_[size_t(com)];
        const Entry &was = before[size_t(com)];
        // For pinned entries `found` was set beforehand and says nothing about presence, so their
        // own look decides.
        e.present = e.pinned ? pinnedHere[size_t(com)] : found[size_t(com)];
        if (e.present && !was.present) {
            changes.came << com;
            // An entry that was absent with ttyUSB0 and returns with ttyUSB1 is listed both as
            // come and as moved.
            if (!was.info.device.isEmpty() && was.info.device != e.info.device && !replaced.contains(com))
                changes.moved << com;
        } else if (!e.present && was.present) {
            changes.went << com;
        }
    }
    return changes;
}

// Gives each device the lowest entry not yet found that `same` accepts, and takes it off the list.
// An entry is used at most once per refresh, even if several devices resemble it.
void PortDirectory::match(QList<PortInfo> &devices, Found &found, bool (*same)(const PortInfo &, const PortInfo &))
{
    for (auto it = devices.begin(); it != devices.end();) {
        int hit = 0;
        for (int com = 1; com <= PortMap::Count && !hit; ++com) {
            const Entry &e = entries_[size_t(com)];
            if (!found[size_t(com)] && !e.info.device.isEmpty() && same(e.info, *it))
                hit = com;
        }
        if (hit) {
            // The whole record is replaced, so the entry also learns a new path or a serial number
            // it lacked.
            entries_[size_t(hit)].info = *it;
            found[size_t(hit)] = true;
            it = devices.erase(it);
        } else {
            ++it;
        }
    }
}

void PortDirectory::place(QList<PortInfo> &devices, Found &found, const Found *freeable)
{
    // PortMap's own fill decides which free entry each new device takes.
    PortMap order;
    Found taken{};
    for (int com = 1; com <= PortMap::Count; ++com) {
        // An entry found in this round stays blocked even if it is freeable; `freeable` only lifts
        // the hold of isTaken().
        taken[size_t(com)] = found[size_t(com)] || (isTaken(com) && !(freeable && (*freeable)[size_t(com)]));
        if (taken[size_t(com)])
            order.map(com, placeholder(com));
    }
    QList<PortMap::HostDevice> offered;
    for (const PortInfo &d : std::as_const(devices))
        offered << d.hostDevice();
    order.fillFrom(offered);
    for (int com = 1; com <= PortMap::Count; ++com) {
        if (taken[size_t(com)] || !order.isMapped(com))
            continue;
        // The fill yields only device names, so the full record is looked up again; refresh() has
        // listed each path once, which makes the name sufficient.
        const auto it = std::find_if(devices.begin(), devices.end(),
                                     [&](const PortInfo &d) { return d.device == order.device(com); });
        if (it == devices.end())
            continue;
        // The record is copied before the erase below makes the iterator invalid. Both flags start
        // as false; refresh() sets presence afterwards from `found`.
        entries_[size_t(com)] = Entry{*it, false, false};
        found[size_t(com)] = true;
        devices.erase(it);
    }
}
