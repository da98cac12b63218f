#include "link/RegisterAccess.h"

#include "link/ModbusLink.h"
#include "link/StatusText.h"
#include "link/Texts.h"

RegisterAccess::RegisterAccess(ModbusLink &link, StatusText &status) : link_(link), status_(status) {}

template <typename Done> Exchange::Result RegisterAccess::attempt(Exchange::Request request, Done done)
{
    if (link_.refusesRequests()) {
        // Started from inside another sequence's wait: the link refuses it
        // once, and the refusal is not a lost connection, so no retries, no
        // status change and no flag that would blame the drive.
        return Exchange::run(link_, request);
    }
    LinkHold hold(link_);
    Exchange::Policy policy;
    policy.attempts = Attempts;
    policy.settle = true;
    policy.beforeEachAttempt = [this] { status_.setText(Texts::StatusBusy); };
    const Exchange::Result result = Exchange::run(link_, request, policy);
    done(result);
    return result;
}

Exchange::Result RegisterAccess::ReadRegs(quint8 address, quint16 reg, quint16 count)
{
    Exchange::Request request = Exchange::Request::read(reg, count);
    request.address = address;
    return attempt(request, [this](const Exchange::Result &result) {
        if (result.ok())
            status_.setText(Texts::StatusReadOver);
        else
            linkIdle_ = true;
    });
}

Exchange::Result RegisterAccess::WriteReg(quint8 address, quint16 reg, quint16 value)
{
    writeFail_ = false;
    Exchange::Request request = Exchange::Request::write(reg, float(value));
    request.address = address;
    const Exchange::Result result = attempt(request, [this](const Exchange::Result &r) {
        // Decided after the attempts: a write refused inside this one's
        // waits must not mark it failed.
        writeFail_ = !r.ok();
        if (r.ok())
            status_.setText(Texts::StatusWriteOver);
    });
    if (result.outcome == Exchange::Outcome::Refused)
        writeFail_ = true;
    return result;
}
