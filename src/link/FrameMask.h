#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The passwords the drive holds (registers 192 and 251) never show in a
// trace or a log: the bytes that carry them are masked, and so is the CRC of
// such a frame, which over a known header would give the value away.
namespace FrameMask
{
// True when a frame of this request or its reply carries a secret value,
// so that the mask is worth computing.
bool carriesSecret(quint8 function, quint16 firstReg, int count, bool isReply);
// The bytes of `frame` to mask. `function`, `firstReg` and `count` are those
// of the request (for a reply too, whatever its own bytes say).
QVector<bool> secretBytes(quint8 function, quint16 firstReg, int count, const QByteArray &frame, bool isReply);
// "01 03 02 ** ** ** **": upper-case hex, masked bytes as "**".
QString hex(const QByteArray &frame, const QVector<bool> &mask = {});
} // namespace FrameMask
