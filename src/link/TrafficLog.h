#pragma once

#include "link/LinkObserver.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>
#include <optional>
#include <vector>

// One frame on the link, decoded.
struct TrafficRecord {
    enum class Direction : quint8 { Tx, Rx };

    quint64 seq = 0; // 1, 2, 3 ... for the log's life, never reused
    double tMs = 0;  // since the log's first record, or its last clear()
    Direction dir = Direction::Tx;
    // As on the line, with the bytes that carry a password (and the CRC of
    // such a frame) zeroed; mask() tells which. A refused request has none.
    QByteArray bytes;
    // The request's fields; a reply carries those of the request it answers.
    quint8 function = 0;
    quint16 reg = 0;
    quint16 countOrValue = 0; // register count of a read, value of a write (0 when secret)
    bool secret = false;      // some bytes are masked
    // How the transaction ended: on replies, and on requests that were refused.
    ReplyOutcome outcome = ReplyOutcome::Ok;
    double latencyMs = -1; // replies: the request's last byte to the reply read; -1 when none was

    QVector<bool> mask() const;
    // "01 03 02 ** ** ** **"
    QString hex() const;
    // The register values of a read reply, as signed 16-bit numbers; a
    // password as nullopt.
    QList<std::optional<qint16>> words() const;
};

// The link's health over the session, or since the last reset.
struct LinkCounters {
    int requests = 0;
    int replies = 0;  // transactions that read a reply, good or not
    int retries = 0;  // requests repeating the function and register of one that had just failed
    int timeouts = 0; // no reply, or an incomplete one
    int crcErrors = 0;
    int otherErrors = 0; // every other failed end, a late reply and a refusal included
    int latencies = 0;   // replies timed
    double latencyMeanMs = 0;
    double latencyP99Ms = 0; // to 0.1 ms
    double latencyMaxMs = 0;
};

// The link's traffic for a view: a bounded ring of decoded frames, oldest
// dropped first, and the session's counters. Records are fetched in batches
// by sequence number. A frame costs no allocation beyond its bytes, and
// those are shared with the link's own unless a password has to be masked.
class TrafficLog final : public LinkObserver
{
public:
    explicit TrafficLog(int capacity = 10000);

    void onRequest(const QByteArray &frame, double atMs) override;
    void onReply(const LinkReply &reply) override;
    void onRefused(double atMs) override;

    int capacity() const { return int(ring_.size()); }
    int size() const { return int(nextSeq_ - firstSeq_); }
    // The newest record's number; 0 before the first.
    quint64 lastSeq() const { return nextSeq_ - 1; }
    // The oldest record still held; lastSeq() + 1 while there is none.
    quint64 firstSeq() const { return firstSeq_; }
    // Up to `max` records newer than `afterSeq`, oldest first. A view passes
    // the last number it showed; a first number above afterSeq + 1 means the
    // records between were dropped before it took them.
    QList<TrafficRecord> since(quint64 afterSeq, int max = 1000) const;
    // Drops the records (their numbers go on); the counters stay.
    void clear();

    LinkCounters counters() const;
    void resetCounters();

    static QString outcomeText(ReplyOutcome outcome);

private:
    TrafficRecord &append(double atMs);
    void countEnd(ReplyOutcome outcome);

    std::vector<TrafficRecord> ring_;
    quint64 nextSeq_ = 1;
    quint64 firstSeq_ = 1;
    double originMs_ = 0;
    bool haveOrigin_ = false;

    // The fields of the last request, for its reply.
    TrafficRecord request_;
    bool refusing_ = false; // the last thing seen was a refusal
    // The last transaction's end, for telling retries.
    struct Last {
        quint8 function = 0;
        quint16 reg = 0;
        bool failed = false;
    } last_;

    LinkCounters counts_;
    double latencySum_ = 0;
    std::vector<quint32> latencyBuckets_; // 0.1 ms each, the last one for all above
};
