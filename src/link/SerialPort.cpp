/*
 * Converts line settings between "baud,parity,data bits,stop bits" text and values, and derives
 * the time one character takes; parsing yields nothing unless all four fields are valid.
 */
#include "link/SerialPort.h"

#include <QStringList>

std::optional<LineSettings> LineSettings::parse(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    LineSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0)
        return std::nullopt;
    const QString parity = parts[1].trimmed().toLower();
    // The length check is needed because contains() would also accept an empty field or "ne".
    if (parity.size() != 1 || !QStringLiteral("neoms").contains(parity))
        return std::nullopt;
    s.parity = parity[0].toLatin1();
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8)
        return std::nullopt;
    s.stopBits = parts[3].trimmed().toInt(&ok);
    if (!ok || (s.stopBits != 1 && s.stopBits != 2))
        return std::nullopt;
    return s;
}

QString LineSettings::toString() const
{
    return QStringLiteral("%1,%2,%3,%4").arg(baud).arg(QChar::fromLatin1(parity)).arg(dataBits).arg(stopBits);
}

double LineSettings::charTimeMs() const
{
    // The leading 1 is the start bit: 9600,e,8,1 makes 11 bits, about 1.146 ms.
    const int bits = 1 + dataBits + (parity == 'n' ? 0 : 1) + stopBits;
    return bits * 1000.0 / baud;
}
