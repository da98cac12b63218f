#include "link/RegisterAccess.h"

#include "link/ModbusLink.h"
#include "link/Prompter.h"
#include "link/StatusText.h"

RegisterAccess::RegisterAccess(ModbusLink &link, StatusText &status, Prompter &prompter)
    : link_(link), status_(status), prompter_(prompter)
{
}

bool RegisterAccess::attempt(quint8 address, quint8 function, float reg, float data)
{
    status_.setText(StatusTexts::Busy);
    link_.SendRequest(address, function, reg, data);
    link_.DelayMs(link_.ReplyWait());
    link_.ReceiveReply(address, function);
    if (link_.ErrCount != 0)
        return false;
    link_.DelayMs(link_.ReplyWait());
    return true;
}

bool RegisterAccess::refused(quint8 address, quint8 function, float reg, float data)
{
    if (!link_.refusesRequests())
        return false;
    // Started from inside another sequence's wait: the link refuses it once,
    // and the refusal is not a lost connection, so no retries, no status
    // change and no message that would blame the drive.
    link_.SendRequest(address, function, reg, data);
    return true;
}

void RegisterAccess::ReadRegs(quint8 address, float reg, float count)
{
    if (refused(address, 3, reg, count))
        return;
    LinkHold hold(link_);
    for (int i = 1; i <= Attempts; ++i) {
        if (attempt(address, 3, reg, count)) {
            status_.setText(StatusTexts::ReadOver);
            return;
        }
    }
    // Whatever runs while the box is up must not turn this failure into a success.
    const quint8 failed = link_.ErrCount;
    prompter_.show(QStringLiteral("Please check connection and restart！"), QStringLiteral("Com Error！"));
    link_.ErrCount = failed;
    LinkIdle = true;
}

void RegisterAccess::WriteReg(quint8 address, float reg, float value)
{
    WriteFail = false;
    if (refused(address, 6, reg, value)) {
        WriteFail = true;
        return;
    }
    LinkHold hold(link_);
    for (int i = 1; i <= Attempts; ++i) {
        if (attempt(address, 6, reg, value)) {
            WriteFail = false; // a write refused inside this one's waits must not mark it failed
            status_.setText(StatusTexts::WriteOver);
            return;
        }
    }
    WriteFail = true;
}
