#pragma once

#include "sim/StepModel.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QVector>
#include <array>

// Misbehaviour on purpose, for tests and demonstrations.
enum class SimFault {
    None,
    NoReply,       // the request is swallowed
    LateReply,     // the reply comes lateMs() after it should
    BadCrc,        // the reply's CRC is wrong
    WrongAddress,  // the reply comes from address 2
    WrongFunction, // the reply carries another function code
    ExtraBytes,    // one byte too many after the reply
    AlteredEcho,   // a write's echo carries another value (with a good CRC)
    Vanish,        // the device disappears (an unplugged adapter)
};

// The stand-in for a VX140 drive at address 1: its registers with plausible
// factory values, exact Modbus RTU answers to functions 3 and 6, and the
// drive's own behaviour behind the command registers (step test, automatic
// tuning, internal pulser, fault records, EEPROM store).
class SimDrive : public QObject
{
    Q_OBJECT
public:
    explicit SimDrive(QObject *parent = nullptr);

    static constexpr quint8 Address = 1;

    // Answers one complete request frame; an empty result means no reply.
    QByteArray handle(const QByteArray &request);
    // Length of the request that starts with these bytes, or 0 while unknown.
    static int requestLength(const QByteArray &head);

    // Working register values as a one-register read returns them (fault
    // records at 16..25). The step-response samples share the numbers 5..204
    // with the parameters there; a read that starts at 5 gets the samples.
    quint16 readValue(quint16 reg) const;
    // Step-response sample i (0..199), signed Q10 amperes.
    quint16 sample(int i) const { return samples_.at(size_t(i)); }
    // Sets a working value directly, without the drive's reaction to a write.
    void setValue(quint16 reg, quint16 value);
    // Value last written to a write-only register (pulser settings, commands).
    quint16 writtenValue(quint16 reg) const { return written_.value(reg); }

    // A register that answers every write with a good echo and keeps its
    // value, as a drive whose setting is locked or broken: only reading it
    // back shows the write did not take.
    void ignoreWritesTo(quint16 reg) { ignoredWrites_.insert(reg); }
    bool ignoresWritesTo(quint16 reg) const { return ignoredWrites_.contains(reg); }

    void setFaultRecord(int k, quint16 bits);
    quint16 faultRecord(int k) const { return faults_.at(size_t(k)); }

    // Applies `fault` to the next `count` requests; a negative count keeps it until cleared.
    void injectFault(SimFault fault, int count = -1);
    // The same, armed for later: the fault starts with the `request`-th
    // request from now (1 is the next one), as for an adapter pulled out
    // at one chosen moment of a longer exchange.
    void injectFaultAt(SimFault fault, int request, int count = 1);
    // A drive that answers late and then misses a request: request `request`
    // from now (1 is the next one) is answered `ms` later than it should be,
    // and the one after it is not answered at all. The fault set by
    // injectFault stays for the other requests.
    void injectLateReplyAt(int request, double ms);
    void clearFault()
    {
        fault_ = SimFault::None;
        faultCount_ = 0;
        faultDelay_ = 0;
        planned_.clear();
    }
    SimFault fault() const { return fault_; }
    // Applies the current fault to one reply (used by the ports that carry replies).
    SimFault takeFault();
    double lateMs() const { return lateMs_; }
    void setLateMs(double ms) { lateMs_ = ms; }
    double turnaroundMs() const { return turnaroundMs_; }
    void setTurnaroundMs(double ms) { turnaroundMs_ = ms; }
    // Time beyond the turnaround that the last request needed before its
    // answer could start: the EEPROM store is slow, and a late reply late.
    double lastReplyDelayMs() const { return lastReplyDelayMs_; }
    // The fault applied to the last request handled (None when there was none).
    SimFault lastFault() const { return lastFault_; }
    double storeDelayMs() const { return storeDelayMs_; }
    void setStoreDelayMs(double ms) { storeDelayMs_ = ms; }

    bool pulserRunning() const { return pulserRunning_; }
    bool stepTestRunning() const { return stepTestRunning_; }
    // The winding and loop behind the step test and the automatic tuning.
    const StepModel::Plant &plant() const { return plant_; }
    void setPlant(const StepModel::Plant &plant) { plant_ = plant; }
    // Step tests run so far (each has noise of its own).
    int stepTests() const { return stepTests_; }

    // EEPROM image; kept in the state file, when there is one, across restarts.
    void setStateFile(const QString &path);
    QHash<quint16, quint16> eeprom() const { return eeprom_; }

    // Every request frame answered or swallowed, oldest first.
    const QList<QByteArray> &requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

    static QByteArray withCrc(QByteArray frame);
    static bool crcOk(const QByteArray &frame);

signals:
    void vanished();
    void registerWritten(quint16 reg, quint16 value);

private:
    QByteArray answerRead(const QByteArray &request);
    QByteArray answerWrite(const QByteArray &request);
    QByteArray exception(quint8 function, quint8 code) const;
    void onWrite(quint16 reg, quint16 value);
    void runStepTest();
    void runAutoTune();
    void store();
    void loadState();

    QHash<quint16, quint16> regs_;
    QHash<quint16, quint16> written_;
    QHash<quint16, quint16> eeprom_;
    QSet<quint16> ignoredWrites_;
    std::array<quint16, 10> faults_{};
    std::array<quint16, 200> samples_{};
    SimFault fault_ = SimFault::None;
    int faultCount_ = 0;
    int faultDelay_ = 0; // requests still answered normally before the fault starts
    // Faults planned for single requests, by the number of the request
    // (counted by takeFault), each with its lateness for a late reply.
    struct Planned {
        SimFault fault;
        double lateMs;
    };
    QHash<quint64, Planned> planned_;
    quint64 taken_ = 0;
    double takenLateMs_ = 0;
    SimFault lastFault_ = SimFault::None;
    double lateMs_ = 60;
    double turnaroundMs_ = 1.0;
    double lastReplyDelayMs_ = 0;
    // Well inside the extra second the program allows the store command.
    double storeDelayMs_ = 300;
    bool pulserRunning_ = false;
    bool stepTestRunning_ = false;
    StepModel::Plant plant_;
    int stepTests_ = 0;
    QString stateFile_;
    QList<QByteArray> requests_;
};
