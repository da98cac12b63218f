#pragma once

#include "ManualClock.h"
#include "ScriptedPrompter.h"

#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/StatusText.h"
#include "shell/AppContext.h"
#include "shell/LinkReporter.h"
#include "shell/TaskWindows.h"
#include "sim/SimDrive.h"
#include "sim/SimPort.h"

#include <QTemporaryDir>

// A whole program context around a simulated drive on a manual clock.
struct TestRig {
    ManualClock clock;
    SimDrive drive;
    SimPort port{drive, clock};
    ScriptedPrompter prompter;
    MemoryStatus status;
    ModbusLink link{port, clock};
    LinkReporter reporter{link, prompter};
    RegisterAccess access{link, status};
    TaskWindows tasks{port, prompter};
    QTemporaryDir dataDir;
    AppContext ctx{port, clock, prompter, status, link, access, reporter, tasks, dataDir.path()};

    // Opens the port as Com Config does: 38400 baud, 8N2, BaudK 38.
    void openPort()
    {
        port.open(QStringLiteral("sim:drive"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        link.setBaudK(38);
    }
};
