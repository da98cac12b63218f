#pragma once

#include "cli/CliOptions.h"
#include "cli/Password.h"

#include <QTextStream>

// Carries out one parsed command line: results on `out`, reasons for a
// failure and what the link reported on the way on `err`. Returns the exit
// status (see ExitCode). Drive commands run on the calling thread; provision
// and tune start a thread per drive.
class Commands
{
public:
    Commands(const CliRequest &request, QTextStream &out, QTextStream &err, Password::Sources passwords, FILE *progress,
             bool progressOnTerminal);

    int run();

private:
    int ports();
    int identify();
    int read();
    int write();
    int faults();
    int provision();
    int tune();

    int fail(int code, const QString &why);
    // Obtains the password (before anything is opened).
    bool obtainPassword();
    void reportMessages(const QString &name, const QStringList &messages);

    const CliRequest &request_;
    QTextStream &out_;
    QTextStream &err_;
    Password::Sources passwords_;
    FILE *progress_;
    bool progressOnTerminal_;
    QString password_;
};
