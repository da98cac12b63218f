#pragma once

#include <QByteArray>
#include <array>

// How a transaction ended, as the link saw it.
enum class ReplyOutcome : quint8 {
    Ok,                // a good reply at the first look
    Late,              // a good reply complete only after some looks; callers count it as failed
    CrcError,          // the reply's CRC is wrong
    AddressOrFunction, // the reply names another address or function
    ByteCount,         // a read reply whose byte count is wrong
    Echo,              // a write's echo differs from the request
    Timeout,           // no reply, or one still incomplete at the last look
    TooManyBytes,      // more bytes waiting than the reply should have
    PortClosed,        // the port was closed, or lost, before the reply
    Refused,           // started inside another transaction's wait, or impossible: never sent
};

// The end of one transaction.
struct LinkReply {
    QByteArray bytes; // what was read; empty when nothing was
    ReplyOutcome outcome = ReplyOutcome::Ok;
    double sentAtMs = 0; // the request's last byte went out (the link's clock)
    double atMs = 0;     // the reply was read, or the transaction gave up
};

// Told of every request the link sends and of how each transaction ends,
// for a traffic view or link statistics. Called on the link's thread in the
// middle of the transaction: it must be quick and must not use the link.
class LinkObserver
{
public:
    virtual ~LinkObserver() = default;
    // The 8-byte request frame, CRC included, as it starts to go out.
    virtual void onRequest(const QByteArray &frame, double atMs) = 0;
    virtual void onReply(const LinkReply &reply) = 0;
    // A request or a reply refused because it was started inside another
    // transaction's wait; nothing went on the line.
    virtual void onRefused(double atMs) = 0;
};

// The outcome of a reply read in full, by the checks the link makes, from
// the request it answers (without its CRC) and the link's error count at the
// end: the count is above 0 for a good reply only when it came late.
ReplyOutcome classifyReply(const std::array<quint8, 6> &request, const QByteArray &reply, quint8 errCount);
