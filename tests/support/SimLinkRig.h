#pragma once

#include "ManualClock.h"
#include "ScriptedPrompter.h"

#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "shell/LinkReporter.h"
#include "sim/SimDrive.h"
#include "sim/SimPort.h"

#include <QList>

// The link and the retrying access on a simulated drive and a manual clock,
// opened as Com Config opens it (38400 baud 8N2, BaudK 38): no window, no
// widget anywhere.
struct SimLinkRig {
    ManualClock clock;
    SimDrive drive;
    SimPort port{drive, clock};
    ScriptedPrompter prompter;
    MemoryStatus status;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};
    RegisterAccess access{link, status};

    SimLinkRig()
    {
        port.open(QStringLiteral("sim:drive"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        link.setBaudK(38);
        clock.failPast(1e7);
    }

    // The frames the program sent, in order.
    QList<QByteArray> frames() const
    {
        QList<QByteArray> out;
        for (qsizetype i = 0; i + 8 <= port.written().size(); i += 8) {
            QByteArray f;
            for (qsizetype j = i; j < i + 8; ++j)
                f.append(char(port.written()[j].second));
            out << f;
        }
        return out;
    }
    // The clock reading at each frame's first byte.
    QList<double> starts() const
    {
        QList<double> out;
        for (qsizetype i = 0; i < port.written().size(); i += 8)
            out << port.written()[i].first;
        return out;
    }

    // A request frame with its CRC: function 3 (data = count) or 6 (data = value).
    static QByteArray frame(int fn, int reg, int data)
    {
        QByteArray f;
        f.append(char(1)).append(char(fn)).append(char(reg >> 8)).append(char(reg & 0xFF));
        f.append(char(data >> 8)).append(char(data & 0xFF));
        return SimDrive::withCrc(f);
    }
};
