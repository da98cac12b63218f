#pragma once

#include "link/SerialPort.h"

#include <QSocketNotifier>
#include <QTimer>

#include <termios.h>

// The host's serial device on termios directly. Nothing watches the bytes
// as they arrive: the link looks at the receive queue only when one of its
// waits ends, so the port reads the kernel's count (FIONREAD) and takes the
// bytes then, and the program is not woken once per reply byte.
//
// A device that goes away (an unplugged adapter, a pty whose other end
// closed) is noticed at each look, read and write by a poll that does not
// wait, and, while nothing touches the port, by the idle watch. The port then
// closes itself and reports the loss once. Bytes that arrive while the port
// is idle stay in the kernel for the link to count and discard.
class PosixSerialPort final : public SerialPort
{
public:
    // How a device lost while the port is idle is noticed.
    enum class IdleWatch {
        // A socket notifier for the line's hang-up only (no data), armed
        // while the port is open: it never fires while the device is there.
        HangUp,
        // A check every IdleCheckMs once the port has gone unused for as long,
        // for event loops that cannot watch for a hang-up alone.
        Timer,
    };
    static constexpr int IdleCheckMs = 500;
    // What this system's event loop supports.
    static IdleWatch defaultIdleWatch();

    explicit PosixSerialPort(IdleWatch watch = defaultIdleWatch());
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort &) = delete;
    PosixSerialPort &operator=(const PosixSerialPort &) = delete;

    // Raw, no flow control, VMIN = VTIME = 0, both queues flushed. The device
    // is held exclusively (TIOCEXCL, and an flock so that two of these refuse
    // each other even where TIOCEXCL does not bind, as for root). Standard
    // rates only: another rate fails with EINVAL rather than being rounded.
    bool open(const QString &device, const LineSettings &settings) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    void discardOutput() override;
    void discardInput() override;
    qint64 bytesWaiting() override;
    // Writes every byte at once. A device whose queue is full is waited for,
    // but when it takes nothing for twice the line time of what is left (at
    // least WriteStallMs), the write fails and the port stays open.
    bool write(const QByteArray &bytes) override;
    QByteArray readAll() override;
    QString errorText() const override { return error_; }
    OpenError lastOpenError() const override { return openError_; }

    // Raw mode and `settings` written into `t`: false, with the reason, for
    // a rate or parity this system's termios cannot express.
    static bool applyLineSettings(termios &t, const LineSettings &settings, QString *why);

    static constexpr int WriteStallMs = 100;
    IdleWatch idleWatch() const { return watch_; }
    int handle() const { return fd_; }

private:
    bool failOpen(const QString &device, int fd, OpenError error, const QString &what);
    // False, and the port closed and the loss reported, when the line is gone.
    bool lineThere();
    bool stillThereAfter(int sysErrno, const char *what);
    void lose(const QString &why);
    void used();

    IdleWatch watch_;
    int fd_ = -1;
    double charTimeMs_ = 0;
    QString device_;
    QString error_;
    OpenError openError_;
    QSocketNotifier hangUp_{QSocketNotifier::Exception};
    QTimer idleCheck_;
};
