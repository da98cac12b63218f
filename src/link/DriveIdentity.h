#pragma once

#include <QString>
#include <QtGlobal>

// How the drive names itself: the model code of register 253 and the
// firmware version of register 252, as Log In and calibrix-cli show them.
namespace DriveIdentity
{
// "VX110" .. "VX150" for 85 .. 89, empty for any other code.
QString modelName(quint16 code);
// "V" and the value / 10 in its shortest form: 12 -> "V1.2", 10 -> "V1", 105 -> "V10.5".
QString firmwareText(quint16 value);
} // namespace DriveIdentity
