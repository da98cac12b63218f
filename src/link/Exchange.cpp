#include "link/Exchange.h"

#include "link/ModbusLink.h"
#include "link/Registers.h"

#include <QPointer>

bool Exchange::withRetry(ModbusLink &link, quint8 function, float reg, float data, int attempts, QObject *owner,
                         const Wait &wait)
{
    if (link.refusesRequests()) {
        // Started from inside another transaction's wait: the link refuses
        // it, and no retry can succeed before that wait has returned, so
        // the refusal is final at once (and costs no waits of its own).
        link.SendRequest(Reg::DriveAddress, function, reg, data);
        return false;
    }
    const QPointer<QObject> guard(owner);
    const auto gone = [&] { return owner && guard.isNull(); };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        link.SendRequest(Reg::DriveAddress, function, reg, data);
        if (!gone())
            link.DelayMs(wait ? wait() : link.ReplyWait());
        // Even for a window that went away meanwhile, the reply is taken in:
        // a transaction left open would make every later wait count as one
        // inside a transaction, refusing the requests started from it.
        link.ReceiveReply(Reg::DriveAddress, function);
        if (gone())
            return false;
        if (link.ErrCount == 0)
            return true;
    }
    return false;
}
