/*
 * Holds the drive's answer bytes in a queue, each with the time it finishes arriving, and gives
 * them out once the clock has reached that time. write() feeds the bytes one by one to line_,
 * which adds any answer to incoming_; bytesWaiting() and readAll() compare that queue with the
 * clock. The drive's vanished signal closes the port and empties the queue, and it can come in the
 * middle of a write.
 */
#include "sim/SimPort.h"

#include "link/Clock.h"
#include "sim/SimDrive.h"

SimPort::SimPort(SimDrive &drive, Clock &clock) : drive_(drive), clock_(clock), line_(drive)
{
    vanishedConnection_ = QObject::connect(&drive_, &SimDrive::vanished, &drive_, [this] {
        // Read before the flag is cleared: a port already closed takes the new error text but
        // reports no loss.
        const bool wasOpen = open_;
        open_ = false;
        incoming_.clear();
        line_.reset();
        error_ = QStringLiteral("The device disappeared");
        if (wasOpen)
            reportLost();
    });
}

SimPort::~SimPort()
{
    // The drive may outlive this port (and vanish later).
    QObject::disconnect(vanishedConnection_);
}

bool SimPort::open(const QString &device, const LineSettings &settings)
{
    // A refused open changes only the error text, so the earlier device, settings and queue stay
    // as they were.
    switch (openError_.kind) {
    case OpenError::Kind::None: break;
    case OpenError::Kind::PermissionDenied: error_ = QStringLiteral("Permission denied"); return false;
    case OpenError::Kind::Busy: error_ = QStringLiteral("Device or resource busy"); return false;
    case OpenError::Kind::Missing: error_ = QStringLiteral("No such file or directory"); return false;
    case OpenError::Kind::Other: error_ = QStringLiteral("Unknown error"); return false;
    }
    device_ = device;
    settings_ = settings;
    line_.setCharTimeMs(settings.charTimeMs());
    open_ = true;
    error_.clear();
    incoming_.clear();
    line_.reset();
    return true;
}

void SimPort::close()
{
    open_ = false;
    incoming_.clear();
    line_.reset();
}

void SimPort::discardInput()
{
    // Only what has arrived can be discarded; bytes still on the line come in later.
    const double now = clock_.nowMs();
    while (!incoming_.isEmpty() && incoming_.first().first <= now)
        incoming_.removeFirst();
}

qint64 SimPort::bytesWaiting()
{
    if (!open_)
        return 0;
    const double now = clock_.nowMs();
    qint64 n = 0;
    for (const auto &b : std::as_const(incoming_)) {
        // The queue is taken to be in order of arrival, so the first byte still to come ends the
        // count.
        if (b.first > now)
            break;
        ++n;
    }
    return n;
}

QByteArray SimPort::readAll()
{
    const qint64 n = bytesWaiting();
    QByteArray out;
    for (qint64 i = 0; i < n; ++i)
        out.append(char(incoming_.takeFirst().second));
    return out;
}

bool SimPort::write(const QByteArray &bytes)
{
    if (!open_)
        return false;
    for (const char c : bytes) {
        const double now = clock_.nowMs();
        // Recorded before the drive sees it, so written_ also holds the byte at which the device
        // vanished.
        written_.append({now, quint8(c)});
        line_.receive(quint8(c), now, incoming_);
        if (!open_)
            return false; // the device vanished
    }
    return true;
}
