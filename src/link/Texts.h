#pragma once

#include <QString>

// The link's fixed texts, exactly as the drive's users know them (full-width
// marks and blanks included): the faults a transaction raises, told under
// one title (LinkFault.h), and the communication texts of the status bar's
// second panel, which the register access and the windows' own exchange
// loops set. Each area keeps its own texts in its own Texts.h.
namespace Texts
{
// The faults of a transaction, under one title.
inline const QString LinkFaultTitle = QStringLiteral("通讯故障！");
inline const QString HostFault = QStringLiteral("上位机故障！");
inline const QString AddressFunctionFault = QStringLiteral("接收设备号功能码失败！");
inline const QString CrcFault = QStringLiteral("接收CRC失败！");
// Panel 2 of the status bar.
inline const QString StatusBusy = QStringLiteral("In Communications Equipment……");
inline const QString StatusReadOver = QStringLiteral("Communication Over");
inline const QString StatusWriteOver = QStringLiteral("Communication Over！");
} // namespace Texts
