#include "link/PosixSerialPort.h"

#include "link/ModbusLink.h"
#include "link/OpenFailure.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace
{
QString sysText(int sysErrno)
{
    return QString::fromLocal8Bit(std::strerror(sysErrno));
}

// The termios speed of a standard rate; B0 for any other.
speed_t speedOf(qint32 baud)
{
    switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
#ifdef B460800
    case 460800: return B460800;
#endif
#ifdef B921600
    case 921600: return B921600;
#endif
    default: return B0;
    }
}

// Errors of an open descriptor that mean the device itself has gone.
bool meansGone(int sysErrno)
{
    return sysErrno == EIO || sysErrno == ENXIO || sysErrno == ENODEV || sysErrno == EBADF || sysErrno == EPIPE;
}

double steadyMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}
} // namespace

bool PosixSerialPort::applyLineSettings(termios &t, const LineSettings &s, QString *why)
{
    const speed_t speed = speedOf(s.baud);
    if (speed == B0) {
        *why = QStringLiteral("%1 baud is not a standard rate").arg(s.baud);
        return false;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    t.c_cflag &= ~tcflag_t(CMSPAR);
#endif
#ifdef CRTSCTS
    t.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
    t.c_cflag |= CLOCAL | CREAD;
    // Parity is the CRC's business: a byte that fails it is passed on as it came.
    t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK);
    switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
    }
    if (s.stopBits == 2)
        t.c_cflag |= CSTOPB;
    switch (s.parity) {
    case 'e': t.c_cflag |= PARENB; break;
    case 'o': t.c_cflag |= PARENB | PARODD; break;
#ifdef CMSPAR
    case 'm': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 's': t.c_cflag |= PARENB | CMSPAR; break;
#else
    case 'm':
    case 's': *why = QStringLiteral("mark and space parity are not supported on this system"); return false;
#endif
    default: break;
    }
    // A look returns at once with what is there, never waiting for bytes.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return true;
}

PosixSerialPort::IdleWatch PosixSerialPort::defaultIdleWatch()
{
#ifdef Q_OS_LINUX
    // Both of Qt's event loops here (glib's and Qt's own) tell an exception
    // notifier of a hung-up line (POLLHUP, POLLERR) and never of data.
    return IdleWatch::HangUp;
#else
    return IdleWatch::Timer;
#endif
}

PosixSerialPort::PosixSerialPort(IdleWatch watch) : watch_(watch)
{
    hangUp_.setEnabled(false);
    QObject::connect(&hangUp_, &QSocketNotifier::activated, &hangUp_, [this] { lineThere(); });
    idleCheck_.setSingleShot(true);
    idleCheck_.setInterval(IdleCheckMs);
    QObject::connect(&idleCheck_, &QTimer::timeout, &idleCheck_, [this] {
        if (lineThere())
            idleCheck_.start();
    });
}

PosixSerialPort::~PosixSerialPort()
{
    close();
}

bool PosixSerialPort::failOpen(const QString &device, int fd, OpenError error, const QString &what)
{
    if (fd >= 0)
        ::close(fd);
    openError_ = error;
    error_ = QStringLiteral("%1: %2").arg(device, what);
    qCWarning(lcFrames) << "cannot open" << device << ":" << what;
    return false;
}

bool PosixSerialPort::open(const QString &device, const LineSettings &s)
{
    close();
    const QByteArray path = QFile::encodeName(device);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return failOpen(device, -1, OpenFailure::fromErrno(e), sysText(e));
    }
    if (!::isatty(fd))
        return failOpen(device, fd, OpenFailure::fromErrno(ENOTTY), sysText(ENOTTY));
    // Two of these ports refuse each other through the lock, also where
    // TIOCEXCL (set below) does not bind, as for root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        if (e == EWOULDBLOCK)
            return failOpen(device, fd, {OpenError::Kind::Busy, e}, QStringLiteral("locked by another program"));
        return failOpen(device, fd, OpenFailure::fromErrno(e), sysText(e));
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        const int e = errno;
        return failOpen(device, fd, OpenFailure::fromErrno(e), sysText(e));
    }
    QString why;
    if (!applyLineSettings(t, s, &why))
        return failOpen(device, fd, {OpenError::Kind::Other, EINVAL}, why);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        const int e = errno;
        return failOpen(device, fd, OpenFailure::fromErrno(e), sysText(e));
    }
    // Last, so that no failure leaves the tty exclusive behind us: from here
    // on the tty refuses every other opener but root.
    if (::ioctl(fd, TIOCEXCL) != 0) {
        const int e = errno;
        return failOpen(device, fd, OpenFailure::fromErrno(e), sysText(e));
    }
    ::tcflush(fd, TCIOFLUSH);

    fd_ = fd;
    device_ = device;
    charTimeMs_ = s.charTimeMs();
    error_.clear();
    openError_ = {};
    if (watch_ == IdleWatch::HangUp) {
        hangUp_.setSocket(fd_);
        hangUp_.setEnabled(true);
    } else {
        idleCheck_.start();
    }
    return true;
}

void PosixSerialPort::close()
{
    if (fd_ < 0)
        return;
    hangUp_.setEnabled(false);
    idleCheck_.stop();
    // The tty keeps TIOCEXCL for as long as anyone has it open, not only us.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_); // the lock goes with the descriptor
    fd_ = -1;
}

void PosixSerialPort::used()
{
    // The idle check runs only after the port has gone unused for a while:
    // during a transaction every look checks the line itself.
    if (watch_ == IdleWatch::Timer)
        idleCheck_.start();
}

bool PosixSerialPort::lineThere()
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return true; // the poll itself failed (no memory): no verdict on the line
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
        lose(p.revents & POLLNVAL ? QStringLiteral("descriptor no longer valid") : QStringLiteral("line hung up"));
        return false;
    }
    return true;
}

bool PosixSerialPort::stillThereAfter(int sysErrno, const char *what)
{
    if (meansGone(sysErrno)) {
        lose(QStringLiteral("%1: %2").arg(QLatin1String(what), sysText(sysErrno)));
        return false;
    }
    qCWarning(lcFrames) << device_ << what << "failed:" << sysText(sysErrno);
    return true;
}

void PosixSerialPort::lose(const QString &why)
{
    if (fd_ < 0)
        return;
    error_ = QStringLiteral("%1: %2").arg(device_, why);
    qCWarning(lcFrames) << "serial device lost:" << error_;
    ::tcflush(fd_, TCIOFLUSH); // nothing waits for output that can no longer go
    close();
    reportLost();
}

void PosixSerialPort::discardOutput()
{
    if (fd_ >= 0 && ::tcflush(fd_, TCOFLUSH) != 0)
        stillThereAfter(errno, "discarding output");
}

void PosixSerialPort::discardInput()
{
    if (fd_ >= 0 && ::tcflush(fd_, TCIFLUSH) != 0)
        stillThereAfter(errno, "discarding input");
}

qint64 PosixSerialPort::bytesWaiting()
{
    if (!lineThere())
        return 0;
    used();
    int n = 0;
    if (::ioctl(fd_, FIONREAD, &n) != 0) {
        stillThereAfter(errno, "counting input");
        return 0;
    }
    return n;
}

QByteArray PosixSerialPort::readAll()
{
    if (!lineThere())
        return {};
    used();
    QByteArray out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, qsizetype(n));
            continue; // a read may stop where the kernel's ring wraps
        }
        if (n == 0)
            break; // VMIN = VTIME = 0: nothing more there
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            stillThereAfter(errno, "reading");
        break;
    }
    return out;
}

bool PosixSerialPort::write(const QByteArray &bytes)
{
    if (!lineThere())
        return false;
    used();
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    double deadline = -1;
    double bound = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd_, at, size_t(left));
        if (n > 0) {
            at += n;
            left -= n;
            deadline = -1; // the device is taking bytes: the bound is for a stall
            continue;
        }
        const int e = n < 0 ? errno : EAGAIN;
        if (e == EINTR)
            continue;
        if (e != EAGAIN && e != EWOULDBLOCK) {
            if (stillThereAfter(e, "writing"))
                error_ = QStringLiteral("%1: writing: %2").arg(device_, sysText(e));
            return false;
        }
        // The device's queue is full: wait for room, but not for ever. A
        // line that drains at its speed takes the bytes in their line time.
        const double now = steadyMs();
        if (deadline < 0) {
            bound = std::max(double(WriteStallMs), 2.0 * double(left) * charTimeMs_);
            deadline = now + bound;
        }
        if (now >= deadline) {
            error_ = QStringLiteral("%1: writing: %2 bytes not taken within %3 ms")
                         .arg(device_)
                         .arg(left)
                         .arg(std::lround(bound));
            qCWarning(lcFrames) << error_;
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int r = ::poll(&p, 1, int(std::ceil(deadline - now)));
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lose(QStringLiteral("line hung up while writing"));
            return false;
        }
    }
    return true;
}
