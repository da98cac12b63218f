#pragma once

#include "link/LinkFault.h"
#include "link/LinkProfile.h"
#include "link/PaintDeferral.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QVector>
#include <array>

class Clock;
class LinkObserver;
class SerialPort;

Q_DECLARE_LOGGING_CATEGORY(lcFrames)

// One Modbus RTU transaction at a time over the program's one serial port:
// the request (SendRequest), the reply with its checks (ReceiveReply), the CRC,
// and the wait that keeps the interface live (DelayMs). It never retries and
// never touches the status bar nor shows anything: callers decide from
// ErrCount, and the faults the user is told of at once are raised as
// faultRaised for a reporter of the program's (shell/LinkReporter).
class ModbusLink : public QObject
{
    Q_OBJECT
public:
    ModbusLink(SerialPort &port, Clock &clock, QObject *parent = nullptr);

    // The link state of the last transaction, kept until the next
    // SendRequest; names follow the protocol layer. Only the link changes it.
    const std::array<quint8, 6> &TxFrame() const { return txFrame_; }
    quint8 CrcLo() const { return crcLo_; }
    quint8 CrcHi() const { return crcHi_; }
    qint16 ExpectLen() const { return expectLen_; }
    float ReqCount() const { return reqCount_; }
    const QByteArray &RxBuf() const { return rxBuf_; }
    // The values of the last read reply whose byte count was right, signed.
    const QVector<float> &RegValues() const { return regValues_; }
    // 0 after a good transaction.
    quint8 ErrCount() const { return errCount_; }
    // The line speed in kbaud (38 at 38400), set when the port is opened.
    qint16 BaudK() const { return baudK_; }
    void setBaudK(qint16 baudK) { baudK_ = baudK; }

    void CalcCrc(const QByteArray &bytes);
    void SendRequest(quint8 address, quint8 function, float reg, float data);
    void ReceiveReply(quint8 address, quint8 function);
    void DelayMs(qint32 ms);
    // (ExpectLen x 10) \ BaudK + 5: the standard wait before ReceiveReply.
    int ReplyWait() const;
    // ExpectLen \ BaudK + 1: the poll wait, also the short wait of the tuning window.
    int ShortWait() const;

    // The error count that a refused or impossible transaction ends with.
    static constexpr quint8 RefusedErrCount = 12;

    // A wait that wakes this much later than asked tells of a machine too
    // busy to keep the protocol's time, not of the drive.
    static constexpr double LateWaitMarginMs = 10.0;
    // How much later than asked the latest of the last transaction's waits
    // woke, when that was more than LateWaitMarginMs; 0 otherwise.
    double lateWaitMs() const { return lateWaitMs_ > LateWaitMarginMs ? lateWaitMs_ : 0.0; }

    // Transactions that ended with ErrCount non-zero since the link was made
    // (refused ones not counted). A caller compares two readings to learn
    // whether any attempt failed in between.
    quint64 failedReplies() const { return failedReplies_; }
    // True while the last transaction ended without a whole reply taken in:
    // the next request first waits for the line to fall silent.
    bool replyMissed() const { return missedSpanMs_ > 0; }
    // Bytes thrown away, so far, because they came after their request had
    // given up (a drive that answered too late).
    quint64 discardedLateBytes() const { return discardedLate_; }

    // The fault raised by the last transaction (None when it raised none).
    LinkFault lastFault() const { return lastFault_; }

    // Extra time beyond the reply's own line time that the first look allows
    // for the drive to turn the line round.
    void setTurnaroundAllowanceMs(double ms) { turnaroundMs_ = ms; }
    double turnaroundAllowanceMs() const { return turnaroundMs_; }

    void setProfile(LinkProfile profile) { profile_ = profile; }
    LinkProfile profile() const { return profile_; }
    bool fastProfile() const { return profile_ == LinkProfile::Fast; }

    SerialPort &port() { return port_; }
    Clock &clock() { return clock_; }

    // Hold: a window sequence keeps the link for its whole run (see LinkHold).
    bool isHeld() const { return holdDepth_ > 0; }
    // True while a transaction is between SendRequest and the end of ReceiveReply.
    bool inTransaction() const { return txOpen_; }
    // Requests refused because they were started inside another one's wait.
    int refusedCount() const { return refused_; }
    // True while a request started now would be refused: this code runs from
    // an event handled inside a wait of a held sequence or of a transaction.
    bool refusesRequests() const { return nested(); }

    static QString hex(const QByteArray &bytes);

    // Told of every request and of each transaction's end (a traffic log);
    // null for none. Not owned.
    void setObserver(LinkObserver *observer) { observer_ = observer; }

signals:
    // The last hold ended: commands deferred while the link was held may run.
    void released();
    // The transaction found `fault` and goes on once this returns: a message
    // box shown from here is modal to it. While it is up, requests are
    // refused as inside a wait, and ErrCount is kept whatever runs meanwhile.
    void faultRaised(LinkFault fault);

private:
    friend class LinkHold;
    friend class KeptOutcome;
    void raise(LinkFault fault);
    void hold() { ++holdDepth_; }
    void unhold();
    bool nested() const { return guardedWaits_ > 0; }
    void refuse(const char *what);
    void waitUntil(double deadline);
    // After a reply that never came whole: waits until nothing has arrived
    // for the missed reply's own wait, and throws away what came meanwhile,
    // so a late answer to an earlier request is never read as the next one's.
    void awaitQuietLine();
    // The steps of ReceiveReply for a reply of `n` bytes: looks until it is
    // all there (false when it never is), takes it in (false when it
    // changed meanwhile), then checks it and decodes a read's values.
    bool waitForReply(int n);
    // Fast profile: looks from `earliest` on, one character time apart, until
    // `n` bytes (or more) are waiting; false at `latest` or a closed port.
    bool watchForReply(int n, double earliest, double latest);
    void sendPaced(const QByteArray &frame);
    void sendWhole(const QByteArray &frame);
    double charTimeMs() const;
    bool readReply(quint8 function, int n);
    void checkReply(quint8 address, quint8 function, int n);
    void traceRequest(const QByteArray &frame) const;
    void traceReply() const;
    void reportReply(quint8 function) const;

    SerialPort &port_;
    Clock &clock_;
    std::array<quint8, 6> txFrame_{};
    quint8 crcLo_ = 0;
    quint8 crcHi_ = 0;
    qint16 expectLen_ = 0;
    float reqCount_ = 0;
    QByteArray rxBuf_;
    QVector<float> regValues_;
    quint8 errCount_ = 0;
    qint16 baudK_ = 0;
    LinkFault lastFault_ = LinkFault::None;
    double turnaroundMs_ = 5.0;
    LinkProfile profile_ = LinkProfile::Prescribed;
    double sentAtMs_ = 0;
    bool txOpen_ = false;
    int holdDepth_ = 0;
    PaintPacer paintPacer_; // a held sequence's repaints, a few a second
    int guardedWaits_ = 0;
    int refused_ = 0;
    LinkObserver *observer_ = nullptr;
    double readAtMs_ = -1;     // the reply of this transaction was read then; -1 while not
    qint64 lastLook_ = 0;      // bytes waiting at the last look
    double lateWaitMs_ = 0;    // the latest wake-up of this transaction's waits
    double missedSpanMs_ = 0;  // > 0: the last reply was missed after waiting this long
    double missedAtMs_ = 0;    // ... and given up then
    qint64 missedWaiting_ = 0; // ... with this many bytes waiting
    quint64 failedReplies_ = 0;
    quint64 discardedLate_ = 0;
};

// Scoped hold of the link for a window's multi-step sequence. While any hold
// is alive, a request started from an event handled inside one of the link's
// waits is refused instead of interleaving with the sequence.
class LinkHold
{
public:
    explicit LinkHold(ModbusLink &link) : link_(link) { link_.hold(); }
    ~LinkHold() { link_.unhold(); }
    LinkHold(const LinkHold &) = delete;
    LinkHold &operator=(const LinkHold &) = delete;

private:
    ModbusLink &link_;
};

// Keeps the outcome of the last transaction (ErrCount) through what runs
// while it lives: a message box about that transaction and its event loop,
// in which another request may be made.
class KeptOutcome
{
public:
    explicit KeptOutcome(ModbusLink &link) : link_(link), errCount_(link.errCount_) {}
    ~KeptOutcome() { link_.errCount_ = errCount_; }
    KeptOutcome(const KeptOutcome &) = delete;
    KeptOutcome &operator=(const KeptOutcome &) = delete;

private:
    ModbusLink &link_;
    quint8 errCount_;
};
