/*
 * Checks how a failed port open becomes an error kind and then the sentence shown to the user,
 * first from made-up facts and then against the real system. Table rows feed an errno through
 * OpenFailure::kindOf and explain, with group and holder facts supplied by hand. The later tests
 * produce the same failures with temporary files, a FIFO, a pseudo-terminal, a forked child and a
 * helper process, so they need a POSIX host. Each test creates its own files or terminal, so they
 * share no state and can run in any order.
 */
#include "link/OpenFailure.h"
#include "link/PortRouter.h"
#include "link/PosixSerialPort.h"
#include "link/QtSerialPort.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Kind = OpenError::Kind;
using OpenFailure::GroupFacts;
using OpenFailure::Holder;
using Facts = std::optional<GroupFacts>;
// QtTest keeps the cells of a data table as QVariant, so a type used in addColumn and QFETCH has
// to be known to the meta-type system.
Q_DECLARE_METATYPE(Facts)
Q_DECLARE_METATYPE(QList<Holder>)

// Why a port would not open, from the system's answer to the line the
// engineer reads; and the same answers got from real paths.
class TstOpenFailure : public QObject
{
    Q_OBJECT

    static LineSettings line() { return *LineSettings::parse(QStringLiteral("38400,n,8,2")); }

    // The host ports: QtSerialPort asks the system again after Qt's error,
    // PosixSerialPort has the errno of its own open.
    static std::unique_ptr<SerialPort> hostPort(const QString &kind)
    {
        // Any kind other than "qt" gives the POSIX port, so a data row has to spell "qt" exactly
        // to reach the Qt one.
        if (kind == QLatin1String("qt"))
            return std::make_unique<QtSerialPort>();
        return std::make_unique<PosixSerialPort>();
    }

private slots:
    // Each cause, from the errno of the failed open, with the facts the
    // line names, to the words shown.
    void causeLines_data()
    {
        QTest::addColumn<int>("sysErrno");
        QTest::addColumn<Facts>("group");
        QTest::addColumn<QList<Holder>>("holders");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        // The values are positional: the group's name, then whether the group may use the device.
        // The third is what separates this row from the next: false leads to the usermod advice,
        // true to the advice to log in again.
        const GroupFacts dialout{QStringLiteral("dialout"), true, false, false};
        QTest::newRow("EACCES, not in the group")
            << EACCES << Facts(dialout) << QList<Holder>{} << int(Kind::PermissionDenied)
            << "Permission denied for /dev/ttyUSB0: your user is not in the group \"dialout\" that may use it. Run "
               "\"sudo usermod -aG dialout $USER\", then log out and in again.";
        QTest::newRow("EACCES, added but not logged in again")
            << EACCES << Facts(GroupFacts{QStringLiteral("uucp"), true, true, false}) << QList<Holder>{}
            << int(Kind::PermissionDenied)
            << "Permission denied for /dev/ttyUSB0: your user was added to the group \"uucp\", but this login "
               "does not have it yet. Log out and in again.";
        // EPERM has to land in the same kind as EACCES. With the second value false the line must
        // not advise joining "root", since membership would not open the device; it suggests a
        // change of group instead.
        QTest::newRow("EPERM, only the owner may use it")
            << EPERM << Facts(GroupFacts{QStringLiteral("root"), false, false, false}) << QList<Holder>{}
            << int(Kind::PermissionDenied)
            << "Permission denied for /dev/ttyUSB0: only its owner may use it. Ask the administrator to give it to "
               "a group such as \"dialout\" and to add your user to that group.";
        // An empty optional means the file's group could not be learned, so the line names no
        // group and gives no command.
        QTest::newRow("EACCES, nothing known of the file")
            << EACCES << Facts() << QList<Holder>{} << int(Kind::PermissionDenied)
            << "Permission denied for /dev/ttyUSB0: your user may not use this device.";
        QTest::newRow("EBUSY, held by one program")
            << EBUSY << Facts() << QList<Holder>{{4711, QStringLiteral("minicom")}} << int(Kind::Busy)
            << "/dev/ttyUSB0 is busy: another program has it open (minicom, process 4711). Close it there, then "
               "open the port again.";
        // A holder without a name is shown by its number alone, and holders are joined by a
        // semicolon: "screen, process 12; process 13".
        QTest::newRow("EBUSY, held by two")
            << EBUSY << Facts() << QList<Holder>{{12, QStringLiteral("screen")}, {13, QString()}} << int(Kind::Busy)
            << "/dev/ttyUSB0 is busy: another program has it open (screen, process 12; process 13). Close it "
               "there, then open the port again.";
        // An empty holder list does not turn the error into something else: the port is still
        // busy, and the line admits that the holder is unknown.
        QTest::newRow("EBUSY, holder hidden")
            << EBUSY << Facts() << QList<Holder>{} << int(Kind::Busy)
            << "/dev/ttyUSB0 is busy: another program has it open, which one could not be found out. Close it, "
               "then open the port again.";
        const QString missing =
            "/dev/ttyUSB0 is not there: is the adapter unplugged? Plug it in, then open the port again.";
        QTest::newRow("ENOENT") << ENOENT << Facts() << QList<Holder>{} << int(Kind::Missing) << missing;
        QTest::newRow("ENXIO") << ENXIO << Facts() << QList<Holder>{} << int(Kind::Missing) << missing;
        QTest::newRow("ENODEV") << ENODEV << Facts() << QList<Holder>{} << int(Kind::Missing) << missing;
        // ENOTTY and EIO share Kind::Other but get different sentences, so explain has to look at
        // the errno as well as at the kind.
        QTest::newRow("ENOTTY") << ENOTTY << Facts() << QList<Holder>{} << int(Kind::Other)
                                << "/dev/ttyUSB0 is not a serial port.";
        QTest::newRow("EIO") << EIO << Facts() << QList<Holder>{} << int(Kind::Other)
                             << "/dev/ttyUSB0 could not be opened: Input/output error.";
    }
    void causeLines()
    {
        QFETCH(int, sysErrno);
        QFETCH(Facts, group);
        QFETCH(QList<Holder>, holders);
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The kind comes from kindOf and not from the row, so one row checks both the mapping and
        // the sentence built on its result. For EBUSY, for instance, kindOf must give Busy before
        // the text can match.
        const OpenError error{OpenFailure::kindOf(sysErrno), sysErrno};
        QCOMPARE(int(error.kind), kind);
        QCOMPARE(OpenFailure::explain(QStringLiteral("/dev/ttyUSB0"), error, group, holders), text);
    }

    // Where the system cannot be asked, Qt's error decides; with no errno at
    // all the port's own text is shown.
    void qtErrorsAlone()
    {
        QCOMPARE(OpenFailure::kindOf(QSerialPort::DeviceNotFoundError), Kind::Missing);
        QCOMPARE(OpenFailure::kindOf(QSerialPort::OpenError), Kind::Busy);
        // An errno of 0 stands for "no answer from the system". Only then does the last argument
        // count here, and explain adds the full stop: "Unknown error" ends as "Unknown error."
        QCOMPARE(OpenFailure::explain(QStringLiteral("COM7"), OpenError{Kind::Other, 0}, {}, {},
                                      QStringLiteral("Unknown error")),
                 QStringLiteral("COM7 could not be opened: Unknown error."));
    }

    // Real paths through the host port and the router in front of it.
    void realPaths_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("sysErrno");
        // Both host ports get identical expectations, so a caller can rely on the same kind and
        // errno whichever port is behind the router.
        for (const char *port : {"qt", "posix"}) {
            QTest::addRow("%s, missing", port) << port << "missing" << int(Kind::Missing) << ENOENT;
            // "file" is created as a plain file, so looking up "file/tty" fails with ENOTDIR. That
            // still counts as Missing, because no device can exist at such a path.
            QTest::addRow("%s, under a plain file", port) << port << "file/tty" << int(Kind::Missing) << ENOTDIR;
            // A FIFO and /dev/null exist and can be opened, but they are not terminals. ENOTTY
            // therefore comes from treating them as one, not from the open call itself.
            QTest::addRow("%s, FIFO", port) << port << "fifo" << int(Kind::Other) << ENOTTY;
            QTest::addRow("%s, /dev/null", port) << port << "/dev/null" << int(Kind::Other) << ENOTTY;
            QTest::addRow("%s, directory", port) << port << "dir" << int(Kind::Other) << EISDIR;
        }
    }
    void realPaths()
    {
        QFETCH(QString, port);
        QFETCH(QString, name);
        QFETCH(int, kind);
        QFETCH(int, sysErrno);
        QTemporaryDir dir;
        // The temporary QFile is destroyed at the end of the statement, which closes it and leaves
        // an empty file behind for the "file/tty" row.
        QVERIFY(QFile(dir.filePath("file")).open(QIODevice::WriteOnly));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        QVERIFY(QDir(dir.path()).mkdir("dir"));
        const QString path = name.startsWith('/') ? name : dir.filePath(name);

        const std::unique_ptr<SerialPort> host = hostPort(port);
        // The router is built on the host port, so the host is declared first and is destroyed
        // after it.
        PortRouter router(*host);
        QVERIFY(!router.open(path, line()));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // argument. The router must pass on the host's error unchanged, errno included.
        QCOMPARE(router.lastOpenError(), (OpenError{Kind(kind), sysErrno}));
        QCOMPARE(host->lastOpenError(), router.lastOpenError());
        QVERIFY(!OpenFailure::explain(path, router.lastOpenError()).isEmpty());
    }

    // A terminal opens and leaves no reason; a second port on it while the
    // first holds it finds it busy, and the line for it says so.
    void aHeldTerminalIsBusy_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("qt") << "qt";
        QTest::newRow("posix") << "posix";
    }
    void aHeldTerminalIsBusy()
    {
        QFETCH(QString, port);
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // The slave side can be opened only after grantpt and unlockpt, so both come before its
        // name is used.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        // ptsname returns a static buffer that a later call may overwrite, so the name is copied
        // into a QString at once.
        const QString slave = QString::fromLocal8Bit(::ptsname(master));
        const std::unique_ptr<SerialPort> first = hostPort(port);
        QVERIFY2(first->open(slave, line()), qPrintable(first->errorText()));
        // A successful open must leave a default OpenError, so that no stale reason can be shown
        // later.
        QCOMPARE(first->lastOpenError(), OpenError{});
        const std::unique_ptr<SerialPort> second = hostPort(port);
        QVERIFY(!second->open(slave, line()));
        QCOMPARE(second->lastOpenError().kind, Kind::Busy);
        QVERIFY(OpenFailure::explain(slave, second->lastOpenError())
                    .startsWith(slave + QStringLiteral(" is busy: another program has it open")));
        // The port lets go of the slave before the master is closed; the other order would hang up
        // the terminal under an open port.
        first->close();
        ::close(master);
    }

    // Permission denied on a real path. Root passes every permission check,
    // so there the open is tried in a child that has become "nobody".
    void permissionDeniedOnARealPath()
    {
        QTemporaryDir dir;
        // QTemporaryDir makes its directory accessible to the owner only. Without the execute bits
        // for group and others, the child below would be refused at the directory, and the mode of
        // the file itself would go untested.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ExeGroup | QFileDevice::ExeOther);
        const QString path = dir.filePath("ttyLocked");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // An ordinary user owns this file, so only mode 0 shuts that user out. As root the file
        // belongs to root, and 0600 is enough to refuse the child.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), ::geteuid() == 0 ? 0600 : 0) == 0);
        const QByteArray encoded = QFile::encodeName(path);

        int sysErrno = 0;
        if (::geteuid() != 0) {
            sysErrno = OpenFailure::probe(encoded.constData());
        } else {
            int fds[2];
            QCOMPARE(::pipe(fds), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                // The -1 stays if changing the user fails, so the comparison with EACCES then
                // fails instead of reporting a probe made as root. The group is changed first,
                // because setgid would no longer be permitted once setuid has given up root.
                int e = -1;
                if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                    e = OpenFailure::probe(encoded.constData());
                // The child reports through the pipe and leaves by _exit, which runs no
                // destructors; otherwise its copy of QTemporaryDir would delete the directory the
                // parent still uses.
                [[maybe_unused]] const auto n = ::write(fds[1], &e, sizeof e);
                ::_exit(0);
            }
            ::close(fds[1]);
            // The parent has closed its own write end, so if the child dies without writing, read
            // returns 0 and the size check fails instead of blocking forever.
            QCOMPARE(::read(fds[0], &sysErrno, sizeof sysErrno), ssize_t(sizeof sysErrno));
            ::close(fds[0]);
            ::waitpid(child, nullptr, 0);
        }
        QCOMPARE(sysErrno, EACCES);
        QCOMPARE(OpenFailure::kindOf(sysErrno), Kind::PermissionDenied);
        QVERIFY(OpenFailure::explain(path, {Kind::PermissionDenied, sysErrno})
                    .startsWith(QStringLiteral("Permission denied for ") + path + QStringLiteral(": ")));
    }

    // The group named is the one that owns the device file, and it counts
    // as one to join only while it may read and write.
    void theDeviceGroup()
    {
        // An ordinary user may give a file only to a group they belong to, so their own effective
        // group is used. Root may pick any group and takes "dialout", or "nogroup" where that does
        // not exist.
        gid_t gid = ::getegid();
        if (::geteuid() == 0) {
            const group *g = ::getgrnam("dialout");
            if (!g)
                g = ::getgrnam("nogroup");
            QVERIFY2(g, "no group to give the file to");
            gid = g->gr_gid;
        }
        if (gid == 0)
            QSKIP("only root's group is at hand");
        const QString name = QString::fromLocal8Bit(::getgrgid(gid)->gr_name);
        QTemporaryDir dir;
        const QString path = dir.filePath("ttyFake");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QByteArray encoded = QFile::encodeName(path);
        // An owner of -1 tells chown to leave the owner alone and change only the group.
        QCOMPARE(::chown(encoded.constData(), uid_t(-1), gid), 0);

        QCOMPARE(::chmod(encoded.constData(), 0660), 0);
        Facts facts = OpenFailure::groupOf(path);
        QVERIFY(facts.has_value());
        QCOMPARE(facts->group, name);
        QVERIFY(facts->groupMayUse);

        // 0640 lets the group read but not write, so groupMayUse has to turn false although the
        // group is the same.
        QCOMPARE(::chmod(encoded.constData(), 0640), 0);
        facts = OpenFailure::groupOf(path);
        QVERIFY(facts && !facts->groupMayUse);

        // A file that cannot be found yields no facts at all, the case in which explain falls back
        // to its general sentence.
        QVERIFY(!OpenFailure::groupOf(dir.filePath("gone")).has_value());
    }

    // The program that holds a device is named, with its process number.
    void theHolderIsNamed()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("ttyHeld");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // The test has closed its own handle by now, so the empty list is a baseline: the holder
        // found later must be the helper process.
        QVERIFY(OpenFailure::holdersOf(path).isEmpty());

        QProcess sleeper;
        // With the file as its standard input, the helper keeps it open for as long as it runs,
        // without needing to know anything about it.
        sleeper.setStandardInputFile(path);
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(sleeper.waitForStarted());
        QList<Holder> holders;
        // Between fork and exec the child already has the file open but still carries the test's
        // name. Such a result is thrown away and asked for again, up to 100 times with 10 ms
        // pauses, about a second. If "sleep" never shows up, the list stays empty and the size
        // check fails.
        for (int i = 0; i < 100 && holders.isEmpty(); ++i) { // until the child has exec'd
            holders = OpenFailure::holdersOf(path);
            if (holders.isEmpty() || holders.first().name != QStringLiteral("sleep")) {
                holders.clear();
                QThread::msleep(10);
            }
        }
        QCOMPARE(holders.size(), 1);
        QCOMPARE(holders.first().pid, sleeper.processId());
        // No holders are passed here, yet the name and process number are expected, so this short
        // form of explain has to look them up itself. The helper must therefore still be running
        // at this point.
        QCOMPARE(OpenFailure::explain(path, {Kind::Busy, EBUSY}),
                 QStringLiteral("%1 is busy: another program has it open (sleep, process %2). Close it there, then "
                                "open the port again.")
                     .arg(path)
                     .arg(sleeper.processId()));
        sleeper.kill();
        sleeper.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TstOpenFailure)
#include "tst_openfailure.moc"
