/*
 * Turns the tuner's requests into exchanges on the Modbus link. A capture runs through
 * StepTest::run(); single reads and writes go through Exchange::run() with StepTest::Attempts
 * tries, waiting for the reply and settling. A failed capture, fault read or gain write passes
 * through fail(), which reports a link failure once. Gains are remembered before they are sent, so
 * a caller can tell what the drive may hold even after a failure.
 */
#include "tuning/LinkTuneTarget.h"

#include "link/Exchange.h"
#include "link/Registers.h"

LinkTuneTarget::LinkTuneTarget(ModbusLink &link, double amps, QObject *owner)
    : link_(link), amps_(amps), owner_(owner), hadOwner_(owner != nullptr)
{
}

// Returns false in every case, so that a caller can return it directly. A vanished owner is no
// link failure and sets no flag; otherwise failed_ is set before the callback runs, so that a
// later failure does not call it again.
bool LinkTuneTarget::fail(Exchange::Outcome outcome)
{
    if (outcome == Exchange::Outcome::OwnerGone || ownerGone())
        return false;
    if (!failed_) {
        failed_ = true;
        if (onLinkFailure)
            onLinkFailure();
    }
    return false;
}

TuneTarget::Shot LinkTuneTarget::capture(const TuneGains &gains)
{
    if (ownerGone())
        return {false, {}, QStringLiteral("the window closed")};
    lastWritten_ = gains;
    StepTest::Request request;
    request.kp = float(gains.kp);
    request.ki = float(gains.ki);
    request.amps = float(amps_);
    const StepTest::Result r = StepTest::run(link_, request, owner_.data());
    if (!r.ok()) {
        fail(r.outcome);
        return {false, {}, r.why()};
    }
    Shot shot;
    shot.ok = true;
    shot.samples = QVector<double>(r.samples.cbegin(), r.samples.cend());
    return shot;
}

LinkTuneTarget::DriveAuto LinkTuneTarget::runDriveAuto()
{
    Exchange::Policy policy;
    policy.attempts = StepTest::Attempts;
    policy.wait = Exchange::Wait::Reply;
    policy.settle = true;
    DriveAuto run;
    if (!Exchange::run(link_, Exchange::Request::write(Reg::AutoTune, 1), policy, owner_.data()).ok()) {
        run.failed = DriveAuto::Failed::Command;
        run.failedReg = Reg::AutoTune;
        return run;
    }
    // Ki is read only once Kp has answered, so failedReg below names Kp whenever Kp is the one
    // that failed.
    const Exchange::Result kp = Exchange::run(link_, Exchange::Request::read(Reg::Kp), policy, owner_.data());
    const Exchange::Result ki =
        kp.ok() ? Exchange::run(link_, Exchange::Request::read(Reg::Ki), policy, owner_.data()) : Exchange::Result{};
    if (!kp.ok() || !ki.ok()) {
        run.failed = DriveAuto::Failed::Read;
        run.failedReg = kp.ok() ? Reg::Ki : Reg::Kp;
        return run;
    }
    run.gains = TuneGains{kp.word(), ki.word()};
    run.shot = capture(run.gains);
    if (!run.shot.ok)
        run.failed = DriveAuto::Failed::Capture;
    return run;
}

std::optional<quint16> LinkTuneTarget::faultRecord()
{
    if (ownerGone())
        return std::nullopt;
    Exchange::Policy policy;
    policy.attempts = StepTest::Attempts;
    policy.wait = Exchange::Wait::Reply;
    policy.settle = true;
    const Exchange::Result r = Exchange::run(link_, Exchange::Request::read(Reg::FaultHistory), policy, owner_.data());
    if (!r.ok()) {
        fail(r.outcome);
        return std::nullopt;
    }
    return r.word();
}

bool LinkTuneTarget::writeGains(const TuneGains &gains)
{
    if (ownerGone())
        return false;
    lastWritten_ = gains;
    Exchange::Policy policy;
    policy.attempts = StepTest::Attempts;
    policy.wait = Exchange::Wait::Reply;
    policy.settle = true;
    // Kp goes first and a failure ends the loop. If the write of Ki fails, the drive may already
    // hold the new Kp; nothing is undone here.
    for (const auto &[reg, value] : {std::pair{Reg::Kp, gains.kp}, std::pair{Reg::Ki, gains.ki}}) {
        const Exchange::Result r =
            Exchange::run(link_, Exchange::Request::write(reg, float(value)), policy, owner_.data());
        if (!r.ok())
            return fail(r.outcome);
    }
    return true;
}
