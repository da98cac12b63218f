#include "link/ModbusLink.h"

#include "link/Clock.h"
#include "link/FrameMask.h"
#include "link/LinkObserver.h"
#include "link/PaintDeferral.h"
#include "link/Registers.h"
#include "link/SerialPort.h"

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcFrames, "calibrix.link.frames", QtWarningMsg)

namespace
{
constexpr int kLineSpeedDefaultK = 38; // the drive's line speed, when no port was opened yet

void bump(quint8 &count)
{
    if (count < 255)
        ++count;
}
} // namespace

ModbusLink::ModbusLink(SerialPort &port, Clock &clock, QObject *parent) : QObject(parent), port_(port), clock_(clock) {}

QString ModbusLink::hex(const QByteArray &bytes)
{
    return FrameMask::hex(bytes);
}

void ModbusLink::CalcCrc(const QByteArray &bytes)
{
    quint8 lo = 0xFF;
    quint8 hi = 0xFF;
    for (const char c : bytes) {
        lo ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit) {
            const bool carry = lo & 1;
            lo = quint8((lo >> 1) | ((hi & 1) << 7));
            hi = quint8(hi >> 1);
            if (carry) {
                lo ^= 0x01;
                hi ^= 0xA0;
            }
        }
    }
    crcLo_ = lo;
    crcHi_ = hi;
}

int ModbusLink::ReplyWait() const
{
    const int k = baudK_ > 0 ? baudK_ : kLineSpeedDefaultK;
    return (expectLen_ * 10) / k + 5;
}

int ModbusLink::ShortWait() const
{
    const int k = baudK_ > 0 ? baudK_ : kLineSpeedDefaultK;
    return expectLen_ / k + 1;
}

void ModbusLink::refuse(const char *what)
{
    ++refused_;
    errCount_ = RefusedErrCount;
    qCWarning(lcFrames) << "refused" << what << "started inside another transaction's wait";
    if (observer_)
        observer_->onRefused(clock_.nowMs());
}

void ModbusLink::raise(LinkFault fault)
{
    // Whatever is told of it is part of this transaction: nothing started
    // meanwhile may run on the link or change its outcome.
    lastFault_ = fault;
    const quint8 saved = errCount_;
    ++guardedWaits_;
    emit faultRaised(fault);
    --guardedWaits_;
    errCount_ = saved;
}

void ModbusLink::unhold()
{
    if (--holdDepth_ == 0) {
        paintPacer_.end();
        emit released();
    }
}

void ModbusLink::DelayMs(qint32 ms)
{
    waitUntil(clock_.nowMs() + ms);
}

void ModbusLink::waitUntil(double deadline)
{
    // Inside a transaction or a held sequence, anything that runs during the
    // wait is nested: its requests are refused, and what they leave in
    // ErrCount must not leak into the transaction that is waiting here.
    const bool guarded = txOpen_ || holdDepth_ > 0;
    const quint8 saved = errCount_;
    const double begin = clock_.nowMs();
    if (guarded)
        ++guardedWaits_;
    if (holdDepth_ > 0)
        paintPacer_.beforeWait(begin);
    for (double now = clock_.nowMs(); now <= deadline; now = clock_.nowMs()) {
        clock_.waitFor(deadline - now + 0.001);
        if (guarded)
            errCount_ = saved;
    }
    if (guarded)
        --guardedWaits_;
    // A wait that ends far past its deadline means the program did not get
    // its turn: a "no reply" seen after it may be the machine's doing. (A
    // deadline already past when the wait began is no wait of its own.)
    lateWaitMs_ = std::max(lateWaitMs_, clock_.nowMs() - std::max(deadline, begin));
}

void ModbusLink::awaitQuietLine()
{
    // A reply to function 3 carries no register number: a late answer to the
    // request that gave up would pass every check as the next one's reply.
    // So the line must have been silent for as long as the missed reply was
    // waited for (at least its ReplyWait) before anything is sent, and what
    // came meanwhile is thrown away. Counted from the give-up when nothing
    // has come since; bytes that have come since (at an unknown time) restart
    // the count now. A line that never falls silent is given up on after a
    // few such spans.
    const double quiet = std::max(missedSpanMs_, double(ReplyWait()));
    const double start = clock_.nowMs();
    const double cap = start + 4 * quiet;
    const double step = std::max(1.0, 4 * charTimeMs());
    txOpen_ = true; // part of this transaction: a request started meanwhile is refused
    qint64 seen = port_.bytesWaiting();
    double quietSince = seen == missedWaiting_ ? missedAtMs_ : start;
    for (;;) {
        const double now = clock_.nowMs();
        if (!port_.isOpen() || now - quietSince >= quiet || now >= cap)
            break;
        waitUntil(std::min({quietSince + quiet, now + step, cap}));
        if (!port_.isOpen())
            break;
        const qint64 waiting = port_.bytesWaiting();
        if (waiting != seen) {
            seen = waiting;
            quietSince = clock_.nowMs();
        }
    }
    txOpen_ = false;
    const QByteArray late = port_.isOpen() ? port_.readAll() : QByteArray();
    if (!late.isEmpty()) {
        discardedLate_ += quint64(late.size());
        qCDebug(lcFrames) << "discarded" << late.size() << "bytes that came after their request gave up,"
                          << clock_.nowMs() - start << "ms spent waiting for a silent line";
    }
}

void ModbusLink::SendRequest(quint8 address, quint8 function, float reg, float data)
{
    if (nested()) {
        refuse("request");
        return;
    }
    errCount_ = 0;
    lastFault_ = LinkFault::None;
    txOpen_ = false;
    lateWaitMs_ = 0;
    if (port_.isOpen()) {
        if (missedSpanMs_ > 0)
            awaitQuietLine();
        port_.discardOutput();
        port_.discardInput();
    }
    missedSpanMs_ = 0;
    reqCount_ = data;
    const double r = std::nearbyint(double(reg));
    const double d = std::nearbyint(double(data));
    const double readLen = std::nearbyint(2.0 * double(data) + 6.0);
    if (!(r >= 0 && r <= 65535 && d >= 0 && d <= 65535) || (function == Reg::FnRead && readLen > 32767)) {
        // Never put a wrapped or truncated value on the wire, nor wait for a
        // reply whose length the link cannot hold.
        qCWarning(lcFrames) << "request with register or data outside 0..65535 not sent";
        errCount_ = RefusedErrCount;
        return;
    }
    const auto regWord = quint16(r);
    const auto dataWord = quint16(d);
    txFrame_ = {address,
                function,
                quint8(regWord >> 8),
                quint8(regWord & 0xFF),
                quint8(dataWord >> 8),
                quint8(dataWord & 0xFF)};
    QByteArray frame(reinterpret_cast<const char *>(txFrame_.data()), int(txFrame_.size()));
    CalcCrc(frame);
    frame.append(char(crcLo_)).append(char(crcHi_));

    txOpen_ = true;
    if (function == Reg::FnRead) {
        expectLen_ = qint16(readLen);
    } else if (function == Reg::FnWrite) {
        expectLen_ = 8;
    } else if (function != 10) {
        raise(LinkFault::HostFault);
    }
    qCDebug(lcFrames).noquote() << "TX"
                                << FrameMask::hex(frame, FrameMask::secretBytes(function, regWord, 0, frame, false));
    if (observer_)
        observer_->onRequest(frame, clock_.nowMs());
    if (fastProfile())
        sendWhole(frame);
    else
        sendPaced(frame);
}

void ModbusLink::sendPaced(const QByteArray &frame)
{
    // One byte, then 1 ms, and no silence much longer than that inside the
    // frame: paint work that comes up in the waits between the bytes (also
    // what a window queued just before) waits until the last byte has gone.
    // Running it before the first byte would not do: a slow repaint right
    // before the frame costs the program its turn on a busy machine, which
    // stretches the first wait all the same.
    PaintDeferral paint;
    sentAtMs_ = clock_.nowMs();
    for (qsizetype i = 0; i < frame.size() && port_.isOpen(); ++i) {
        port_.write(QByteArray(1, frame[i]));
        sentAtMs_ = clock_.nowMs();
        if (i == frame.size() - 1)
            paint.release();
        paint.holdDuring([this] { DelayMs(1); });
    }
}

void ModbusLink::sendWhole(const QByteArray &frame)
{
    // The port queues the frame at once; its last byte is on the line one
    // frame's line time later, and the reply's timing counts from there.
    if (port_.isOpen())
        port_.write(frame);
    sentAtMs_ = clock_.nowMs() + double(frame.size()) * charTimeMs();
}

void ModbusLink::ReceiveReply(quint8 address, quint8 function)
{
    if (nested()) {
        refuse("reply");
        return;
    }
    if (!txOpen_) {
        // No request went out: nothing can answer it.
        errCount_ = std::max(errCount_, RefusedErrCount);
        return;
    }
    struct EndTransaction {
        ModbusLink &link;
        quint8 function;
        ~EndTransaction()
        {
            link.txOpen_ = false;
            if (link.errCount_ != 0)
                ++link.failedReplies_;
            if (link.observer_)
                link.reportReply(function);
        }
    } end{*this, function};
    readAtMs_ = -1;

    const int n = function == Reg::FnWrite ? 8 : expectLen_ - 1;
    if (n < 5 || !port_.isOpen()) {
        errCount_ = std::max(errCount_, RefusedErrCount);
        return;
    }
    if (waitForReply(n) && readReply(function, n)) {
        checkReply(address, function, n);
    } else if (port_.isOpen()) {
        // No whole reply: it may still come, after this request has given up.
        missedAtMs_ = clock_.nowMs();
        missedSpanMs_ = std::max(missedAtMs_ - sentAtMs_, 0.001);
        missedWaiting_ = readAtMs_ >= 0 ? 0 : lastLook_;
    }
}

double ModbusLink::charTimeMs() const
{
    LineSettings line;
    line.baud = (baudK_ > 0 ? baudK_ : kLineSpeedDefaultK) * 1000;
    return line.charTimeMs();
}

bool ModbusLink::watchForReply(int n, double earliest, double latest)
{
    const double step = std::max(charTimeMs(), 0.1);
    waitUntil(earliest);
    for (;;) {
        if (!port_.isOpen())
            return false;
        if (port_.bytesWaiting() >= n)
            return true;
        const double now = clock_.nowMs();
        if (now >= latest)
            return false;
        waitUntil(std::min(latest, now + step));
    }
}

bool ModbusLink::waitForReply(int n)
{
    // The first look waits until the whole reply can be on the line: the last
    // request byte, the reply's own bytes and the drive's turnaround. This
    // floor is not a poll and is not counted. The fast profile takes a reply
    // that is whole before the floor at once.
    const double ch = charTimeMs();
    const double floor = sentAtMs_ + (n + 1) * ch + turnaroundMs_;
    if (!(fastProfile() && watchForReply(n, sentAtMs_ + n * ch, floor)))
        waitUntil(floor);
    // A reply that is still coming in cannot be whole yet, so the floor moves
    // on in short steps for as long as bytes keep arriving (a drive or an
    // adapter slower to start than the allowance), at most by the reply's
    // own line time once more. A reply that has stopped short is looked at
    // and counted as usual.
    const double cap = floor + n * ch;
    const double step = std::max(1.0, 4 * ch);
    bool extending = true;
    for (qint64 seen = 0;;) {
        if (!port_.isOpen()) {
            errCount_ = std::max(errCount_, RefusedErrCount);
            return false;
        }
        const qint64 waiting = port_.bytesWaiting();
        lastLook_ = waiting;
        if (extending) {
            const double now = clock_.nowMs();
            if (waiting > seen && waiting < n && now < cap) {
                seen = waiting;
                waitUntil(std::min(cap, now + step));
                continue;
            }
            extending = false; // this look is the first one that counts
        }
        if (waiting != n)
            qCDebug(lcFrames) << "look" << errCount_ + 1 << ":" << waiting << "of" << n << "bytes,"
                              << clock_.nowMs() - sentAtMs_ << "ms after the request";
        if (waiting > n) {
            bump(errCount_);
            return false;
        }
        if (waiting == n)
            return true;
        if (errCount_ > 10) {
            bump(errCount_);
            return false;
        }
        bump(errCount_);
        DelayMs(ShortWait());
    }
}

bool ModbusLink::readReply(quint8 function, int n)
{
    rxBuf_ = port_.readAll();
    readAtMs_ = clock_.nowMs();
    if (rxBuf_.size() != n) {
        bump(errCount_);
        return false;
    }
    if (!fastProfile())
        DelayMs(ShortWait());
    const quint16 firstReg = quint16(txFrame_[2] << 8 | txFrame_[3]);
    const int count = int(std::nearbyint(double(reqCount_)));
    qCDebug(lcFrames).noquote() << "RX"
                                << FrameMask::hex(rxBuf_,
                                                  FrameMask::secretBytes(function, firstReg, count, rxBuf_, true));
    return true;
}

void ModbusLink::checkReply(quint8 address, quint8 function, int n)
{
    const auto at = [this](int i) { return quint8(rxBuf_[i]); };
    if (function == Reg::FnRead) {
        const int count = int(std::nearbyint(double(reqCount_)));
        const int byteCount = int(std::nearbyint(2.0 * double(reqCount_))) & 0xFF;
        if (at(2) != byteCount || count < 0 || 5 + 2 * count > n) {
            bump(errCount_);
        } else {
            regValues_.resize(count);
            for (int i = 0; i < count; ++i) {
                int v = at(3 + 2 * i) * 256 + at(4 + 2 * i);
                if (v > 32767)
                    v -= 65536;
                regValues_[i] = float(v);
            }
        }
    } else if (function == Reg::FnWrite) {
        for (int i = 2; i <= 5; ++i) {
            if (at(i) != txFrame_[size_t(i)]) {
                bump(errCount_);
                break;
            }
        }
    } else {
        return;
    }

    if (at(0) != address || at(1) != function) {
        bump(errCount_);
        raise(LinkFault::AddressFunction);
        return;
    }
    CalcCrc(rxBuf_.left(n - 2));
    if (crcLo_ != at(n - 2) || crcHi_ != at(n - 1)) {
        bump(errCount_);
        raise(LinkFault::Crc);
    }
}

void ModbusLink::reportReply(quint8 function) const
{
    LinkReply reply;
    reply.sentAtMs = sentAtMs_;
    const int n = function == Reg::FnWrite ? 8 : expectLen_ - 1;
    if (readAtMs_ >= 0) {
        reply.bytes = rxBuf_;
        reply.atMs = readAtMs_;
        reply.outcome = rxBuf_.size() > n   ? ReplyOutcome::TooManyBytes
                        : rxBuf_.size() < n ? ReplyOutcome::Timeout
                                            : classifyReply(txFrame_, rxBuf_, errCount_);
    } else {
        reply.atMs = clock_.nowMs();
        reply.outcome = n < 5             ? ReplyOutcome::Refused
                        : !port_.isOpen() ? ReplyOutcome::PortClosed
                        : lastLook_ > n   ? ReplyOutcome::TooManyBytes
                                          : ReplyOutcome::Timeout;
    }
    observer_->onReply(reply);
}
