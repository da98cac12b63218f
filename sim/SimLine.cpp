#include "sim/SimLine.h"

#include "sim/SimDrive.h"

#include <algorithm>

namespace
{
// A gap this long between request bytes starts a new frame, so a damaged
// request cannot leave the drive out of step for good.
constexpr double kResyncGapMs = 50;
} // namespace

void SimLine::reset()
{
    assembling_.clear();
    lineFreeAt_ = 0;
    replyEndsAt_ = 0;
}

void SimLine::receive(quint8 byte, double now, QList<Timed> &out)
{
    if (!assembling_.isEmpty() && now - lastByteAt_ > kResyncGapMs)
        assembling_.clear();
    lastByteAt_ = now;
    lineFreeAt_ = std::max(now, lineFreeAt_) + charMs_; // the byte has reached the drive
    assembling_.append(char(byte));
    const int need = SimDrive::requestLength(assembling_);
    if (need <= 0 || assembling_.size() < need)
        return;
    const QByteArray frame = assembling_.left(need);
    assembling_.remove(0, need);
    const QByteArray reply = drive_.handle(frame);
    // The drive has one line to answer on: a reply that is due while a late
    // one is still going out follows it.
    double t = std::max(lineFreeAt_ + drive_.turnaroundMs() + drive_.lastReplyDelayMs(), replyEndsAt_);
    for (const char c : reply) {
        t += charMs_;
        out.append({t, quint8(c)});
    }
    if (!reply.isEmpty())
        replyEndsAt_ = t;
}
