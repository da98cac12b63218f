#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;
class SimDrive;

// Command-line settings of the simulated drive, shared by the pty program and
// by the main program's in-process simulated drive. Every option is optional:
//   --fault-record K=BITS   fault record K (0..9), BITS decimal or 0x hex; repeatable
//   --user-password N, --admin-password N, --model N, --firmware N
//   --set REG=VALUE         any register's working value; repeatable
//   --state FILE            EEPROM image kept across restarts
//   --turnaround-ms MS      the drive's turnaround before it answers
//   --fault NAME[:COUNT]    misbehaviour for the next COUNT requests (all when no COUNT)
//   --fault late-reply:K:MS request K answered MS ms late, request K + 1 not at all
//   --ignore-writes REG     REG answers writes but keeps its value; repeatable
//   --plant KEY=VALUE,...   the winding and loop of the step test (StepModel::Plant)
void addSimOptions(QCommandLineParser &parser);

// Applies the options given to `drive`. Returns false with a one-line reason
// in `error` (when not null) for the first option that cannot be used; the
// drive may then hold the options applied before it.
bool applySimOptions(const QCommandLineParser &parser, SimDrive &drive, QString *error);

// The options above as they were given to `parser`, to set up further drives
// the same way (each with a parser of its own, e.g. one per thread).
QStringList simArguments(const QCommandLineParser &parser);
