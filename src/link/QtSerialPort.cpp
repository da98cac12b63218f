#include "link/QtSerialPort.h"

#include "link/ModbusLink.h"
#include "link/OpenFailure.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <unistd.h>
#endif

namespace
{
// Whether the line of an open port is still there. A read error is also what
// Qt reports when a read notice finds nothing to read (the bytes were taken
// in meanwhile by a look at what is waiting): that device has not gone. A
// device that went away shows as hung up or failed.
bool lineStillThere(QSerialPort &port)
{
#ifdef Q_OS_UNIX
    pollfd p{int(port.handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
#else
    Q_UNUSED(port);
    return false;
#endif
}
} // namespace

QtSerialPort::QtSerialPort()
{
    QObject::connect(&port_, &QSerialPort::errorOccurred, &port_,
                     [this](QSerialPort::SerialPortError e) { onError(e); });
}

bool QtSerialPort::open(const QString &device, const LineSettings &s)
{
    if (port_.isOpen())
        port_.close();
    port_.setPortName(device);
    port_.setBaudRate(s.baud);
    port_.setDataBits(QSerialPort::DataBits(s.dataBits));
    port_.setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    switch (s.parity) {
    case 'e': port_.setParity(QSerialPort::EvenParity); break;
    case 'o': port_.setParity(QSerialPort::OddParity); break;
    case 'm': port_.setParity(QSerialPort::MarkParity); break;
    case 's': port_.setParity(QSerialPort::SpaceParity); break;
    default: port_.setParity(QSerialPort::NoParity); break;
    }
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.open(QIODevice::ReadWrite)) {
        error_ = port_.errorString();
        openError_ = OpenFailure::classify(device, port_.error());
        qCWarning(lcFrames) << "cannot open" << device << ":" << error_;
        return false;
    }
    error_.clear();
    openError_ = {};
    port_.clear();
    return true;
}

void QtSerialPort::close()
{
    if (port_.isOpen())
        port_.close();
}

bool QtSerialPort::isOpen() const
{
    return port_.isOpen();
}

void QtSerialPort::discardOutput()
{
    if (port_.isOpen())
        port_.clear(QSerialPort::Output);
}

void QtSerialPort::discardInput()
{
    if (!port_.isOpen())
        return;
    port_.clear(QSerialPort::Input);
    port_.readAll(); // bytes Qt already buffered
}

qint64 QtSerialPort::bytesWaiting()
{
    if (!port_.isOpen())
        return 0;
    // Take in what the system already holds, so a look sees every byte that
    // has arrived, not only those the event loop has handled so far. A lost
    // device shows up here as an error and closes the port.
    port_.waitForReadyRead(0);
    return port_.isOpen() ? port_.bytesAvailable() : 0;
}

bool QtSerialPort::write(const QByteArray &bytes)
{
    if (!port_.isOpen())
        return false;
#ifdef Q_OS_UNIX
    // Straight to the device when nothing is queued: QSerialPort's write()
    // would switch its write notifier on and off again for every byte, and
    // each switch wakes the event loop (two extra wake-ups per paced byte).
    if (port_.bytesToWrite() == 0 && port_.handle() >= 0) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(port_.handle(), bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // full or failing: the rest goes the queued way, which reports errors
            done += n;
        }
        if (done == bytes.size())
            return true;
        const bool ok = port_.write(bytes.mid(done)) == bytes.size() - done;
        port_.flush();
        return ok;
    }
#endif
    const bool ok = port_.write(bytes) == bytes.size();
    // write() only queues: flush so the pacing between bytes is what the line sees.
    port_.flush();
    return ok;
}

QByteArray QtSerialPort::readAll()
{
    return port_.isOpen() ? port_.readAll() : QByteArray();
}

void QtSerialPort::onError(QSerialPort::SerialPortError e)
{
    // An unplugged adapter shows as a resource error; a device node that goes
    // away (a pty whose other end closed) as a read that finds the line hung
    // up, and a write then fails the same way. None of them recovers: close
    // at once, so every later transaction fails cleanly instead of the read
    // notifier firing without end.
    const bool lost = e == QSerialPort::ResourceError || e == QSerialPort::ReadError || e == QSerialPort::WriteError;
    if (lost && port_.isOpen() && e == QSerialPort::ReadError && lineStillThere(port_)) {
        qCDebug(lcFrames) << "read notice with nothing to read; the device is still there";
        port_.clearError();
        return;
    }
    if (lost && port_.isOpen()) {
        error_ = port_.errorString();
        qCWarning(lcFrames) << "serial device lost:" << error_;
        port_.close();
        reportLost();
    }
}
