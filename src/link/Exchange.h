#pragma once

#include "link/LinkFault.h"
#include "link/Registers.h"

#include <QVector>
#include <QtGlobal>
#include <functional>

class ModbusLink;
class QObject;

// One register exchange with the drive, built on the link's primitives:
// SendRequest, a wait, ReceiveReply, repeated until the link reports a good
// reply (ErrCount 0) or the attempts are used up. It is the program's only
// place that repeats a request and the only reader of reply bytes: callers
// get the registers as words.
//
// It neither holds the link nor shows anything; the caller decides both.
// Needs Qt Core only.
//
//     const Exchange::Result r = Exchange::run(link, Exchange::Request::read(Reg::ModelCode),
//                                              {.attempts = 4, .settle = true});
//     if (r.ok())
//         use(r.word());
namespace Exchange
{
// What is asked of the drive.
struct Request {
    quint8 function = Reg::FnRead; // Reg::FnRead or Reg::FnWrite
    quint16 reg = 0;
    float data = 0; // the number of registers for a read, the value for a write
    // When set, the data is taken anew for each attempt instead of `data`
    // (a slider that moves on while an attempt fails).
    std::function<float()> latestData = {};
    quint8 address = Reg::DriveAddress;

    // Reads `count` registers from `reg`.
    static Request read(quint16 reg, int count = 1);
    // Writes `value` (rounded by the link, halves to even) to `reg`.
    static Request write(quint16 reg, float value);
    // Writes to `reg` whatever `value` returns when each attempt starts.
    static Request writeLatest(quint16 reg, std::function<float()> value);
};

// The wait between the end of a request and the first look at its reply,
// taken after the request went out (it depends on the reply's length).
// The fast profile makes Reply and Short no wait at all: the link looks for
// the reply itself from the moment it can be whole.
enum class Wait {
    Reply,   // the link's ReplyWait: (ExpectLen x 10) \ BaudK + 5
    Short,   // the link's ShortWait: ExpectLen \ BaudK + 1
    Trigger, // ReplyWait - 5 + 500: the drive answers the step-test trigger late
    None,    // look at once (the connection probe)
};

struct Policy {
    int attempts = 1; // at least one
    Wait wait = Wait::Reply;
    // Waits of their own before the first look and after the reply was taken
    // in (good or not), for a command the drive is slow to carry out.
    int extraBeforeLookMs = 0;
    int extraAfterLookMs = 0;
    // After a good reply, a further ReplyWait before anything else is sent
    // (the prescribed profile; the fast one sends the next request at once).
    bool settle = false;
    // Runs as each attempt starts, before its request goes out.
    std::function<void()> beforeEachAttempt = {};
};

enum class Outcome {
    Ok,        // a good reply; a read's registers are in `words`
    Failed,    // every attempt failed
    Refused,   // started inside another transaction's wait: refused by the link, not repeated
    OwnerGone, // the owner was destroyed during a wait; nothing of it may be touched
};

struct Result {
    Outcome outcome = Outcome::Failed;
    QVector<quint16> words; // a good read's registers, in order, unsigned
    int attempts = 0;       // requests made, a refused one included
    float data = 0;         // the data of the last request (a write's value, a read's count)
    quint8 errCount = 0;    // the link's ErrCount after the last reply was taken in
    // How much later than asked the latest wait of any attempt woke, when
    // that was beyond ModbusLink::LateWaitMarginMs (0 otherwise): the
    // machine was too busy to keep the line's time, so a missing reply may
    // not be the drive's fault.
    double lateWaitMs = 0;
    // The last fault any attempt raised (ModbusLink::faultRaised), None when
    // none did: a failed exchange may also have ended without one.
    LinkFault fault = LinkFault::None;

    bool ok() const { return outcome == Outcome::Ok; }
    // Register `i` of a good read, 0 when there is none.
    quint16 word(int i = 0) const { return words.value(i); }
};

// Runs `request` under `policy`. With an `owner`, every wait is followed by a
// check that it still exists: once it is gone no further wait is made, but a
// reply already asked for is still taken in (a transaction left open would
// make every later wait count as nested), and OwnerGone is returned.
Result run(ModbusLink &link, const Request &request, const Policy &policy = {}, QObject *owner = nullptr);
} // namespace Exchange
