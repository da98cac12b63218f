#pragma once

#include "link/Texts.h"

#include <QString>

// A fault the link finds in a transaction that the user is told of at once,
// before the transaction goes on (ModbusLink::faultRaised). Other failures
// (no reply, a short or long reply, a wrong echo or byte count) are told by
// ErrCount alone.
enum class LinkFault {
    None,
    HostFault,       // SendRequest with a function other than 3, 6 or 10
    AddressFunction, // a reply from another address, or for another function
    Crc,             // a reply whose CRC is wrong
};

namespace Texts
{
// The message a fault is told with, under the title LinkFaultTitle; empty for None.
inline QString linkFault(LinkFault fault)
{
    switch (fault) {
    case LinkFault::HostFault: return HostFault;
    case LinkFault::AddressFunction: return AddressFunctionFault;
    case LinkFault::Crc: return CrcFault;
    case LinkFault::None: break;
    }
    return {};
}
} // namespace Texts
