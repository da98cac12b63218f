#pragma once

#include "shell/TuningState.h"

#include <QString>

class Clock;
class ModbusLink;
class Prompter;
class RegisterAccess;
class SerialPort;
class StatusText;
class TaskWindows;

// Everything a window needs of the program, created in main() (or by a test
// around a simulated drive) and handed to each window. No hidden globals.
struct AppContext {
    SerialPort &port;
    Clock &clock;
    Prompter &prompter;
    StatusText &status;
    ModbusLink &link;
    RegisterAccess &access;
    TaskWindows &tasks;
    QString dataDir; // where the parameter database and its flag file live
    TuningState tuning = {};
};
