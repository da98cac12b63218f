/*
 * Reads the drive's fault records as one block and sends the command that clears them. Both go
 * through one helper that sets the number of attempts, and a failed read yields nothing rather
 * than a partly filled array.
 */
#include "cli/FaultRecords.h"

#include "link/Exchange.h"
#include "link/FaultKinds.h"
#include "link/ModbusLink.h"
#include "link/Registers.h"

namespace
{
Exchange::Result exchange(ModbusLink &link, const Exchange::Request &request)
{
    // Held until the function returns, so the hold spans the retries as well.
    LinkHold hold(link);
    Exchange::Policy policy;
    policy.attempts = FaultRecords::Attempts;
    return Exchange::run(link, request, policy);
}
} // namespace

std::optional<FaultRecords::Records> FaultRecords::read(ModbusLink &link)
{
    const Exchange::Result r = exchange(link, Exchange::Request::read(Reg::FaultHistory, Reg::FaultRecordCount));
    if (!r.ok())
        return std::nullopt;
    Records out{};
    for (int k = 0; k < Count; ++k)
        out[size_t(k)] = r.word(k);
    return out;
}

bool FaultRecords::clear(ModbusLink &link, bool all)
{
    return exchange(link, Exchange::Request::write(Reg::FaultClear, all ? 1 : 0)).ok();
}

QStringList FaultRecords::decode(quint16 record)
{
    return FaultKinds::names(record);
}
