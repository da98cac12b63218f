#include "link/LinkObserver.h"

#include "link/Registers.h"

namespace
{
// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF.
quint16 crc16(const char *bytes, qsizetype size)
{
    quint16 crc = 0xFFFF;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= quint8(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}
} // namespace

ReplyOutcome classifyReply(const std::array<quint8, 6> &request, const QByteArray &reply, quint8 errCount)
{
    const auto at = [&reply](int i) { return quint8(reply[i]); };
    const qsizetype n = reply.size();
    if (n < 5)
        return ReplyOutcome::Timeout;
    // In the order that tells most: a frame from elsewhere, then a corrupt
    // one, then one that does not answer this request.
    if (at(0) != request[0] || at(1) != request[1])
        return ReplyOutcome::AddressOrFunction;
    const quint16 crc = crc16(reply.constData(), n - 2);
    if (at(int(n - 2)) != (crc & 0xFF) || at(int(n - 1)) != (crc >> 8))
        return ReplyOutcome::CrcError;
    if (request[1] == Reg::FnRead) {
        const int count = request[4] << 8 | request[5];
        if (at(2) != ((2 * count) & 0xFF))
            return ReplyOutcome::ByteCount;
    } else if (request[1] == Reg::FnWrite) {
        for (int i = 2; i <= 5 && i < n; ++i) {
            if (at(i) != request[size_t(i)])
                return ReplyOutcome::Echo;
        }
    }
    return errCount > 0 ? ReplyOutcome::Late : ReplyOutcome::Ok;
}
