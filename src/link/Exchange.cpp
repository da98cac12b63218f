#include "link/Exchange.h"

#include "link/ModbusLink.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace
{
constexpr int kTriggerExtraMs = 500 - 5;

int waitMs(const ModbusLink &link, Exchange::Wait wait)
{
    // In the fast profile the link itself looks for the reply from the moment
    // it can be whole; only the drive's own delay before the trigger's answer
    // stays a fixed wait.
    const bool fast = link.fastProfile();
    switch (wait) {
    case Exchange::Wait::Short: return fast ? 0 : link.ShortWait();
    case Exchange::Wait::Trigger: return link.ReplyWait() + kTriggerExtraMs;
    case Exchange::Wait::None: return 0;
    case Exchange::Wait::Reply: break;
    }
    return fast ? 0 : link.ReplyWait();
}

// The registers of a good read reply: address, function, byte count, then
// one big-endian word per register.
QVector<quint16> replyWords(const ModbusLink &link, float count)
{
    const QByteArray &rx = link.RxBuf();
    const int n = int(std::nearbyint(double(count)));
    QVector<quint16> words;
    words.reserve(std::max(n, 0));
    for (int i = 0; i < n && 4 + 2 * i < rx.size(); ++i)
        words.append(quint16(quint8(rx[3 + 2 * i]) << 8 | quint8(rx[4 + 2 * i])));
    return words;
}
} // namespace

Exchange::Request Exchange::Request::read(quint16 reg, int count)
{
    Request r;
    r.function = Reg::FnRead;
    r.reg = reg;
    r.data = float(count);
    return r;
}

Exchange::Request Exchange::Request::write(quint16 reg, float value)
{
    Request r;
    r.function = Reg::FnWrite;
    r.reg = reg;
    r.data = value;
    return r;
}

Exchange::Request Exchange::Request::writeLatest(quint16 reg, std::function<float()> value)
{
    Request r = write(reg, 0);
    r.latestData = std::move(value);
    return r;
}

Exchange::Result Exchange::run(ModbusLink &link, const Request &request, const Policy &policy, QObject *owner)
{
    Result result;
    const auto send = [&] {
        ++result.attempts;
        result.data = request.latestData ? request.latestData() : request.data;
        link.SendRequest(request.address, request.function, request.reg, result.data);
    };
    if (link.refusesRequests()) {
        // Started from inside another transaction's wait: the link refuses
        // it, and no repeat can succeed before that wait has returned, so
        // the refusal is final at once (and costs no waits of its own).
        send();
        result.errCount = link.ErrCount();
        result.outcome = Outcome::Refused;
        return result;
    }
    const QPointer<QObject> guard(owner);
    const auto gone = [&] { return owner && guard.isNull(); };
    const auto waitUnlessGone = [&](int ms) {
        if (ms > 0 && !gone())
            link.DelayMs(ms);
    };
    const int attempts = std::max(policy.attempts, 1);
    while (result.attempts < attempts) {
        if (policy.beforeEachAttempt)
            policy.beforeEachAttempt();
        send();
        if (policy.wait != Wait::None && !gone())
            link.DelayMs(waitMs(link, policy.wait));
        waitUnlessGone(policy.extraBeforeLookMs);
        // Even for an owner that went away meanwhile, the reply is taken in.
        link.ReceiveReply(request.address, request.function);
        waitUnlessGone(policy.extraAfterLookMs);
        result.errCount = link.ErrCount();
        result.lateWaitMs = std::max(result.lateWaitMs, link.lateWaitMs());
        if (link.lastFault() != LinkFault::None)
            result.fault = link.lastFault();
        if (gone()) {
            result.outcome = Outcome::OwnerGone;
            return result;
        }
        if (link.ErrCount() != 0)
            continue;
        if (request.function == Reg::FnRead)
            result.words = replyWords(link, result.data);
        if (policy.settle && !link.fastProfile()) {
            link.DelayMs(link.ReplyWait());
            if (gone()) {
                result.outcome = Outcome::OwnerGone;
                return result;
            }
        }
        result.outcome = Outcome::Ok;
        return result;
    }
    result.outcome = Outcome::Failed;
    return result;
}
