/*
 * Works out which bytes of a frame hold a password register's value and prints frames as hex with
 * those bytes starred; the mask runs parallel to the frame, index for index.
 */
#include "link/FrameMask.h"

#include "link/Registers.h"

#include <QStringList>

namespace FrameMask
{
bool carriesSecret(quint8 function, quint16 firstReg, int count, bool isReply)
{
    if (function == Reg::FnWrite)
        return Reg::isSecret(firstReg);
    // A read request holds a register number and a count but no values.
    if (function != Reg::FnRead || !isReply)
        return false;
    const auto covers = [&](quint16 reg) { return reg >= firstReg && int(reg) - int(firstReg) < count; };
    return covers(Reg::UserPassword) || covers(Reg::AdminPassword);
}

QVector<bool> secretBytes(quint8 function, quint16 firstReg, int count, const QByteArray &frame, bool isReply)
{
    QVector<bool> mask(frame.size(), false);
    bool any = false;
    if (function == Reg::FnWrite) {
        // A write and its echo both hold the value in bytes 4 and 5.
        if (Reg::isSecret(firstReg) && frame.size() >= 6) {
            mask[4] = mask[5] = any = true;
        }
    } else if (function == Reg::FnRead && isReply) {
        for (int i = 0; i < count; ++i) {
            // Data follows address, function and byte count: reading from 190, register 192 (i =
            // 2) sits at bytes 7 and 8.
            const int at = 3 + 2 * i;
            if (Reg::isSecret(quint16(firstReg + i)) && at + 1 < frame.size()) {
                mask[at] = mask[at + 1] = any = true;
            }
        }
    }
    // A CRC over a known header gives the value away, so it is masked too.
    if (any && frame.size() >= 2)
        mask[frame.size() - 2] = mask[frame.size() - 1] = true;
    return mask;
}

QString hex(const QByteArray &frame, const QVector<bool> &mask)
{
    QStringList out;
    // Past the mask's end value() gives false, so an empty mask stars nothing.
    for (int i = 0; i < frame.size(); ++i)
        out << (mask.value(i) ? QStringLiteral("**")
                              : QStringLiteral("%1").arg(quint8(frame[i]), 2, 16, QLatin1Char('0')).toUpper());
    return out.join(QLatin1Char(' '));
}
} // namespace FrameMask
