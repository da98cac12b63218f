#pragma once

#include "ManualClock.h"
#include "ScriptedPort.h"
#include "ScriptedPrompter.h"

#include "link/ModbusLink.h"
#include "shell/LinkReporter.h"
#include "sim/SimDrive.h"

// The link alone on a scripted port and a manual clock, opened as Com Config
// opens it: 38400 baud, 8N2, BaudK 38.
struct LinkRig {
    ManualClock clock;
    ScriptedPort port{clock};
    ScriptedPrompter prompter;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};

    explicit LinkRig(bool open = true, LinkProfile profile = LinkProfile::Prescribed)
    {
        link.setProfile(profile);
        if (open)
            port.open(QStringLiteral("scripted"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        link.setBaudK(38);
    }

    // One transaction the way most callers make it (the fast profile has no
    // fixed wait before the look).
    void transact(quint8 function, float reg, float data)
    {
        link.SendRequest(1, function, reg, data);
        if (!link.fastProfile())
            link.DelayMs(link.ReplyWait());
        link.ReceiveReply(1, function);
    }
};

inline QByteArray hexBytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}
inline QByteArray framed(const char *hex)
{
    return SimDrive::withCrc(hexBytes(hex));
}

// The good reply to a read of `count` registers holding `values` (cycled).
inline QByteArray readReply(int count, const QList<quint16> &values, quint8 address = 1)
{
    QByteArray f;
    f.append(char(address)).append(char(3)).append(char((2 * count) & 0xFF));
    for (int i = 0; i < count; ++i) {
        const quint16 v = values.at(i % values.size());
        f.append(char(v >> 8)).append(char(v & 0xFF));
    }
    return SimDrive::withCrc(f);
}
