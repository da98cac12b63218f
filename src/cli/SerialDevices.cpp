/*
 * Lists the host's serial ports through Qt and finds the entry that matches a given path. The
 * search works on the list it is handed, so it knows the ports as they were when that list was
 * made.
 */
#include "cli/SerialDevices.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>

QString SerialDevice::vidPid() const
{
    // Both numbers are needed; one alone gives empty text. Padding to four hexadecimal digits
    // turns 0x403 into "0403".
    if (!vendorId || !productId)
        return {};
    return QStringLiteral("%1:%2").arg(*vendorId, 4, 16, QLatin1Char('0')).arg(*productId, 4, 16, QLatin1Char('0'));
}

QList<SerialDevice> listSerialDevices()
{
    QList<SerialDevice> out;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        SerialDevice d;
        d.name = info.portName();
        d.device = info.systemLocation().isEmpty() ? info.portName() : info.systemLocation();
#ifdef Q_OS_WIN
        d.device = info.portName(); // "COM3": what the port opens there
#endif
        d.description = info.description();
        d.manufacturer = info.manufacturer();
        d.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            d.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            d.productId = info.productIdentifier();
        out << d;
    }
    std::sort(out.begin(), out.end(), [](const SerialDevice &a, const SerialDevice &b) { return a.device < b.device; });
    return out;
}

std::optional<SerialDevice> findSerialDevice(const QList<SerialDevice> &devices, const QString &device)
{
    // canonicalFilePath is empty for a path that does not exist as a file. Falling back to the
    // path itself keeps two such names from comparing equal as empty texts.
    const auto canonical = [](const QString &path) {
        const QString c = QFileInfo(path).canonicalFilePath();
        return c.isEmpty() ? path : c;
    };
    const QString wanted = canonical(device);
    for (const SerialDevice &d : devices)
        if (d.device == device || canonical(d.device) == wanted)
            return d;
    return std::nullopt;
}
