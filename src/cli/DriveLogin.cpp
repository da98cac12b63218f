/*
 * Reads a short list of drive registers one at a time over the link, then compares a typed
 * password with what came back. Both public readers hand their register order to one helper, which
 * stops at the first register that does not answer. The password check works purely on the
 * gathered values and sends nothing itself.
 */
#include "cli/DriveLogin.h"

#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/Registers.h"

#include <initializer_list>

namespace
{
DriveLogin::Reads readRegisters(ModbusLink &link, std::initializer_list<quint16> order)
{
    LinkHold hold(link);
    DriveLogin::Reads reads;
    Exchange::Policy policy;
    policy.attempts = DriveLogin::Attempts;
    for (const quint16 reg : order) {
        const Exchange::Result r = Exchange::run(link, Exchange::Request::read(reg), policy);
        if (!r.ok()) {
            // Values read so far stay in the result: if 251 fails, 192 and 252 are filled while
            // 251 and 253 stay empty.
            reads.failedRegister = reg;
            return reads;
        }
        switch (reg) {
        case Reg::UserPassword: reads.userPassword = r.word(); break;
        case Reg::Firmware: reads.firmware = r.word(); break;
        case Reg::AdminPassword: reads.adminPassword = r.word(); break;
        case Reg::ModelCode: reads.model = r.word(); break;
        default: break;
        }
    }
    reads.ok = true;
    return reads;
}
} // namespace

DriveLogin::Reads DriveLogin::readForLogin(ModbusLink &link)
{
    return readRegisters(link, {Reg::UserPassword, Reg::Firmware, Reg::AdminPassword, Reg::ModelCode});
}

DriveLogin::Reads DriveLogin::readIdentity(ModbusLink &link)
{
    return readRegisters(link, {Reg::Firmware, Reg::ModelCode});
}

bool DriveLogin::accepts(const Reads &reads, Account account, const QString &typed)
{
    const std::optional<quint16> &expected =
        account == Account::Administrator ? reads.adminPassword : reads.userPassword;
    // The presence test comes first, because an empty text counts as 0 and must not match a
    // register that was not read.
    return expected && Numbers::leadingNumber(typed) == double(*expected);
}
