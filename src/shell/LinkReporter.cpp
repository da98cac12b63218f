#include "shell/LinkReporter.h"

#include "link/ModbusLink.h"
#include "link/RegisterAccess.h"
#include "link/Texts.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"

LinkReporter::LinkReporter(ModbusLink &link, Prompter &prompter, QObject *parent)
    : QObject(parent), link_(link), prompter_(prompter)
{
    // Direct: the box is modal to the transaction that found the fault.
    connect(&link_, &ModbusLink::faultRaised, this, &LinkReporter::showFault, Qt::DirectConnection);
}

void LinkReporter::showFault(LinkFault fault)
{
    if (fault != LinkFault::None)
        prompter_.show(Texts::linkFault(fault), Texts::LinkFaultTitle);
}

Exchange::Result LinkReporter::ReadRegs(RegisterAccess &access, quint8 address, quint16 reg, quint16 count)
{
    if (link_.refusesRequests())
        return access.ReadRegs(address, reg, count);
    LinkHold hold(link_);
    const Exchange::Result result = access.ReadRegs(address, reg, count);
    if (result.outcome == Exchange::Outcome::Failed) {
        // Whatever runs while the box is up must not turn this failure into a success.
        const KeptOutcome kept(link_);
        prompter_.show(Texts::CheckConnection, Texts::ComErrorTitle);
    }
    return result;
}
