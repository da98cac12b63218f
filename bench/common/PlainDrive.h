#pragma once

// The drive's protocol written plainly, as the reference the benchmarks hold
// the program against: vx-drive-sim as a child process, the CRC, request
// frames, and a raw tty with one write() per byte, absolute sleeps and a
// look at the reply once its wait is over.

#include "common/BenchStats.h"
#include "link/Registers.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <algorithm>
#include <array>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace bench
{
constexpr int kBaudK = 38;
constexpr int replyWait(int expectLen)
{
    return expectLen * 10 / kBaudK + 5;
}
constexpr int shortWait(int expectLen)
{
    return expectLen / kBaudK + 1;
}

constexpr double kWritePauseMs = 50;

// vx-drive-sim on a pty of its own; the device is the first line it prints.
struct SimProcess {
    QProcess process;
    QString device;
    bool start()
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VX_DRIVE_SIM), {});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return false;
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !device.isEmpty();
    }
    ~SimProcess()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
    }
};

inline quint16 crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

inline QByteArray frame(quint8 function, quint16 reg, quint16 data)
{
    QByteArray f;
    f.append(char(1)).append(char(function));
    f.append(char(reg >> 8)).append(char(reg & 0xFF));
    f.append(char(data >> 8)).append(char(data & 0xFF));
    const quint16 crc = crc16(f);
    return f.append(char(crc & 0xFF)).append(char(crc >> 8));
}

// The protocol written plainly: a raw tty, one write() per byte, absolute
// sleeps on CLOCK_MONOTONIC, and a look at the reply once its wait is over.
class PlainDrive
{
public:
    ~PlainDrive()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open(const QString &device)
    {
        fd_ = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B38400);
        cfsetospeed(&t, B38400);
        t.c_cflag |= CSTOPB | CLOCAL | CREAD;
        return tcsetattr(fd_, TCSANOW, &t) == 0;
    }

    // One transaction; false when the reply was not whole or not right.
    bool transaction(const QByteArray &request, int replyLen, double waitMs, double shortMs, double settleMs,
                     QByteArray *reply = nullptr)
    {
        tcflush(fd_, TCIFLUSH);
        for (const char byte : request) {
            if (::write(fd_, &byte, 1) != 1)
                return false;
            pacer_.sleepFor(1);
        }
        pacer_.sleepFor(waitMs);
        ++transactions;
        // The protocol counts every further look as a failed attempt; this
        // loop does not, but says how often its drive answered that late.
        if (waiting() < replyLen && replyLen * 11 / 38.4 < waitMs)
            ++lateReplies;
        // A reply longer than its wait (the block) is looked at again until
        // it has had its line time.
        const double giveUp = bench::monoMs() + replyLen * 11 / 38.4 + 20;
        while (waiting() < replyLen && bench::monoMs() < giveUp)
            pacer_.sleepFor(1);
        QByteArray got(std::max(waiting(), 0), '\0');
        const ssize_t n = got.isEmpty() ? 0 : ::read(fd_, got.data(), size_t(got.size()));
        got.resize(n > 0 ? int(n) : 0);
        pacer_.sleepFor(shortMs);
        pacer_.sleepFor(settleMs);
        const bool ok =
            got.size() == replyLen && got[0] == request[0] && got[1] == request[1] &&
            crc16(got.left(replyLen - 2)) == quint16(quint8(got[replyLen - 2]) | quint8(got[replyLen - 1]) << 8);
        if (reply)
            *reply = got;
        return ok;
    }

    // Transactions, and those whose reply was not whole when its wait was
    // over although its line time fits the wait (the program's first look).
    long transactions = 0;
    long lateReplies = 0;

    bool readParameters(std::array<quint16, 16> &values)
    {
        bool ok = true;
        for (size_t i = 0; i < values.size(); ++i) {
            QByteArray reply;
            ok = transaction(frame(3, Reg::ParameterSet[i], 1), 7, replyWait(8), shortWait(8), replyWait(8), &reply) &&
                 ok;
            if (reply.size() == 7)
                values[i] = quint16(quint8(reply[3]) << 8 | quint8(reply[4]));
        }
        return ok;
    }
    bool writeParameters(const std::array<quint16, 16> &values)
    {
        bool ok = true;
        for (size_t i = 0; i < values.size(); ++i) {
            ok = transaction(frame(6, Reg::ParameterSet[i], values[i]), 8, replyWait(8), shortWait(8), replyWait(8)) &&
                 ok;
            if (i + 1 < values.size())
                pacer_.sleepFor(kWritePauseMs);
        }
        return ok;
    }
    bool start(quint16 kp, quint16 ki, quint16 currentQ10)
    {
        const int w = 8;
        return transaction(frame(6, Reg::Kp, kp), 8, replyWait(w), shortWait(w), replyWait(w)) &&
               transaction(frame(6, Reg::Ki, ki), 8, replyWait(w), shortWait(w), replyWait(w)) &&
               transaction(frame(6, Reg::TestCurrent, currentQ10), 8, shortWait(w), shortWait(w), replyWait(w)) &&
               transaction(frame(6, Reg::StepTest, 1), 8, replyWait(w) + 495, shortWait(w), 0) &&
               transaction(frame(3, Reg::StepSamples, Reg::StepSampleCount), 405, replyWait(406), shortWait(406), 0);
    }

private:
    int waiting() const
    {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 ? n : -1;
    }
    int fd_ = -1;
    bench::PlainPacer pacer_;
};
} // namespace bench
