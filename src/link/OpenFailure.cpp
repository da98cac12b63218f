#include "link/OpenFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace OpenFailure
{
OpenError::Kind kindOf(int sysErrno)
{
    switch (sysErrno) {
    case 0: return OpenError::Kind::None;
    case EACCES:
    case EPERM: return OpenError::Kind::PermissionDenied;
    case EBUSY: return OpenError::Kind::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR: return OpenError::Kind::Missing;
    // ENOTTY from probe() ends here too, which is why explain() looks at the errno again for the
    // Other kind.
    default: return OpenError::Kind::Other;
    }
}

OpenError fromErrno(int sysErrno)
{
    return {kindOf(sysErrno), sysErrno};
}

OpenError::Kind kindOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError: return OpenError::Kind::None;
    case QSerialPort::DeviceNotFoundError: return OpenError::Kind::Missing;
    case QSerialPort::PermissionError: return OpenError::Kind::PermissionDenied;
    // Qt reports this when the port object is already open, so the device exists and is in use.
    case QSerialPort::OpenError: return OpenError::Kind::Busy;
    default: return OpenError::Kind::Other;
    }
}

// O_NOCTTY keeps the device from becoming this process's controlling terminal, and O_CLOEXEC keeps
// the descriptor out of a program started by exec while it is open.
int probe(const char *path)
{
#ifdef Q_OS_UNIX
    struct stat st {
    };
    if (::stat(path, &st) != 0)
        return errno;
    // Non-blocking, so a modem line that waits for carrier does not hang here.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const bool terminal = ::isatty(fd);
    ::close(fd);
    // ENOTTY is this function's own verdict on a path that opens but is no terminal, such as
    // /dev/null.
    return terminal ? 0 : ENOTTY;
#else
    Q_UNUSED(path);
    return 0;
#endif
}

OpenError classify(const QString &device, QSerialPort::SerialPortError error)
{
#ifdef Q_OS_UNIX
    // Qt folds several causes into one error code (a device held by another
    // program and one this user may not use are both permission errors), so
    // the system is asked once more, on the path itself.
    const int e = probe(QFile::encodeName(device).constData());
    // The errno outranks Qt's code: a PermissionError whose probe gives EBUSY becomes Busy, not
    // PermissionDenied.
    if (e != 0)
        return {kindOf(e), e};
    // It opens fine now. What stopped the port is then the lock file that
    // another program holding the device keeps, or this port already open.
    if (error == QSerialPort::PermissionError || error == QSerialPort::OpenError)
        return {OpenError::Kind::Busy, 0};
    // A DeviceNotFoundError becomes Other here, since the device has just been opened. With an
    // errno of 0, explain() falls back on the port's own error text.
    return {error == QSerialPort::NoError ? OpenError::Kind::None : OpenError::Kind::Other, 0};
#else
    Q_UNUSED(device);
    return {kindOf(error), 0};
#endif
}

// Gives nullopt when the path cannot be examined; permissionLine() then uses its general sentence.
std::optional<GroupFacts> groupOf(const QString &device)
{
#ifdef Q_OS_UNIX
    struct stat st {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return std::nullopt;
    GroupFacts facts;
    QStringList members;
    // The record lies in storage that later group lookups may overwrite, so the name and members
    // are copied at once. A group id without a name is shown as its number.
    if (const group *g = ::getgrgid(st.st_gid)) {
        facts.group = QString::fromLocal8Bit(g->gr_name);
        for (char **m = g->gr_mem; m && *m; ++m)
            members << QString::fromLocal8Bit(*m);
    } else {
        facts.group = QString::number(st.st_gid);
    }
    // Group 0 never counts, so that nobody is told to join root's group: root with mode 0660 gives
    // false, another group with 0660 gives true, and with 0640 false again.
    facts.groupMayUse = st.st_gid != 0 && (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    // A user's primary group is usually not in the member list, so the password entry is compared
    // as well.
    if (const passwd *pw = ::getpwuid(::getuid()))
        facts.userListed = pw->pw_gid == st.st_gid || members.contains(QString::fromLocal8Bit(pw->pw_name));
    // The database may already list a user whose running login lacks the group, so the process is
    // asked separately. The effective group is checked by itself because getgroups() need not
    // include it.
    facts.processHas = ::getegid() == st.st_gid;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(n, 0)));
    // The first call only counted the groups. The list is used only if the second call returns
    // that same number.
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        facts.processHas = facts.processHas || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    return facts;
#else
    Q_UNUSED(device);
    return std::nullopt;
#endif
}

QList<Holder> holdersOf(const QString &device)
{
    QList<Holder> out;
#ifdef Q_OS_LINUX
    // The links under /proc name the resolved path, so a symbolic link to the device would never
    // match them.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (canonical.isEmpty())
        return out;
    const QByteArray target = QFile::encodeName(canonical);
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric || id == qint64(::getpid()))
            continue; // this program is not "another program"
        // Other users' descriptors stay hidden unless this is root.
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // Without QDir::System the listing would leave out links that lead to device files.
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
        for (const QString &fd : fds) {
            char link[4096];
            const QByteArray path = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            const ssize_t len = ::readlink(path.constData(), link, sizeof link);
            // readlink() writes no terminating zero, so the lengths must agree before the bytes
            // are compared. A failed call gives -1, which matches no length.
            if (len == target.size() && std::memcmp(link, target.constData(), size_t(len)) == 0) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                const QString name =
                    comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
                out.append({id, name});
                // One match is enough: a process with several descriptors on the device is listed
                // once.
                break;
            }
        }
    }
#else
    Q_UNUSED(device);
#endif
    return out;
}

namespace
{
QString permissionLine(const QString &device, const std::optional<GroupFacts> &group)
{
    if (group && group->groupMayUse && !group->processHas) {
        if (group->userListed) {
            return QStringLiteral("Permission denied for %1: your user was added to the group \"%2\", but this "
                                  "login does not have it yet. Log out and in again.")
                .arg(device, group->group);
        }
        return QStringLiteral("Permission denied for %1: your user is not in the group \"%2\" that may use it. "
                              "Run \"sudo usermod -aG %2 $USER\", then log out and in again.")
            .arg(device, group->group);
    }
    if (group && !group->groupMayUse) {
        return QStringLiteral("Permission denied for %1: only its owner may use it. Ask the administrator to "
                              "give it to a group such as \"dialout\" and to add your user to that group.")
            .arg(device);
    }
    // Reached when there are no group facts, or when this login has the group and was refused all
    // the same.
    return QStringLiteral("Permission denied for %1: your user may not use this device.").arg(device);
}

QString busyLine(const QString &device, const QList<Holder> &holders)
{
    // An empty list means only that no holder could be seen, not that there is none.
    if (holders.isEmpty()) {
        return QStringLiteral("%1 is busy: another program has it open, which one could not be found out. "
                              "Close it, then open the port again.")
            .arg(device);
    }
    QStringList who;
    // Holders 812 "minicom" and 900 without a name give "minicom, process 812; process 900".
    for (const Holder &h : holders)
        who << (h.name.isEmpty() ? QStringLiteral("process %1").arg(h.pid)
                                 : QStringLiteral("%1, process %2").arg(h.name).arg(h.pid));
    return QStringLiteral("%1 is busy: another program has it open (%2). Close it there, then open the port again.")
        .arg(device, who.join(QStringLiteral("; ")));
}
} // namespace

QString explain(const QString &device, const OpenError &error, const std::optional<GroupFacts> &group,
                const QList<Holder> &holders, const QString &detail)
{
    switch (error.kind) {
    case OpenError::Kind::None: return {};
    case OpenError::Kind::PermissionDenied: return permissionLine(device, group);
    case OpenError::Kind::Busy: return busyLine(device, holders);
    case OpenError::Kind::Missing:
        return QStringLiteral("%1 is not there: is the adapter unplugged? Plug it in, then open the port again.")
            .arg(device);
    case OpenError::Kind::Other: break;
    }
    if (error.sysErrno == ENOTTY)
        return QStringLiteral("%1 is not a serial port.").arg(device);
    // The system's text wins over the port's own, which is used only when there is no errno.
    const QString why = error.sysErrno ? QString::fromLocal8Bit(std::strerror(error.sysErrno)) : detail;
    return why.isEmpty() ? QStringLiteral("%1 could not be opened.").arg(device)
                         : QStringLiteral("%1 could not be opened: %2.").arg(device, why);
}

QString explain(const QString &device, const OpenError &error, const FactSource &facts, const QString &detail)
{
    // Only the facts the line needs: a look through /proc costs time.
    const std::optional<GroupFacts> group =
        error.kind == OpenError::Kind::PermissionDenied ? facts.group(device) : std::nullopt;
    const QList<Holder> holders = error.kind == OpenError::Kind::Busy ? facts.holders(device) : QList<Holder>();
    return explain(device, error, group, holders, detail);
}

QString explain(const QString &device, const OpenError &error, const QString &detail)
{
    // A default FactSource carries groupOf() and holdersOf(), so this form asks the real system.
    return explain(device, error, FactSource{}, detail);
}
} // namespace OpenFailure
