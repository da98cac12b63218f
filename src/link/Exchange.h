#pragma once

#include <QtGlobal>
#include <functional>

class ModbusLink;
class QObject;

namespace Exchange
{
// The wait between a request and the first look at its reply, in ms; the
// standard one is the link's ReplyWait.
using Wait = std::function<int()>;

// One request to the drive and its reply, tried up to `attempts` times in a
// window's own loop: SendRequest, wait, ReceiveReply, until ErrCount is 0.
// True on a good reply (RegValues and RxBuf hold it). False when every attempt
// failed, or as soon as `owner` (when given) was destroyed during a wait, so
// the caller never touches a window that is gone. Started from inside another
// transaction's wait, it is refused at once, without retries.
bool withRetry(ModbusLink &link, quint8 function, float reg, float data, int attempts, QObject *owner = nullptr,
               const Wait &wait = {});
} // namespace Exchange
