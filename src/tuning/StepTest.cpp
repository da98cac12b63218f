/*
 * Runs one step test as five exchanges in a fixed order and stops at the first that fails, so no
 * later request reaches the drive. A local helper in run() applies the shared retry policy and
 * records outcome and stage after each exchange; why() turns those two into a sentence. Samples
 * are decoded only once the whole block has arrived.
 */
#include "tuning/StepTest.h"

#include "link/Registers.h"

namespace
{
QString stageName(StepTest::Stage stage)
{
    switch (stage) {
    case StepTest::Stage::Kp: return QStringLiteral("the write of Kp");
    case StepTest::Stage::Ki: return QStringLiteral("the write of Ki");
    case StepTest::Stage::TestCurrent: return QStringLiteral("the write of the test current");
    case StepTest::Stage::Trigger: return QStringLiteral("the step-test trigger");
    case StepTest::Stage::Block: return QStringLiteral("the read of the samples");
    }
    return {};
}
} // namespace

QString StepTest::Result::why() const
{
    switch (outcome) {
    case Exchange::Outcome::Ok: return {};
    case Exchange::Outcome::Failed:
        return QStringLiteral("the drive did not answer %1 (%2 attempts)").arg(stageName(stage)).arg(Attempts);
    case Exchange::Outcome::Refused: return QStringLiteral("the link was busy with another exchange");
    case Exchange::Outcome::OwnerGone: return QStringLiteral("the window closed during the test");
    }
    return {};
}

float StepTest::toQ10(float amps)
{
    return amps * 1024.0f;
}

float StepTest::fromQ10(quint16 word)
{
    // The cast to qint16 restores the sign: 0xFC00 is 64512 unsigned but -1024 signed, and so -1.0
    // A.
    return float(qint16(word)) / 1024.0f;
}

StepTest::Result StepTest::run(ModbusLink &link, const Request &request, QObject *owner)
{
    Result result;
    // Overwrites outcome and stage on each call, so an early return already carries the stage that
    // stopped the test, and a full run ends at Block.
    const auto exchange = [&](Stage stage, const Exchange::Request &r, Exchange::Wait wait, bool settle) {
        if (request.starting)
            request.starting(stage);
        Exchange::Policy policy;
        policy.attempts = Attempts;
        policy.wait = wait;
        policy.settle = settle;
        const Exchange::Result done = Exchange::run(link, r, policy, owner);
        result.outcome = done.outcome;
        result.stage = stage;
        return done;
    };

    if (!exchange(Stage::Kp, Exchange::Request::write(Reg::Kp, request.kp), Exchange::Wait::Reply, true).ok())
        return result;
    if (!exchange(Stage::Ki, Exchange::Request::write(Reg::Ki, request.ki), Exchange::Wait::Reply, true).ok())
        return result;
    // toQ10() scales without rounding: 1.5 A is handed to the write as 1536.
    if (!exchange(Stage::TestCurrent, Exchange::Request::write(Reg::TestCurrent, toQ10(request.amps)),
                  Exchange::Wait::Short, true)
             .ok())
        return result;
    if (!exchange(Stage::Trigger, Exchange::Request::write(Reg::StepTest, 1), Exchange::Wait::Trigger, false).ok())
        return result;
    const Exchange::Result block = exchange(
        Stage::Block, Exchange::Request::read(Reg::StepSamples, Reg::StepSampleCount), Exchange::Wait::Reply, false);
    if (!block.ok())
        return result;
    // Sized only after a good read, which keeps samples empty on every failure path.
    result.samples.resize(Reg::StepSampleCount);
    for (int i = 0; i < result.samples.size(); ++i)
        result.samples[i] = fromQ10(block.word(i));
    return result;
}
