/*
 * Simulates the register side of a drive that answers Modbus RTU requests. A complete frame enters
 * at handle, which checks it, builds the normal answer through answerRead or answerWrite, and then
 * lets takeFault decide whether that answer is delayed, altered or dropped. Writes reach onWrite,
 * which changes working registers or starts a command. Working values (regs_), last written values
 * (written_) and the EEPROM image (eeprom_) are separate tables, and fault records and samples
 * have arrays whose register numbers overlap other registers.
 */
#include "sim/SimDrive.h"

#include "link/Registers.h"
#include "sim/StepModel.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>

namespace
{
quint16 crc16(const QByteArray &bytes)
{
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint16 word(const QByteArray &f, int at)
{
    // High byte first, as Modbus sends register numbers and values: 0x01 0xF4 gives 500. The
    // caller must make sure that at + 1 is inside the frame; handle does so by passing on only
    // 8-byte requests.
    return quint16(quint8(f[at]) << 8 | quint8(f[at + 1]));
}

// The registers that the store command copies to EEPROM: the parameter set
// and the user password. Written out here rather than taken from the
// program's own list, so that tests of the program hold it against the drive.
bool isStored(quint16 reg)
{
    static constexpr std::array<quint16, 17> kStored{0,  1,  31, 32, 64,  65,  68, 69, 72,
                                                     73, 78, 79, 80, 153, 255, 81, 192};
    return std::find(kStored.begin(), kStored.end(), reg) != kStored.end();
}
} // namespace

SimDrive::SimDrive(QObject *parent) : QObject(parent)
{
    // Factory values of a VX140.
    regs_ = {{Reg::Kp, 1000},           {Reg::Ki, 200},
             {Reg::PeakCurrent, 3072},  {Reg::Microstep, 16},
             {Reg::Res1Amp, 0},         {Reg::Res1Phase, 0},
             {Reg::Res2Amp, 0},         {Reg::Res2Phase, 0},
             {Reg::Res3Amp, 128},       {Reg::Res3Phase, 128},
             {Reg::IdleCurrent, 50},    {Reg::IdleTime, 2000},
             {Reg::PulseFilter, 0},     {Reg::PulseFilterTime, 0},
             {Reg::ElecDamping, 1000},  {Reg::PulseInputMode, 0},
             {Reg::UserPassword, 1234}, {Reg::AdminPassword, 8888},
             {Reg::Firmware, 12},       {Reg::ModelCode, 88}};
    for (auto it = regs_.cbegin(); it != regs_.cend(); ++it)
        if (isStored(it.key()))
            eeprom_.insert(it.key(), it.value());
    // Must come after the registers are filled, because it reads Kp and Ki from them. It counts as
    // a test, so stepTests() is already 1 in a new drive.
    runStepTest(); // the sample block holds a response from the start
    stepTestRunning_ = false;
}

QByteArray SimDrive::withCrc(QByteArray frame)
{
    const quint16 crc = crc16(frame);
    frame.append(char(crc & 0xFF)).append(char(crc >> 8));
    return frame;
}

bool SimDrive::crcOk(const QByteArray &frame)
{
    if (frame.size() < 3)
        return false;
    const quint16 crc = crc16(frame.left(frame.size() - 2));
    return quint8(frame[frame.size() - 2]) == (crc & 0xFF) && quint8(frame[frame.size() - 1]) == (crc >> 8);
}

int SimDrive::requestLength(const QByteArray &head)
{
    if (head.size() < 2)
        return 0;
    const quint8 fn = quint8(head[1]);
    if (fn >= 1 && fn <= 6)
        return 8;
    if (fn == 15 || fn == 16) {
        if (head.size() < 7)
            return 0;
        // Byte 6 holds the number of data bytes. Two registers need 4, so the frame is 7 + 4 + 2 =
        // 13 bytes long.
        return 9 + quint8(head[6]);
    }
    return 4; // unknown function: address, function and CRC, so the framing recovers
}

SimFault SimDrive::takeFault()
{
    ++taken_;
    takenLateMs_ = lateMs_;
    if (const auto it = planned_.constFind(taken_); it != planned_.cend()) {
        const Planned p = *it;
        planned_.erase(it);
        takenLateMs_ = p.lateMs;
        // A planned fault takes precedence, but the request still uses up one step of the general
        // fault's delay or count, so both schedules keep counting the same requests.
        if (faultDelay_ > 0)
            --faultDelay_;
        else if (faultCount_ > 0 && --faultCount_ == 0)
            fault_ = SimFault::None;
        return p.fault;
    }
    // With injectFaultAt(SimFault::BadCrc, 3) the delay is 2: two calls return None, the third
    // returns BadCrc and brings the count from 1 to 0, which ends the fault. A count of -1 is not
    // counted down and so stays in force.
    if (faultDelay_ > 0) {
        --faultDelay_;
        return SimFault::None;
    }
    const SimFault f = fault_;
    if (faultCount_ > 0 && --faultCount_ == 0)
        fault_ = SimFault::None;
    return f;
}

void SimDrive::injectFault(SimFault fault, int count)
{
    fault_ = fault;
    faultCount_ = count < 0 ? -1 : count;
    faultDelay_ = 0;
    if (count == 0)
        fault_ = SimFault::None;
}

void SimDrive::injectLateReplyAt(int request, double ms)
{
    // takeFault counts a request before it looks up the plan. If 7 have been counted, request 2
    // gets key 9 and the missing answer key 10. A new plan replaces an older one with the same
    // key.
    const quint64 at = taken_ + quint64(std::max(request, 1));
    planned_.insert(at, {SimFault::LateReply, std::max(ms, 0.0)});
    planned_.insert(at + 1, {SimFault::NoReply, 0});
}

void SimDrive::injectFaultAt(SimFault fault, int request, int count)
{
    injectFault(fault, count);
    // Set after injectFault, which resets the delay to 0.
    faultDelay_ = std::max(request - 1, 0);
}

QByteArray SimDrive::exception(quint8 function, quint8 code) const
{
    QByteArray f;
    f.append(char(Address)).append(char(function | 0x80)).append(char(code));
    return withCrc(f);
}

QByteArray SimDrive::handle(const QByteArray &request)
{
    requests_.append(request);
    lastReplyDelayMs_ = 0;
    lastFault_ = SimFault::None;
    if (request.size() < 4 || quint8(request[0]) != Address || !crcOk(request))
        return {}; // not for this drive, or damaged: a drive stays silent
    const quint8 fn = quint8(request[1]);
    QByteArray reply;
    if (fn == Reg::FnRead && request.size() == 8)
        reply = answerRead(request);
    else if (fn == Reg::FnWrite && request.size() == 8)
        reply = answerWrite(request);
    else
        reply = exception(fn, 0x01);

    // Taken after the answer is built, so a write has already changed the registers even when its
    // reply is then lost or spoiled. Frames rejected above do not count towards a fault's
    // schedule.
    lastFault_ = takeFault();
    switch (lastFault_) {
    case SimFault::None: break;
    case SimFault::LateReply: // the line sends it that much later
        // Added, not assigned, because a store may already have set its own delay: 300 ms plus 60
        // ms late gives 360 ms.
        lastReplyDelayMs_ += takenLateMs_;
        break;
    case SimFault::NoReply: return {};
    case SimFault::BadCrc: reply[reply.size() - 1] = char(quint8(reply[reply.size() - 1]) ^ 0x5A); break;
    case SimFault::WrongAddress:
        reply[0] = char(2);
        // The CRC is made anew so that the address is the one thing wrong with the reply.
        reply = withCrc(reply.left(reply.size() - 2));
        break;
    case SimFault::WrongFunction:
        reply[1] = char(quint8(reply[1]) == 3 ? 4 : 3);
        reply = withCrc(reply.left(reply.size() - 2));
        break;
    case SimFault::ExtraBytes: reply.append(char(0x00)); break;
    case SimFault::AlteredEcho:
        if (fn == Reg::FnWrite) {
            reply[5] = char(quint8(reply[5]) ^ 0x01);
            reply = withCrc(reply.left(reply.size() - 2));
        }
        break;
    case SimFault::Vanish: emit vanished(); return {};
    }
    return reply;
}

quint16 SimDrive::readValue(quint16 reg) const
{
    // Fault records come first, then set registers, and samples last, so a parameter hides the
    // sample with the same number. A number found nowhere reads as 0.
    if (reg >= Reg::FaultHistory && reg < Reg::FaultHistory + Reg::FaultRecordCount)
        return faults_[size_t(reg - Reg::FaultHistory)];
    if (const auto it = regs_.constFind(reg); it != regs_.cend())
        return *it;
    if (reg >= Reg::StepSamples && reg < Reg::StepSamples + Reg::StepSampleCount)
        return samples_[size_t(reg - Reg::StepSamples)];
    return 0;
}

void SimDrive::setValue(quint16 reg, quint16 value)
{
    if (reg >= Reg::FaultHistory && reg < Reg::FaultHistory + Reg::FaultRecordCount)
        faults_[size_t(reg - Reg::FaultHistory)] = value;
    else
        regs_.insert(reg, value);
}

void SimDrive::setFaultRecord(int k, quint16 bits)
{
    if (k >= 0 && k < Reg::FaultRecordCount)
        faults_[size_t(k)] = bits;
}

QByteArray SimDrive::answerRead(const QByteArray &request)
{
    const quint16 first = word(request, 2);
    const quint16 count = word(request, 4);
    // The drive answers up to 200 registers at once; its byte count field
    // holds the low byte of 2 x count (144 for 200).
    if (count == 0 || count > 200 || first + count > 0x10000)
        return exception(Reg::FnRead, 0x03);
    QByteArray f;
    f.append(char(Address)).append(char(Reg::FnRead)).append(char((2 * count) & 0xFF));
    // Only a start at exactly StepSamples selects the samples. From 5 with count 200 the reply
    // holds samples 0 to 199; from 6 it holds parameters where those are set.
    const bool sampleBlock = first == Reg::StepSamples;
    for (int i = 0; i < count; ++i) {
        const int reg = first + i;
        const quint16 v = sampleBlock && reg < Reg::StepSamples + Reg::StepSampleCount
                              ? samples_[size_t(reg - Reg::StepSamples)]
                              : readValue(quint16(reg));
        f.append(char(v >> 8)).append(char(v & 0xFF));
    }
    return withCrc(f);
}

QByteArray SimDrive::answerWrite(const QByteArray &request)
{
    const quint16 reg = word(request, 2);
    const quint16 value = word(request, 4);
    if (reg == Reg::AdminPassword || reg == Reg::Firmware || reg == Reg::ModelCode)
        return exception(Reg::FnWrite, 0x02); // read-only identification
    // An ignored register skips the whole reaction: no new value, no command and no signal, yet
    // the echo below looks normal.
    if (!ignoredWrites_.contains(reg))
        onWrite(reg, value);
    return request; // the echo, CRC included
}

void SimDrive::onWrite(quint16 reg, quint16 value)
{
    written_.insert(reg, value);
    switch (reg) {
    case Reg::StepTest:
        stepTestRunning_ = value == 1;
        if (value == 1)
            runStepTest();
        break;
    case Reg::PulserRun: pulserRunning_ = value == 1; break;
    case Reg::Store:
        if (value == 1) {
            store();
            lastReplyDelayMs_ = storeDelayMs_;
        }
        break;
    case Reg::FaultClear:
        if (value == 0)
            faults_[0] = 0;
        else if (value == 1)
            faults_.fill(0);
        break;
    case Reg::PulserSpeed:
    case Reg::PulserDistance:
    case Reg::PulserRepeats: break; // write-only pulser settings; reads of 16..25 show the fault records
    case Reg::AutoTune:
        if (value == 1)
            runAutoTune();
        break;
    default: regs_.insert(reg, value); break;
    }
    emit registerWritten(reg, value);
}

void SimDrive::runStepTest()
{
    stepTestRunning_ = true;
    const int kp = regs_.value(Reg::Kp);
    const int ki = regs_.value(Reg::Ki);
    // 1024 stands for 1 A, also assumed while no test current has been written; 512 gives 0.5 A.
    const double amps = written_.value(Reg::TestCurrent, 1024) / 1024.0;
    const QVector<double> samples = StepModel::response(plant_, kp, ki, amps, stepTests_++);
    for (int i = 0; i < samples.size() && i < Reg::StepSampleCount; ++i) {
        // Signed Q10 in two's complement: 1.5 A is kept as 1536 and -0.5 A as 65024. Clamping
        // avoids wrapping for currents beyond about 32 A.
        const auto q = qint16(std::clamp<long>(std::lround(samples[i] * 1024), -32768, 32767));
        samples_[size_t(i)] = quint16(q);
    }
}

void SimDrive::runAutoTune()
{
    int kp = 0;
    int ki = 0;
    StepModel::autoTune(plant_, kp, ki);
    regs_.insert(Reg::Kp, quint16(kp));
    regs_.insert(Reg::Ki, quint16(ki));
}

void SimDrive::setStateFile(const QString &path)
{
    stateFile_ = path;
    loadState();
}

void SimDrive::store()
{
    for (auto it = regs_.cbegin(); it != regs_.cend(); ++it)
        if (isStored(it.key()))
            eeprom_.insert(it.key(), it.value());
    if (stateFile_.isEmpty())
        return;
    // QSaveFile replaces the old file only at commit, so a failed save leaves the previous image
    // intact.
    QSaveFile file(stateFile_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    for (auto it = eeprom_.cbegin(); it != eeprom_.cend(); ++it)
        out << it.key() << '=' << it.value() << '\n';
    // The stream buffers its text; without the flush, commit could finish a file that lacks it.
    out.flush();
    file.commit();
}

void SimDrive::loadState()
{
    QFile file(stateFile_);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    while (!file.atEnd()) {
        const QList<QByteArray> kv = file.readLine().trimmed().split('=');
        bool okReg = false;
        bool okValue = false;
        if (kv.size() != 2)
            continue;
        const uint reg = kv[0].toUInt(&okReg);
        const uint value = kv[1].toUInt(&okValue);
        // Lines that are malformed, out of range or name a register outside the stored set are
        // skipped, and the others still load. Image and working values are set together.
        if (okReg && okValue && reg <= 0xFFFF && value <= 0xFFFF && isStored(quint16(reg))) {
            eeprom_.insert(quint16(reg), quint16(value));
            regs_.insert(quint16(reg), quint16(value));
        }
    }
}
