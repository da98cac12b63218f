#include "sim/SimPort.h"

#include "link/Clock.h"
#include "sim/SimDrive.h"

namespace {
// A gap this long between request bytes starts a new frame, so a damaged
// request cannot leave the drive out of step for good.
constexpr double kResyncGapMs = 50;
} // namespace

SimPort::SimPort(SimDrive &drive, Clock &clock) : drive_(drive), clock_(clock)
{
    QObject::connect(&drive_, &SimDrive::vanished, &drive_, [this] {
        open_ = false;
        incoming_.clear();
        assembling_.clear();
        error_ = QStringLiteral("The device disappeared");
    });
}

bool SimPort::open(const QString &device, const LineSettings &settings)
{
    if (openFails_) {
        error_ = QStringLiteral("Permission denied");
        return false;
    }
    device_ = device;
    settings_ = settings;
    open_ = true;
    error_.clear();
    incoming_.clear();
    assembling_.clear();
    return true;
}

void SimPort::close()
{
    open_ = false;
    incoming_.clear();
    assembling_.clear();
}

void SimPort::discardInput()
{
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
    const double ch = settings_.charTimeMs();
    for (const char c : bytes) {
        const double now = clock_.nowMs();
        written_.append({now, quint8(c)});
        if (!assembling_.isEmpty() && now - lastByteAt_ > kResyncGapMs)
            assembling_.clear();
        lastByteAt_ = now;
        lineFreeAt_ = std::max(now, lineFreeAt_) + ch; // the byte has reached the drive
        assembling_.append(c);
        const int need = SimDrive::requestLength(assembling_);
        if (need > 0 && assembling_.size() >= need) {
            const QByteArray frame = assembling_.left(need);
            assembling_.remove(0, need);
            const bool late = drive_.fault() == SimFault::LateReply;
            const QByteArray reply = drive_.handle(frame);
            if (!open_)
                return false; // the device vanished
            deliver(reply, lineFreeAt_ + (late ? drive_.lateMs() : 0));
        }
    }
    return true;
}

void SimPort::deliver(const QByteArray &reply, double lineFreeAt)
{
    double t = lineFreeAt + drive_.turnaroundMs();
    const double ch = settings_.charTimeMs();
    for (const char c : reply) {
        t += ch;
        incoming_.append({t, quint8(c)});
    }
}
