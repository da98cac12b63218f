// vx-drive-sim: the simulated drive on a pseudo-terminal. It prints the
// device path of the pty on its first line, then answers Modbus RTU at the
// line's real pace until it is stopped (SIGTERM or SIGINT).

#include "sim/SimDrive.h"
#include "sim/SimLine.h"
#include "sim/SimOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

double monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

timespec toTimespec(double ms)
{
    ms = std::max(ms, 0.0);
    timespec ts{};
    ts.tv_sec = time_t(ms / 1000.0);
    ts.tv_nsec = long((ms - double(ts.tv_sec) * 1000.0) * 1e6);
    return ts;
}

// The pty: the master end we serve, and one slave descriptor of our own so
// the line settings stay raw and the master never sees a hang-up while no
// client has the device open.
struct Pty {
    int master = -1;
    int slave = -1;
    QByteArray path;

    bool open(QString *error)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            *error = QStringLiteral("cannot create a pty: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        const char *name = ptsname(master);
        if (!name) {
            *error = QStringLiteral("no name for the pty");
            return false;
        }
        path = name;
        slave = ::open(name, O_RDWR | O_NOCTTY);
        termios tio{};
        if (slave < 0 || tcgetattr(slave, &tio) != 0) {
            *error = QStringLiteral("cannot open %1: %2")
                         .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // A fresh pty echoes and translates line ends; the drive's line is binary.
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        return true;
    }

    void close()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        slave = master = -1;
    }
};

struct Link {
    QByteArray path;
    ~Link() { remove(); }
    void remove()
    {
        if (!path.isEmpty())
            ::unlink(path.constData());
        path.clear();
    }
};
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vx-drive-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The simulated drive on a pty: prints the device path on the first line, then answers "
                       "Modbus RTU at address 1 with the line's real timing until stopped."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("baud"), QStringLiteral("Line speed for the timing of the answers (default 38400)."),
         QStringLiteral("BAUD"), QStringLiteral("38400")},
        {QStringLiteral("link"), QStringLiteral("Also make PATH a symbolic link to the pty."), QStringLiteral("PATH")},
    });
    addSimOptions(parser);
    parser.process(app);

    bool ok = false;
    const int baud = parser.value(QStringLiteral("baud")).toInt(&ok);
    if (!ok || baud < 300 || baud > 4000000) {
        std::fprintf(stderr, "vx-drive-sim: --baud wants a line speed from 300 to 4000000\n");
        return 2;
    }
    SimDrive drive;
    QString error;
    if (!applySimOptions(parser, drive, &error)) {
        std::fprintf(stderr, "vx-drive-sim: %s\n", qPrintable(error));
        return 2;
    }

    Pty pty;
    if (!pty.open(&error)) {
        std::fprintf(stderr, "vx-drive-sim: %s\n", qPrintable(error));
        return 1;
    }
    Link link;
    if (parser.isSet(QStringLiteral("link"))) {
        const QByteArray target = QFile::encodeName(parser.value(QStringLiteral("link")));
        struct stat st {
        };
        if (lstat(target.constData(), &st) == 0 && S_ISLNK(st.st_mode))
            ::unlink(target.constData()); // left over from an earlier run
        if (symlink(pty.path.constData(), target.constData()) != 0) {
            std::fprintf(stderr, "vx-drive-sim: cannot link %s: %s\n", target.constData(), std::strerror(errno));
            pty.close();
            return 1;
        }
        link.path = target;
    }

    // Signals are taken only inside ppoll, so a stop request is never lost
    // between the check and the wait.
    sigset_t blocked;
    sigset_t waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGINT);
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    bool vanished = false;
    QObject::connect(&drive, &SimDrive::vanished, &drive, [&vanished] { vanished = true; });

    std::printf("%s\n", pty.path.constData());
    std::fflush(stdout);

    SimLine line(drive);
    line.setCharTimeMs(11000.0 / baud); // start, 8 data, 2 stop bits
    QList<SimLine::Timed> outgoing;
    char buf[512];
    while (!g_stop) {
        if (pty.master < 0) {
            // The device is gone; wait to be stopped.
            sigsuspend(&waitMask);
            continue;
        }
        double now = monotonicMs();
        // Each reply byte leaves when it has fully crossed the line.
        QByteArray due;
        while (!outgoing.isEmpty() && outgoing.first().first <= now)
            due.append(char(outgoing.takeFirst().second));
        if (!due.isEmpty() && ::write(pty.master, due.constData(), size_t(due.size())) < 0 && errno != EAGAIN)
            std::fprintf(stderr, "vx-drive-sim: write: %s\n", std::strerror(errno));

        pollfd pfd{pty.master, POLLIN, 0};
        const timespec timeout = toTimespec(outgoing.isEmpty() ? 1000.0 : outgoing.first().first - now);
        const int ready = ppoll(&pfd, 1, &timeout, &waitMask);
        if (ready < 0)
            continue; // a signal: the loop's condition decides
        if (ready == 0)
            continue;
        if (!(pfd.revents & POLLIN)) {
            // A hang-up without data must not turn this loop into a spin.
            const timespec pause = toTimespec(5);
            ppoll(nullptr, 0, &pause, &waitMask);
            continue;
        }
        const ssize_t got = ::read(pty.master, buf, sizeof buf);
        if (got <= 0)
            continue;
        now = monotonicMs();
        for (ssize_t i = 0; i < got && !vanished; ++i)
            line.receive(quint8(buf[i]), now, outgoing);
        if (vanished) {
            // An unplugged adapter: the device node goes away with the master.
            std::fprintf(stderr, "vx-drive-sim: the device vanished\n");
            outgoing.clear();
            pty.close();
            link.remove();
        }
    }
    pty.close();
    link.remove();
    return 0;
}
