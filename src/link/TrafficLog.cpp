/*
 * Turns the link's events into numbered records in a fixed ring and keeps running counters beside
 * them. A request leaves its decoded fields in request_, and the reply that follows takes its
 * function, register and count from there, so onRequest() has to come before the onReply() that
 * belongs to it. Frames that carry a password have those bytes zeroed before they are stored.
 * Records and counters are independent: clear() empties the ring and resetCounters() the figures.
 */
#include "link/TrafficLog.h"

#include "link/FrameMask.h"
#include "link/Registers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double kBucketMs = 0.1;
constexpr int kBuckets = 10001; // 0 .. 1000 ms, then one for everything longer

// The frame with its masked bytes zeroed, so a password never sits in the log.
QByteArray blanked(QByteArray frame, const QVector<bool> &mask)
{
    // The mask may be shorter than the frame: value() gives false past its end, and those bytes
    // stay as they are.
    for (qsizetype i = 0; i < frame.size(); ++i) {
        if (mask.value(i))
            frame[i] = 0;
    }
    return frame;
}
} // namespace

QVector<bool> TrafficRecord::mask() const
{
    if (!secret)
        return {};
    return FrameMask::secretBytes(function, reg, countOrValue, bytes, dir == Direction::Rx);
}

QString TrafficRecord::hex() const
{
    return FrameMask::hex(bytes, mask());
}

QList<std::optional<qint16>> TrafficRecord::words() const
{
    QList<std::optional<qint16>> out;
    if (dir != Direction::Rx || function != Reg::FnRead || bytes.size() < 5)
        return out;
    // Five bytes of a read reply are not data: address, function, byte count and two of CRC. A
    // 9-byte reply thus holds (9 - 5) / 2 = 2 words. The smaller of that and the requested count
    // is decoded, so a short reply is not read past its end.
    const int n = std::min(int(countOrValue), int(bytes.size() - 5) / 2);
    const QVector<bool> hidden = mask();
    for (int i = 0; i < n; ++i) {
        const int at = 3 + 2 * i;
        if (hidden.value(at))
            out << std::nullopt;
        else
            out << qint16(quint16(quint8(bytes[at]) << 8 | quint8(bytes[at + 1])));
    }
    return out;
}

TrafficLog::TrafficLog(int capacity) : ring_(size_t(std::max(1, capacity))), latencyBuckets_(kBuckets, 0) {}

// Takes the next slot, giving up the oldest record when the ring is full. The slot still holds its
// former record's fields, so the caller must set everything but seq and tMs. With 3 slots holding
// records 1 to 3, record 4 moves firstSeq_ to 2 and lands in slot (4 - 1) % 3 = 0, where record 1
// was.
TrafficRecord &TrafficLog::append(double atMs)
{
    if (!haveOrigin_) {
        originMs_ = atMs;
        haveOrigin_ = true;
    }
    if (nextSeq_ - firstSeq_ == ring_.size())
        ++firstSeq_;
    TrafficRecord &r = ring_[size_t((nextSeq_ - 1) % ring_.size())];
    r.seq = nextSeq_++;
    r.tMs = atMs - originMs_;
    return r;
}

void TrafficLog::onRequest(const QByteArray &frame, double atMs)
{
    // A frame shorter than six bytes reads as zero in the fields it lacks.
    const auto at = [&frame](int i) { return i < frame.size() ? quint8(frame[i]) : quint8(0); };
    const quint8 function = at(1);
    const auto reg = quint16(at(2) << 8 | at(3));
    const auto data = quint16(at(4) << 8 | at(5));
    const bool secret = FrameMask::carriesSecret(function, reg, data, false);

    ++counts_.requests;
    // Only function and register are compared, so repeating a failed write with another value
    // still counts as a retry.
    if (last_.failed && last_.function == function && last_.reg == reg)
        ++counts_.retries;

    TrafficRecord &r = append(atMs);
    r.dir = TrafficRecord::Direction::Tx;
    r.function = function;
    r.reg = reg;
    // The value field would give the password away just as the bytes would, so it is zeroed too.
    r.countOrValue = secret ? 0 : data;
    r.secret = secret;
    r.bytes = secret ? blanked(frame, FrameMask::secretBytes(function, reg, data, frame, false)) : frame;
    r.outcome = ReplyOutcome::Ok;
    r.latencyMs = -1;
    request_.function = r.function;
    request_.reg = r.reg;
    request_.countOrValue = r.countOrValue;
    refusing_ = false;
}

void TrafficLog::onReply(const LinkReply &reply)
{
    countEnd(reply.outcome);
    const bool read = !reply.bytes.isEmpty();
    const double latency = reply.atMs - reply.sentAtMs;
    if (read) {
        ++counts_.replies;
        ++counts_.latencies;
        latencySum_ += latency;
        counts_.latencyMaxMs = std::max(counts_.latencyMaxMs, latency);
        // A latency of 12.34 ms falls in bucket 123; 1000 ms and more share bucket 10000.
        const auto bucket = std::clamp(int(std::floor(latency / kBucketMs)), 0, kBuckets - 1);
        ++latencyBuckets_[size_t(bucket)];
    }

    TrafficRecord &r = append(reply.atMs);
    r.dir = TrafficRecord::Direction::Rx;
    r.function = request_.function;
    r.reg = request_.reg;
    r.countOrValue = request_.countOrValue;
    r.secret = read && FrameMask::carriesSecret(r.function, r.reg, r.countOrValue, true);
    r.bytes = r.secret
                  ? blanked(reply.bytes, FrameMask::secretBytes(r.function, r.reg, r.countOrValue, reply.bytes, true))
                  : reply.bytes;
    r.outcome = reply.outcome;
    r.latencyMs = read ? latency : -1;

    last_ = {request_.function, request_.reg, reply.outcome != ReplyOutcome::Ok};
    refusing_ = false;
}

void TrafficLog::onRefused(double atMs)
{
    // A window whose request was refused goes on to its reply, which is
    // refused too: one refused transaction.
    if (refusing_)
        return;
    refusing_ = true;
    countEnd(ReplyOutcome::Refused);
    TrafficRecord &r = append(atMs);
    r.dir = TrafficRecord::Direction::Tx;
    r.function = 0;
    r.reg = 0;
    r.countOrValue = 0;
    r.secret = false;
    r.bytes.clear();
    r.outcome = ReplyOutcome::Refused;
    r.latencyMs = -1;
}

void TrafficLog::countEnd(ReplyOutcome outcome)
{
    switch (outcome) {
    case ReplyOutcome::Ok: break;
    case ReplyOutcome::Timeout: ++counts_.timeouts; break;
    case ReplyOutcome::CrcError: ++counts_.crcErrors; break;
    default: ++counts_.otherErrors; break;
    }
}

QList<TrafficRecord> TrafficLog::since(quint64 afterSeq, int max) const
{
    QList<TrafficRecord> out;
    const quint64 from = std::max(afterSeq + 1, firstSeq_);
    if (from >= nextSeq_ || max <= 0)
        return out;
    out.reserve(qsizetype(std::min<quint64>(nextSeq_ - from, quint64(max))));
    for (quint64 s = from; s < nextSeq_ && out.size() < max; ++s)
        out << ring_[size_t((s - 1) % ring_.size())];
    return out;
}

void TrafficLog::clear()
{
    for (TrafficRecord &r : ring_)
        r.bytes.clear();
    firstSeq_ = nextSeq_;
    haveOrigin_ = false;
}

LinkCounters TrafficLog::counters() const
{
    LinkCounters c = counts_;
    if (c.latencies == 0)
        return c;
    c.latencyMeanMs = latencySum_ / c.latencies;
    // The rank is how many replies must lie at or below the result: 198 of 200. The bucket where
    // the running sum reaches it gives its upper edge, so bucket 123 reads as 12.4 ms, capped at
    // the true maximum. The last bucket has no upper edge and gives the maximum itself.
    const auto rank = quint64(std::ceil(0.99 * c.latencies));
    quint64 seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += latencyBuckets_[size_t(i)];
        if (seen >= rank) {
            c.latencyP99Ms = std::min(c.latencyMaxMs, i == kBuckets - 1 ? c.latencyMaxMs : (i + 1) * kBucketMs);
            break;
        }
    }
    return c;
}

void TrafficLog::resetCounters()
{
    counts_ = {};
    latencySum_ = 0;
    std::fill(latencyBuckets_.begin(), latencyBuckets_.end(), 0);
    // With the last failure forgotten, the next request cannot count as a retry of a failure the
    // counters no longer show.
    last_ = {};
}

QString TrafficLog::outcomeText(ReplyOutcome outcome)
{
    switch (outcome) {
    case ReplyOutcome::Ok: return QStringLiteral("ok");
    case ReplyOutcome::Late: return QStringLiteral("late");
    case ReplyOutcome::CrcError: return QStringLiteral("CRC error");
    case ReplyOutcome::AddressOrFunction: return QStringLiteral("address/function error");
    case ReplyOutcome::ByteCount: return QStringLiteral("byte count error");
    case ReplyOutcome::Echo: return QStringLiteral("echo error");
    case ReplyOutcome::Timeout: return QStringLiteral("timeout");
    case ReplyOutcome::TooManyBytes: return QStringLiteral("too many bytes");
    case ReplyOutcome::PortClosed: return QStringLiteral("port closed");
    case ReplyOutcome::Refused: return QStringLiteral("refused");
    }
    return {};
}
