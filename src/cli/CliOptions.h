#pragma once

#include "link/LinkProfile.h"
#include "tuning/GuidedTuner.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One drive to talk to: the name it is shown under, and the device opened.
struct Target {
    QString name;   // "COM2" for --port COM2=/dev/ttyUSB0, else the device as given
    QString device; // "/dev/ttyUSB0", a pty, "COM3", or "sim:NAME" for an in-process simulated drive

    bool simulated() const { return device.startsWith(QLatin1String("sim:")); }
    bool operator==(const Target &) const = default;
};

enum class CliCommand { Ports, Identify, Read, Write, Faults, Provision, Tune };
enum class Account { User, Administrator };

// A command line that can be carried out.
struct CliRequest {
    CliCommand command = CliCommand::Ports;
    QList<Target> targets;
    QString file;   // the .kvd of write and provision
    QString output; // read -o
    QString report; // provision, tune --report (.csv or .json)
    QString clear;  // faults --clear: "current" or "all", empty for none
    bool json = false;
    bool store = false;
    bool verify = true;
    int jobs = 0; // provision: drives at once; 0 until resolved (--jobs, else defaultJobs(), at most the targets)
    bool allowOutsideRange = false; // write, provision: values outside their setting range go out all the same
    bool byPosition = false;        // write, provision: a line's name need not be the parameter set's name
    Account account = Account::User;
    bool trace = false;
    LinkProfile profile = LinkProfile::Prescribed; // --fast-link: LinkProfile::Fast
    QStringList simArgs;                           // the simulated drive's options, for each sim: target
    // tune
    double overshoot = TuneSettings{}.overshootLimit; // --overshoot, percent
    int budget = TuneSettings{}.budget;               // --budget, captures
    double testCurrent = 0;                           // --test-current, amperes
    bool keep = false;                                // --keep (else --revert, the default)
    bool withAuto = false;                            // --with-auto

    // Commands that talk to a drive log in first, as the windows need it; identify
    // does not: Log In shows model and firmware before it asks for a password.
    bool needsLogin() const
    {
        return command == CliCommand::Read || command == CliCommand::Write || command == CliCommand::Faults ||
               command == CliCommand::Provision || command == CliCommand::Tune;
    }
};

struct ParseOutcome {
    std::optional<CliRequest> request; // set when there is something to do
    int exitCode = 0;                  // when there is not: 0 for --help / --version, 2 for an error
    QString text;                      // the help or version text (stdout), or the error (stderr)
};

// The device the simulated drive of --simulated-drive is reached by.
inline const QString SimulatedDevice = QStringLiteral("sim:vx140");

// Parses calibrix-cli's arguments (args[0] is the program). Every error is a
// one-line reason; nothing is opened or sent here. A file named by
// --ports-from is read here.
ParseOutcome parseCommandLine(const QStringList &args);

// The full --help text: options, commands, examples and exit codes.
QString helpText();
