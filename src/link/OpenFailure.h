#pragma once

#include "link/SerialPort.h"

#include <QList>
#include <QSerialPort>
#include <QString>
#include <functional>
#include <optional>

// Why a serial device could not be opened, told in plain words with the fix:
// a user who may not use the device, another program that holds it, a
// device that is not there.
namespace OpenFailure
{
// The kind of failure an errno of open() stands for.
OpenError::Kind kindOf(int sysErrno);
// A failed open told by its errno alone, for a port that calls open() itself.
OpenError fromErrno(int sysErrno);
// The kind a QSerialPort error stands for, where the system cannot be asked.
// Qt reports a device held by another program as a permission error too.
OpenError::Kind kindOf(QSerialPort::SerialPortError error);

// What the system says to opening `path` now for reading and writing: 0 when
// it opens, else the errno. A device that opens is closed again at once.
// Plain system calls only, so it may run in a forked child.
int probe(const char *path);

// Why opening `device` failed, after QSerialPort's open reported `error`:
// the system is asked again (see probe), and where the device opens fine
// the reason is Qt's (a lock another program holds, a device that is no
// terminal).
OpenError classify(const QString &device, QSerialPort::SerialPortError error);

// The group that owns a device file, and whether this user can be in it.
struct GroupFacts {
    QString group;            // "dialout"
    bool groupMayUse = false; // the group may read and write, and it is not root's
    bool userListed = false;  // the user is a member (the group database says so)
    bool processHas = false;  // this login already has the group
};
std::optional<GroupFacts> groupOf(const QString &device);

// A program that has a device open.
struct Holder {
    qint64 pid = 0;
    QString name; // its command name, "minicom"
};
// The processes whose open files include `device`, as far as /proc lets
// this user see.
QList<Holder> holdersOf(const QString &device);

// Where the facts of a cause line come from: the system, or a test's answers.
struct FactSource {
    std::function<std::optional<GroupFacts>(const QString &device)> group = groupOf;
    std::function<QList<Holder>(const QString &device)> holders = holdersOf;
};

// One line for the engineer: what is wrong and what to do. `detail` is the
// port's own error text, used where nothing better is known.
QString explain(const QString &device, const OpenError &error, const QString &detail = {});
// The same with the facts asked of `facts`.
QString explain(const QString &device, const OpenError &error, const FactSource &facts, const QString &detail = {});
// The same from facts gathered before, for a view that has them already.
QString explain(const QString &device, const OpenError &error, const std::optional<GroupFacts> &group,
                const QList<Holder> &holders, const QString &detail = {});
} // namespace OpenFailure
