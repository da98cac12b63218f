#include "link/Exchange.h"

#include "link/ModbusLink.h"
#include "link/Registers.h"

#include <QPointer>

bool Exchange::withRetry(ModbusLink &link, quint8 function, float reg, float data, int attempts, QObject *owner,
                         const Wait &wait)
{
    const QPointer<QObject> guard(owner);
    const auto gone = [&] { return owner && guard.isNull(); };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        link.SendRequest(Reg::DriveAddress, function, reg, data);
        if (gone())
            return false;
        link.DelayMs(wait ? wait() : link.ReplyWait());
        if (gone())
            return false;
        link.ReceiveReply(Reg::DriveAddress, function);
        if (gone())
            return false;
        if (link.ErrCount == 0)
            return true;
    }
    return false;
}
