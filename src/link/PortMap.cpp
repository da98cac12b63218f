/*
 * Gives serial devices to numbered entries in passes of falling priority. Explicit mappings belong
 * before fillFrom, which writes only to entries still empty: first devices whose own name fixes
 * the number, then the rest in sorted order. A non-empty device string is what marks an entry as
 * taken, so map refuses an empty one.
 */
#include "link/PortMap.h"

#include "link/PortDiscovery.h"

#include <QRegularExpression>
#include <algorithm>

namespace
{
// Names compared with their digit runs as numbers: ttyS2 before ttyS10.
bool naturalLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Equal values need not mean equal text: "01" and "1" both give 1, and the comparison
            // goes on behind the runs.
            const qulonglong va = a.mid(i, ei - i).toULongLong(), vb = b.mid(j, ej - j).toULongLong();
            if (va != vb)
                return va < vb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name ran out first, so the shorter remainder sorts first: "ttyS" before "ttyS1".
    return a.size() - i < b.size() - j;
}
} // namespace

bool PortMap::map(int com, const QString &device, const QString &description)
{
    if (com < 1 || com > Count || device.isEmpty())
        return false;
    // Replaces whatever the entry held before.
    entries_[size_t(com)] = {device, description};
    return true;
}

QString PortMap::device(int com) const
{
    return com >= 1 && com <= Count ? entries_[size_t(com)].device : QString();
}

QString PortMap::description(int com) const
{
    return com >= 1 && com <= Count ? entries_[size_t(com)].description : QString();
}

std::optional<std::pair<int, QString>> PortMap::parseMapping(const QString &text)
{
    // The lazy capture leaves trailing blanks out but keeps inner ones: " com3 = /dev/ttyUSB0 "
    // gives 3 and "/dev/ttyUSB0".
    static const QRegularExpression re(QStringLiteral("^\\s*COM(\\d{1,2})\\s*=\\s*(\\S.*?)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int com = m.captured(1).toInt();
    // The pattern lets two digits through, so COM0 and COM13 are turned away here.
    if (com < 1 || com > Count)
        return std::nullopt;
    return std::make_pair(com, m.captured(2));
}

void PortMap::fillFrom(QList<HostDevice> devices)
{
    // Devices an entry already names are not offered twice.
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [this](const HostDevice &d) {
                                     for (int c = 1; c <= Count; ++c)
                                         if (entries_[size_t(c)].device == d.device)
                                             return true;
                                     return d.device.isEmpty();
                                 }),
                  devices.end());

    // On hosts whose devices already carry COM numbers, COMn stays COMn.
    static const QRegularExpression comName(QStringLiteral("^COM(\\d{1,2})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    for (auto it = devices.begin(); it != devices.end();) {
        const QRegularExpressionMatch m = comName.match(it->device);
        const int com = m.hasMatch() ? m.captured(1).toInt() : 0;
        // A COMn whose entry is taken or out of range, such as COM15, stays in the list and
        // competes for a free entry below.
        if (com >= 1 && com <= Count && !isMapped(com)) {
            entries_[size_t(com)] = {it->device, it->description};
            it = devices.erase(it);
        } else {
            ++it;
        }
    }

    std::stable_sort(devices.begin(), devices.end(), [](const HostDevice &a, const HostDevice &b) {
        if (a.usb != b.usb)
            return a.usb;
        return naturalLess(a.device, b.device);
    });
    int com = 1;
    for (const HostDevice &d : std::as_const(devices)) {
        // The entry filled in the previous round counts as mapped now, so this loop also does the
        // advancing. With 1 and 3 taken, two devices get 2 and 4.
        while (com <= Count && isMapped(com))
            ++com;
        // Devices left over when the entries run out are dropped silently.
        if (com > Count)
            break;
        entries_[size_t(com)] = {d.device, d.description};
    }
}

QList<PortMap::HostDevice> PortMap::hostDevices()
{
    QList<HostDevice> out;
    const QList<PortInfo> ports = HostPortInfoSource().ports();
    for (const PortInfo &p : ports)
        out.append(p.hostDevice());
    return out;
}
