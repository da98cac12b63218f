#include "sim/SimLine.h"

#include "sim/SimDrive.h"

#include <algorithm>

namespace
{
// A gap this long between request bytes starts a new frame, so a damaged
// request cannot leave the drive out of step for good.
constexpr double kResyncGapMs = 50;
// Every request this drive answers (functions 3 and 6) is this long.
constexpr int kRequestLength = 8;

bool isRequestForThisDrive(const QByteArray &frame)
{
    if (frame.size() != kRequestLength || quint8(frame[0]) != SimDrive::Address)
        return false;
    const quint8 fn = quint8(frame[1]);
    return (fn == 3 || fn == 6) && SimDrive::crcOk(frame);
}
} // namespace

void SimLine::reset()
{
    assembling_.clear();
    framed_ = 0;
    lineFreeAt_ = 0;
    replyEndsAt_ = 0;
}

void SimLine::receive(quint8 byte, double now, QList<Timed> &out)
{
    if (!assembling_.isEmpty() && now - lastByteAt_ > kResyncGapMs) {
        assembling_.clear();
        framed_ = 0;
    }
    lastByteAt_ = now;
    lineFreeAt_ = std::max(now, lineFreeAt_) + charMs_; // the byte has reached the drive
    assembling_.append(char(byte));
    const QByteArray frame = takeRequest();
    if (frame.isEmpty())
        return;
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

// Requests are framed by length from where the last one ended, and a damaged
// one is handed to the drive as it came (the drive ignores it). The bytes of
// a good request may have begun inside a damaged one (a request cut short
// when the PC's program was killed, then the next program's first request),
// so the last eight bytes are also taken as a request when they are a whole
// one for this drive: a drive that frames by length this way falls back in
// step at the first good request instead of staying out of step.
QByteArray SimLine::takeRequest()
{
    const QByteArray tail = assembling_.right(kRequestLength);
    if (isRequestForThisDrive(tail)) {
        assembling_.clear();
        framed_ = 0;
        return tail;
    }
    const QByteArray head = assembling_.mid(framed_);
    const int need = SimDrive::requestLength(head);
    if (need <= 0 || head.size() < need)
        return {};
    framed_ += need;
    // Keep only the bytes a request that began inside this one can still use.
    const int keep = kRequestLength - 1;
    if (framed_ > keep) {
        assembling_.remove(0, framed_ - keep);
        framed_ = keep;
    }
    return head.left(need);
}
