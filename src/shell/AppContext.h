#pragma once

#include "shell/TuningState.h"

#include <QString>

class Clock;
class PortInfoSource;
class QSettings;
class ModbusLink;
class LinkReporter;
class Prompter;
class RegisterAccess;
class SerialPort;
class StatusText;
class TaskWindows;
namespace OpenFailure
{
struct FactSource;
}

// Everything a window needs of the program, created in main() (or by a test
// around a simulated drive) and handed to each window. No hidden globals.
struct AppContext {
    SerialPort &port;
    Clock &clock;
    Prompter &prompter;
    StatusText &status;
    ModbusLink &link;
    RegisterAccess &access;
    // Tells the user what the link and the register access report.
    LinkReporter &reporter;
    TaskWindows &tasks;
    QString dataDir; // where the parameter database and its flag file live
    TuningState tuning = {};
    // Where the port list's devices come from; none: no host devices (tests).
    PortInfoSource *portInfo = nullptr;
    // Where the facts of an open failure's cause line come from; none: the system.
    const OpenFailure::FactSource *openFacts = nullptr;
    // Where choices are kept across sessions (the link profile of each
    // device); none: nothing is kept.
    QSettings *settings = nullptr;
};
