/*
 * Turns raw drive numbers into display text; the two functions share no state and can be called in
 * any order.
 */
#include "link/DriveIdentity.h"

#include "link/Numbers.h"

namespace DriveIdentity
{
QString modelName(quint16 code)
{
    switch (code) {
    case 85: return QStringLiteral("VX110");
    case 86: return QStringLiteral("VX120");
    case 87: return QStringLiteral("VX130");
    case 88: return QStringLiteral("VX140");
    case 89: return QStringLiteral("VX150");
    default: return {};
    }
}

QString firmwareText(quint16 value)
{
    // The divisor is a double because integer division would cut 12 to 1 and lose the tenths.
    return QLatin1Char('V') + Numbers::shortest(value / 10.0);
}
} // namespace DriveIdentity
