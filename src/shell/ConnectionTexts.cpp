/*
 * Turns port entries, drive codes and roles into the sentences and short labels shown to the user.
 * The functions keep no state and depend only on their arguments. Where parts may be missing, they
 * are gathered in a list and joined at the end, so an absent part leaves no stray separator
 * behind.
 */
#include "shell/ConnectionTexts.h"

#include "link/DriveIdentity.h"

#include <QStringList>

namespace ConnectionTexts
{
namespace
{
const QString kDot = QStringLiteral(" · ");
} // namespace

// "unplugged" takes the place of the description even when one is still known. A present device
// without a description gives its name alone, with no dot after it.
QString entrySummary(const PortDirectory::Entry &entry)
{
    const PortInfo &d = entry.info;
    if (d.device.isEmpty())
        return QStringLiteral("no device");
    QStringList parts{d.device};
    if (!entry.present)
        parts << QStringLiteral("unplugged");
    else if (!d.description.isEmpty())
        parts << d.description;
    return parts.join(kDot);
}

QString details(int com, const PortDirectory::Entry &entry)
{
    const PortInfo &d = entry.info;
    if (d.device.isEmpty())
        return QStringLiteral("COM%1 stands for no serial device of this computer.").arg(com);
    QStringList lines{QStringLiteral("Device: %1").arg(d.device)};
    // Facts the device does not report get no line. Label and value go into one arg() call, so a
    // "%1" inside a device's own text is not taken for a place to fill.
    const auto add = [&lines](const char *label, const QString &value) {
        if (!value.isEmpty())
            lines << QStringLiteral("%1: %2").arg(QLatin1String(label), value);
    };
    add("Description", d.description);
    add("Manufacturer", d.manufacturer);
    add("Serial number", d.serialNumber);
    add("USB ID", d.usbId());
    if (!entry.present)
        lines << QStringLiteral("Unplugged: waiting for it to come back.");
    return lines.join(QLatin1Char('\n'));
}

QString lookingSummary()
{
    return QStringLiteral("looking for devices…");
}

QString looking(int com)
{
    return QStringLiteral("Looking for this computer's serial devices; COM%1 shows its device as soon as they are "
                          "known.")
        .arg(com);
}

QString backAgain()
{
    return QStringLiteral("It is back: press Open to connect again.");
}

QString noDevice(int com)
{
    return QStringLiteral("COM%1 stands for no serial device of this computer: choose an entry that shows one.")
        .arg(com);
}

QString noAnswer(const QString &device, int baud)
{
    return QStringLiteral("%1 opened, but no drive answered at %2 baud: check the cable, that the drive is "
                          "powered, and that it answers at address 1.")
        .arg(device)
        .arg(baud);
}

QString noAnswerFast()
{
    return QStringLiteral("It was asked in the fast link profile: clear \"Fast link\" and open again to use the "
                          "drive's standard pacing.");
}

// Chosen over noAnswer() when the port is found closed after the probe, so that the cable and the
// drive are not blamed for a lost adapter.
QString lostWhileProbing(const QString &device)
{
    return QStringLiteral("%1 went away while it was being opened: is the adapter unplugged? Plug it in, then "
                          "open the port again.")
        .arg(device);
}

// The brackets appear only with a description; without one the text ends at the device, as in
// "COM2: /dev/ttyUSB0".
QString portPanel(int com, const PortInfo &device)
{
    const QString port = QStringLiteral("COM%1: %2").arg(com).arg(device.device);
    return device.description.isEmpty() ? port : QStringLiteral("%1 (%2)").arg(port, device.description);
}

// Joins in two levels: model and firmware with a space, then that pair and the role with a dot.
// With no firmware read, a model named VX140 and the role Administrator give "VX140 ·
// Administrator"; with nothing read and no role the result is empty.
QString drivePanel(std::optional<quint16> model, std::optional<quint16> firmware, const QString &role)
{
    QStringList drive;
    // Tests whether a code was read, not its value, so a code of 0 still counts.
    if (model) {
        const QString name = DriveIdentity::modelName(*model);
        drive << (name.isEmpty() ? QStringLiteral("model %1").arg(*model) : name);
    }
    if (firmware)
        drive << DriveIdentity::firmwareText(*firmware);
    QStringList parts;
    if (!drive.isEmpty())
        parts << drive.join(QLatin1Char(' '));
    if (!role.isEmpty())
        parts << role;
    return parts.join(kDot);
}

QString lost(int com, const QString &device)
{
    return QStringLiteral("The serial device of COM%1 (%2) went away, and the port is closed.\nWhen it is back, "
                          "Com Config offers to open it again.")
        .arg(com)
        .arg(device);
}

QString lostTitle()
{
    return QStringLiteral("Com Err!");
}
} // namespace ConnectionTexts
