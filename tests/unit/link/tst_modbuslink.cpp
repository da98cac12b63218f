/*
 * Drives ModbusLink through single transactions and checks both what goes out and what it makes of
 * the answer. Most tests queue a reply on the scripted port of a LinkRig, let transact send, wait
 * and receive, then compare the error count, decoded values, message boxes and the port's record
 * of writes and looks. Tests that care about timing call SendRequest, DelayMs and ReceiveReply
 * themselves, in that order. Two tests build the link by hand, one on the simulated drive and one
 * on the real clock. Expected times are worked out from the bytes on the line and the link's
 * BaudK.
 */
#include "LinkRig.h"

#include "link/Registers.h"
#include "sim/SimPort.h"

#include <QtTest>
#include <cmath>
#include <limits>

namespace
{
// Title and texts must match the link's messages character for character, including the full-width
// exclamation marks.
const QString kTitle = QStringLiteral("通讯故障！");
const QString kAddrFn = QStringLiteral("接收设备号功能码失败！");
const QString kCrc = QStringLiteral("接收CRC失败！");

// The port records each byte with the time it was written; this drops the times so that the bytes
// can be compared with a frame.
QByteArray writtenBytes(const ScriptedPort &port)
{
    QByteArray out;
    for (const auto &[t, b] : port.written)
        out.append(char(b));
    return out;
}

// Time the whole reply of n bytes can have arrived after the last request
// byte left: that byte and the reply at 11 bits each, plus the turnaround.
double lineFloorMs(const ModbusLink &link, int n)
{
    // BaudK counts thousands of bits per second, so bits divided by it give milliseconds. A 7-byte
    // reply at BaudK 38 needs 8 * 11 / 38, about 2.3 ms, before the turnaround is added.
    return (n + 1) * 11.0 / link.BaudK() + link.turnaroundAllowanceMs();
}
} // namespace

// The single Modbus RTU transaction: frames, CRC, polling, checks, messages.
class TstModbusLink : public QObject
{
    Q_OBJECT
private slots:
    void crc_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("lo");
        QTest::addColumn<int>("hi");
        // The usual check string for this CRC gives 0x4B37. The low byte is listed first because
        // that is the order on the wire.
        QTest::newRow("\"123456789\"") << QByteArray("123456789") << 0x37 << 0x4B;
        QTest::newRow("01 03 02 00 01") << hexBytes("01 03 02 00 01") << 0x79 << 0x84;
        QTest::newRow("01 06 00 1F 00 64") << hexBytes("01 06 00 1F 00 64") << 0xB9 << 0xE7;
        // With no bytes to work on, the CRC keeps its starting value 0xFFFF.
        QTest::newRow("empty") << QByteArray() << 0xFF << 0xFF;
    }
    void crc()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, lo);
        QFETCH(int, hi);
        LinkRig rig;
        rig.link.CalcCrc(bytes);
        QCOMPARE(int(rig.link.CrcLo()), lo);
        QCOMPARE(int(rig.link.CrcHi()), hi);
    }

    // Each row is named after the frame it expects, and the test parses that name, so renaming a
    // row changes what is checked. The expected length of a read is 2 * data + 6, taken from the
    // unrounded data: 200 registers give 406, one more than the 405 bytes of the real reply. A
    // write gives 8.
    void requestFrames_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<float>("reg");
        QTest::addColumn<float>("data");
        QTest::addColumn<int>("expectLen");
        QTest::newRow("01 03 00 00 00 01 84 0A") << 3 << 0.0f << 1.0f << 8;
        QTest::newRow("01 03 00 05 00 C8 54 5D") << 3 << 5.0f << 200.0f << 406;
        QTest::newRow("01 06 00 1F 00 64 B9 E7") << 6 << 31.0f << 100.0f << 8;
        // Halves go to the even neighbour: 2.5 -> 2, 3.5 -> 4 (and 2 x 3.5 + 6 = 13).
        QTest::newRow("01 03 00 02 00 04 E5 C9") << 3 << 2.5f << 3.5f << 13;
        QTest::newRow("01 06 00 02 00 02 A9 CB") << 6 << 2.5f << 2.5f << 8;
        // The ends of the range after rounding.
        QTest::newRow("01 06 FF FF 00 00 89 EE") << 6 << 65535.4f << -0.4f << 8;
    }
    void requestFrames()
    {
        QFETCH(int, function);
        QFETCH(float, reg);
        QFETCH(float, data);
        QFETCH(int, expectLen);
        const QByteArray frame = hexBytes(QTest::currentDataTag());
        LinkRig rig;
        rig.link.ReceiveReply(1, 3); // no request went out: ErrCount is left non-zero
        QVERIFY(rig.link.ErrCount() != 0);
        rig.link.SendRequest(1, quint8(function), reg, data);

        QCOMPARE(writtenBytes(rig.port), frame);
        // SendRequest has to clear the count left by the failed receive above, or an old failure
        // would be charged to the new transaction.
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(int(rig.link.ExpectLen()), expectLen);
        // ReqCount keeps the value as it was passed in: for the 3.5 row it stays 3.5 although the
        // frame carries 4.
        QCOMPARE(rig.link.ReqCount(), data);
        // The buffer is compared only up to the CRC; the two CRC bytes are checked through CrcLo
        // and CrcHi, which go out in that order.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(rig.link.TxFrame().data()), 6), frame.left(6));
        QCOMPARE(int(rig.link.CrcLo()), int(quint8(frame[6])));
        QCOMPARE(int(rig.link.CrcHi()), int(quint8(frame[7])));
        // Both buffers are discarded, output first, before anything is sent;
        // then the bytes go one at a time, at least 1 ms apart.
        QCOMPARE(rig.port.ops.mid(0, 3), (QStringList{"open", "discardOutput", "discardInput"}));
        QCOMPARE(rig.port.ops.count(QStringLiteral("write")), 8);
        for (int i = 1; i < rig.port.written.size(); ++i)
            QVERIFY(rig.port.written[i].first - rig.port.written[i - 1].first >= 1.0);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    void waits_data()
    {
        QTest::addColumn<int>("baudK");
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("replyWait");
        QTest::addColumn<int>("shortWait");
        QTest::newRow("38400: 1 register") << 38 << 3 << 1 << 7 << 1;
        QTest::newRow("38400: 10 registers") << 38 << 3 << 10 << 11 << 1;
        QTest::newRow("38400: 200 registers") << 38 << 3 << 200 << 111 << 11;
        // The 100 is the value to write, not a register count, so the waits are those of an 8-byte
        // echo.
        QTest::newRow("38400: write") << 38 << 6 << 100 << 7 << 1;
        QTest::newRow("9600: 1 register") << 9 << 3 << 1 << 13 << 1;
        QTest::newRow("9600: 200 registers") << 9 << 3 << 200 << 456 << 46;
    }
    void waits()
    {
        QFETCH(int, baudK);
        QFETCH(int, function);
        QFETCH(int, count);
        QFETCH(int, replyWait);
        QFETCH(int, shortWait);
        LinkRig rig;
        rig.link.setBaudK(qint16(baudK));
        rig.link.SendRequest(1, quint8(function), 0, float(count));
        QCOMPARE(rig.link.ReplyWait(), replyWait);
        QCOMPARE(rig.link.ShortWait(), shortWait);
    }

    // Register words are read as signed 16-bit numbers, high byte first. The rows cover both ends
    // of that range and the step from 0x7FFF to 0x8000, where the sign flips.
    void decoding_data()
    {
        QTest::addColumn<quint16>("word");
        QTest::addColumn<float>("value");
        QTest::newRow("FF FF") << quint16(0xFFFF) << -1.0f;
        QTest::newRow("80 00") << quint16(0x8000) << -32768.0f;
        QTest::newRow("7F FF") << quint16(0x7FFF) << 32767.0f;
        QTest::newRow("00 01") << quint16(0x0001) << 1.0f;
        QTest::newRow("00 00") << quint16(0x0000) << 0.0f;
    }
    void decoding()
    {
        QFETCH(quint16, word);
        QFETCH(float, value);
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{readReply(1, {word})};
        rig.transact(3, 0, 1);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RegValues(), QList<float>{value});
    }

    void blocks_data()
    {
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("count");
        QTest::newRow("1 register") << 0 << 1;
        QTest::newRow("10 registers") << 16 << 10;
        // 400 data bytes do not fit the one-byte count field, which carries 400 - 256 = 144. The
        // link has to accept that and still decode all 200 registers.
        QTest::newRow("200 registers, byte count 144") << 5 << 200;
    }
    void blocks()
    {
        QFETCH(int, reg);
        QFETCH(int, count);
        // Five words with different high and low bytes and both signs are repeated through the
        // block, so swapped bytes or a shifted start would show. Register 7 holds values[7 % 5],
        // which is 0x7FFF.
        const QList<quint16> values{0x0102, 0xFFFE, 0x7FFF, 0x8001, 0x0000};
        LinkRig rig;
        const QByteArray reply = readReply(count, values);
        QCOMPARE(reply.size(), 2 * count + 5);
        rig.port.replies << ScriptedPort::Reply{reply};
        rig.transact(3, float(reg), float(count));
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        QCOMPARE(rig.link.RxBuf(), reply);
        QCOMPARE(rig.link.RegValues().size(), count);
        for (int i = 0; i < count; ++i)
            QCOMPARE(rig.link.RegValues()[i], float(qint16(values[i % values.size()])));
    }

    // Each row of the failure table, and the order in which the checks run.
    void failures_data()
    {
        // errCount is the exact number of counted waits and failed checks, boxes the messages in
        // order, and read tells whether the bytes were taken from the port at all. regValues is
        // what must be held afterwards: the new value if the reply was decoded, the earlier 42 if
        // not.
        QTest::addColumn<LinkProfile>("profile");
        QTest::addColumn<int>("function");
        QTest::addColumn<float>("reg");
        QTest::addColumn<float>("data");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("hiddenLooks");
        QTest::addColumn<int>("errCount");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QList<float>>("regValues");
        QTest::addColumn<bool>("read");

        // The fast profile makes the same checks in the same order; only a
        // reply that stays hidden for some looks meets different looks there.
        for (const LinkProfile profile : {LinkProfile::Prescribed, LinkProfile::Fast}) {
            // The profile is the first column, so the helper streams it before returning the row
            // for the remaining values.
            const auto row = [profile](const char *name) -> QTestData & {
                return QTest::addRow("%s%s", profile == LinkProfile::Fast ? "fast: " : "", name) << profile;
            };
            const QList<float> untouched{42};
            // Twelve looks find nothing and each counts once. The port is never read and no box
            // appears, so silence is told by the count alone.
            row("no reply") << 3 << 0.0f << 1.0f << QByteArray() << 0 << 12 << QStringList() << untouched << false;
            // One byte more than the 7 expected ends the transaction with a single error, without
            // further polling and without reading the bytes.
            row("8 bytes waiting for a 1-register read") << 3 << 0.0f << 1.0f << readReply(1, {1}) + hexBytes("00") << 0
                                                         << 1 << QStringList() << untouched << false;
            row("9 bytes waiting for a write") << 6 << 31.0f << 100.0f << hexBytes("01 06 00 1F 00 64 B9 E7 00") << 0
                                               << 1 << QStringList() << untouched << false;
            // With its CRC the exception reply has 5 bytes and never reaches the 8 of an echo, so
            // it ends like silence, with 12 errors, and its contents are not looked at.
            row("exception reply, shorter than expected")
                << 6 << 31.0f << 100.0f << framed("01 86 02") << 0 << 12 << QStringList() << untouched << false;
            // A reply that arrives late but intact is decoded, yet the two counted waits stay in
            // ErrCount. A non-zero count therefore does not prove that RegValues are old.
            if (profile == LinkProfile::Prescribed)
                row("complete only after 2 waits") << 3 << 0.0f << 1.0f << hexBytes("01 03 02 00 01 79 84") << 2 << 2
                                                   << QStringList() << QList<float>{1} << true;
            // The count byte says 4 where one register needs 2. That costs one error and prevents
            // decoding, but shows no box, since address, function and CRC are right.
            row("byte count wrong") << 3 << 0.0f << 1.0f << framed("01 03 04 00 01") << 0 << 1 << QStringList()
                                    << untouched << true;
            // The CRC is cut off, leaving 403 bytes, the count byte at index 2 is set to 0xC8 =
            // 200, and a fresh CRC is added. The count is then the only thing wrong: it should be
            // 144, the low byte of 400.
            row("200 registers with byte count 200")
                << 3 << 5.0f << 200.0f << SimDrive::withCrc(readReply(200, {5}).left(403).replace(2, 1, "\xC8")) << 0
                << 1 << QStringList() << untouched << true;
            // A wrong byte count does not stop the later checks, so the bad CRC adds a second
            // error and its own box.
            row("byte count wrong, then CRC wrong") << 3 << 0.0f << 1.0f << hexBytes("01 03 04 00 01 00 00") << 0 << 2
                                                    << QStringList{kCrc} << untouched << true;
            // Values are decoded before the address check; the CRC is then not examined.
            row("first byte 2, CRC wrong too") << 3 << 0.0f << 1.0f << hexBytes("02 03 02 00 01 00 00") << 0 << 1
                                               << QStringList{kAddrFn} << QList<float>{1} << true;
            // The reply is well formed apart from the function byte, so the value 7 is already
            // stored when the address and function check rejects it.
            row("function byte 4") << 3 << 0.0f << 1.0f << framed("01 04 02 00 07") << 0 << 1 << QStringList{kAddrFn}
                                   << QList<float>{7} << true;
            // Decoding comes before the CRC check, so RegValues already hold the value from the
            // damaged reply. Callers have to look at ErrCount before they use it.
            row("read CRC wrong") << 3 << 0.0f << 1.0f << hexBytes("01 03 02 00 01 79 85") << 0 << 1
                                  << QStringList{kCrc} << QList<float>{1} << true;
            // An echo that differs from the request counts as an error without a box, even though
            // its CRC is right.
            row("echo value differs, CRC right")
                << 6 << 31.0f << 100.0f << framed("01 06 00 1F 00 65") << 0 << 1 << QStringList() << untouched << true;
            row("echo register differs, CRC right")
                << 6 << 31.0f << 100.0f << framed("01 06 00 20 00 64") << 0 << 1 << QStringList() << untouched << true;
            // The echo comparison and the address check each add an error, but only the second one
            // shows a box.
            row("echo differs, then address wrong") << 6 << 31.0f << 100.0f << framed("02 06 00 1F 00 65") << 0 << 2
                                                    << QStringList{kAddrFn} << untouched << true;
            row("write CRC wrong") << 6 << 31.0f << 100.0f << hexBytes("01 06 00 1F 00 64 B9 E8") << 0 << 1
                                   << QStringList{kCrc} << untouched << true;
            // A write leaves RegValues alone, so the 42 from the read before is still there.
            row("good echo") << 6 << 31.0f << 100.0f << hexBytes("01 06 00 1F 00 64 B9 E7") << 0 << 0 << QStringList()
                             << untouched << true;
        }
    }
    void failures()
    {
        QFETCH(int, function);
        QFETCH(float, reg);
        QFETCH(float, data);
        QFETCH(QByteArray, reply);
        QFETCH(int, hiddenLooks);
        QFETCH(int, errCount);
        QFETCH(QStringList, boxes);
        QFETCH(QList<float>, regValues);
        QFETCH(bool, read);
        QFETCH(LinkProfile, profile);

        LinkRig rig(true, profile);
        // RegValues hold 42 from an earlier good read.
        rig.port.replies << ScriptedPort::Reply{readReply(1, {42})};
        // This good read gives RegValues a known content, which makes it visible whether the
        // transaction under test stored anything.
        rig.transact(3, 0, 1);
        QCOMPARE(rig.link.RegValues(), QList<float>{42});
        // The first read has already called readAll; without clearing the record, the check of the
        // read column would see that call.
        rig.port.ops.clear();
        rig.port.requests.clear();
        if (!reply.isEmpty())
            rig.port.replies << ScriptedPort::Reply{reply, hiddenLooks};
        rig.transact(quint8(function), reg, data);

        QCOMPARE(int(rig.link.ErrCount()), errCount);
        QCOMPARE(rig.prompter.texts(), boxes);
        for (const auto &box : std::as_const(rig.prompter.boxes)) {
            QCOMPARE(box.title, kTitle);
            QCOMPARE(box.buttons, MsgButtons::Ok);
        }
        QCOMPARE(rig.link.RegValues(), regValues);
        QCOMPARE(rig.port.ops.contains(QStringLiteral("readAll")), read);
        // RxBuf is compared only when the row says the reply was read; a rejected length leaves
        // the bytes in the port.
        if (read)
            QCOMPARE(rig.link.RxBuf(), reply);
    }

    void completeAfterKWaits_data()
    {
        QTest::addColumn<int>("k");
        QTest::addColumn<int>("errCount");
        QTest::newRow("k=0") << 0 << 0;
        QTest::newRow("k=1") << 1 << 1;
        QTest::newRow("k=5") << 5 << 5;
        // With k = 11 the reply shows up at the twelfth and last look, just in time; with k = 12
        // it would need a thirteenth.
        QTest::newRow("k=11") << 11 << 11;
        QTest::newRow("k=12: too late") << 12 << 12;
    }
    void completeAfterKWaits()
    {
        QFETCH(int, k);
        QFETCH(int, errCount);
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{readReply(10, {3}), k};
        rig.transact(3, 16, 10);
        QCOMPARE(int(rig.link.ErrCount()), errCount);
        // There is one look more than there are waits: k = 5 gives 6 looks. For k = 12 the minimum
        // holds the number at 12.
        QCOMPARE(rig.port.lookTimes.size(), std::min(k, 11) + 1);
        if (k <= 11)
            QCOMPARE(rig.link.RegValues(), QList<float>(10, 3.0f));
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // No reply: 12 looks with 11 waits of ExpectLen \ BaudK + 1 ms between them.
    void noReplyWaits_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("gap");
        QTest::newRow("1 register") << 1 << 1.0;
        QTest::newRow("200 registers") << 200 << 11.0;
    }
    void noReplyWaits()
    {
        QFETCH(int, count);
        QFETCH(double, gap);
        LinkRig rig;
        rig.transact(3, 0, float(count));
        QCOMPARE(rig.link.ErrCount(), quint8(12));
        QCOMPARE(rig.port.lookTimes.size(), 12);
        // Look times are sums of floating-point steps, so a hundredth of a millisecond of
        // difference is allowed.
        for (int i = 1; i < 12; ++i)
            QVERIFY2(std::abs(rig.port.lookTimes[i] - rig.port.lookTimes[i - 1] - gap) < 0.01,
                     qPrintable(QString::number(rig.port.lookTimes[i] - rig.port.lookTimes[i - 1])));
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // The first look never comes before the whole reply can be on the line;
    // that wait is not a poll, so a reply found then is good at once.
    void firstLookFloor_data()
    {
        // n is the length of the whole reply, 2 * count + 5 for a read and 8 for a write. In the
        // write row count is the value written, which the echo built in the test repeats as 00 05.
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("n");
        QTest::addColumn<bool>("replyWaitFirst");
        QTest::newRow("probe: 1 register, no wait before") << 3 << 1 << 7 << false;
        QTest::newRow("10 registers after ReplyWait") << 3 << 10 << 25 << true;
        // Here the caller's wait is not enough by itself: ReplyWait is 111 ms, while 406
        // characters of 11 bits at 38 take about 117.5 ms even without the turnaround.
        // ReceiveReply has to wait for the rest.
        QTest::newRow("200 registers after ReplyWait") << 3 << 200 << 405 << true;
        QTest::newRow("write, no wait before") << 6 << 5 << 8 << false;
    }
    void firstLookFloor()
    {
        QFETCH(int, function);
        QFETCH(int, count);
        QFETCH(int, n);
        QFETCH(bool, replyWaitFirst);
        LinkRig rig;
        const QByteArray reply = function == 3 ? readReply(count, {9}) : framed("01 06 00 00 00 05");
        QCOMPARE(reply.size(), n);
        rig.port.replies << ScriptedPort::Reply{reply};
        rig.link.SendRequest(1, quint8(function), 0, float(count));
        if (replyWaitFirst)
            rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, quint8(function));
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        // Measured from the last request byte, because that is the moment from which lineFloorMs
        // counts.
        const double sinceLastByte = rig.port.lookTimes.first() - rig.port.written.last().first;
        const double floor = lineFloorMs(rig.link, n);
        QVERIFY2(sinceLastByte >= floor, qPrintable(QString::number(sinceLastByte)));
        // ...and not much later than the longer of the floor and the caller's wait.
        const double callerWait = 1 + (replyWaitFirst ? rig.link.ReplyWait() : 0);
        // The upper limit keeps the two waits from being added together: time the caller has
        // already spent counts towards the floor.
        QVERIFY2(sinceLastByte < std::max(floor, callerWait) + 1, qPrintable(QString::number(sinceLastByte)));
    }

    // A reply still arriving at the floor is waited for without counting;
    // one that has stopped short, or trickles slower than the line, is not.
    void floorFollowsArrivingReply_data()
    {
        // growPerLook is the number of bytes that become visible with each further look. A 7-byte
        // reply growing by 3 is whole after a few looks, while 405 bytes growing by 1 stay far
        // from whole.
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("growPerLook");
        QTest::addColumn<int>("errCount");
        QTest::newRow("1 register, 3 bytes more per look") << 1 << readReply(1, {4}) << 3 << 0;
        QTest::newRow("200 registers, 40 bytes more per look") << 200 << readReply(200, {4}) << 40 << 0;
        // The 5 bytes of the exception are all there at the start and nothing follows, so waiting
        // longer is pointless and the twelve counted looks begin.
        QTest::newRow("exception reply to 200 registers") << 200 << framed("01 83 03") << 0 << 12;
        QTest::newRow("200 registers, 1 byte per look") << 200 << readReply(200, {4}) << 1 << 12;
    }
    void floorFollowsArrivingReply()
    {
        QFETCH(int, count);
        QFETCH(QByteArray, reply);
        QFETCH(int, growPerLook);
        QFETCH(int, errCount);
        LinkRig rig;
        rig.port.replies << ScriptedPort::Reply{reply, 0, growPerLook};
        rig.link.SendRequest(1, 3, 0, float(count));
        const double sent = rig.port.written.last().first;
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, 3);
        QCOMPARE(int(rig.link.ErrCount()), errCount);
        if (errCount == 0)
            QCOMPARE(rig.link.RxBuf(), reply);
        // The extra wait never goes past the reply's own line time once more.
        const int n = 2 * count + 5;
        // The limit adds the floor, the reply's line time once more, eleven counted waits, and two
        // short waits plus 2 ms of slack. For 200 registers that is about 117.5 + 117.2 + 121 +
        // 24, or 380 ms, plus the turnaround.
        const double latest = sent + lineFloorMs(rig.link, n) + n * 11.0 / rig.link.BaudK() +
                              11 * rig.link.ShortWait() + 2 * rig.link.ShortWait() + 2;
        QVERIFY2(rig.clock.nowMs() <= latest, qPrintable(QString::number(rig.clock.nowMs() - latest)));
        if (growPerLook == 0) // stopped short: the look at the floor, then 12 counted looks one short step on
            QCOMPARE(rig.port.lookTimes.size(), 1 + 12);
    }

    // Against the simulated drive's real line timing (in process), the
    // standard and the short waits both succeed at the first attempt.
    void firstAttemptAtLineTiming_data()
    {
        // No reply is scripted here: the simulated drive answers by its own timing. An error count
        // of 0 shows that the waits suit that timing, not just the looks of a scripted port.
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("data");
        QTest::addColumn<bool>("shortWait");
        QTest::newRow("1 register, ReplyWait") << 3 << int(Reg::ModelCode) << 1 << false;
        QTest::newRow("10 registers, ReplyWait") << 3 << int(Reg::FaultHistory) << 10 << false;
        QTest::newRow("200 registers, ReplyWait") << 3 << int(Reg::StepSamples) << 200 << false;
        QTest::newRow("write, short wait") << 6 << int(Reg::StepTest) << 0 << true;
        QTest::newRow("1 register, short wait") << 3 << int(Reg::Kp) << 1 << true;
    }
    void firstAttemptAtLineTiming()
    {
        QFETCH(int, function);
        QFETCH(int, reg);
        QFETCH(int, data);
        QFETCH(bool, shortWait);
        ManualClock clock;
        SimDrive drive;
        SimPort port(drive, clock);
        ScriptedPrompter prompter;
        // Port and clock are declared before the link that refers to them, so they outlive it. The
        // reporter joins link and prompter; without it the check for no boxes would prove nothing.
        ModbusLink link(port, clock);
        LinkReporter reporter(link, prompter);
        port.open(QStringLiteral("sim"), *LineSettings::parse(QStringLiteral("38400,n,8,2")));
        // The link does not learn the speed from the port here, so BaudK is set to match 38400,
        // with the fraction dropped.
        link.setBaudK(38);
        link.SendRequest(1, quint8(function), float(reg), float(data));
        // The short wait for one register is only 1 ms, less than the reply takes on the line. The
        // first attempt still succeeds because ReceiveReply waits until the reply can be complete.
        link.DelayMs(shortWait ? link.ShortWait() : link.ReplyWait());
        link.ReceiveReply(1, quint8(function));
        QCOMPARE(link.ErrCount(), quint8(0));
        QVERIFY(prompter.boxes.isEmpty());
    }

    // Codes other than 3 and 6 are still sent as a full 8-byte frame. They differ in the message:
    // 4 shows the host fault box, 10 shows nothing.
    void otherFunctions_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("function 4: host fault") << 4 << QStringList{QStringLiteral("上位机故障！")};
        QTest::newRow("function 10: silent") << 10 << QStringList();
    }
    void otherFunctions()
    {
        QFETCH(int, function);
        QFETCH(QStringList, boxes);
        LinkRig rig;
        // A read of 10 registers first sets ExpectLen to 2 * 10 + 6 = 26. Finding 26 again after
        // the second request shows that such a function leaves it unchanged.
        rig.link.SendRequest(1, 3, 16, 10);
        QCOMPARE(rig.link.ExpectLen(), qint16(26));
        // Drops the bytes of the first request, so that the count of 8 below belongs to the second
        // alone.
        rig.port.written.clear();
        rig.link.SendRequest(1, quint8(function), 0, 1);
        QCOMPARE(rig.link.ExpectLen(), qint16(26));
        QCOMPARE(rig.prompter.texts(), boxes);
        for (const auto &box : std::as_const(rig.prompter.boxes))
            QCOMPARE(box.title, kTitle);
        QCOMPARE(rig.port.written.size(), 8);
        QCOMPARE(quint8(rig.port.written[1].second), quint8(function));
    }

    void portNotOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("never opened") << "never";
        QTest::newRow("closed before the request") << "before";
        QTest::newRow("closed while the reply is awaited") << "during";
    }
    void portNotOpen()
    {
        QFETCH(QString, how);
        LinkRig rig(how != QLatin1String("never"));
        if (how == QLatin1String("before"))
            rig.port.close();
        if (how == QLatin1String("during")) {
            // The reply stays hidden for three looks and the port closes at the second, so the
            // link never gets to see it whole.
            rig.port.replies << ScriptedPort::Reply{readReply(1, {1}), 3};
            rig.port.onLook = [&rig](int look) {
                if (look == 2)
                    rig.port.close();
            };
        }
        rig.transact(3, 0, 1);
        // Only a non-zero count is required, because the exact number may depend on when the port
        // was closed.
        QVERIFY(rig.link.ErrCount() != 0);
        QVERIFY(rig.prompter.boxes.isEmpty());
        // In the "during" case the request had already gone out before the port closed, so written
        // bytes are expected there.
        if (how != QLatin1String("during"))
            QVERIFY(rig.port.written.isEmpty());
        // The next transaction on the closed port fails the same way.
        rig.transact(6, 31, 100);
        QVERIFY(rig.link.ErrCount() != 0);
    }

    // A value that does not fit the 16-bit field is never put on the wire.
    void outOfRange_data()
    {
        // The limits apply after rounding to the nearest whole number, halves to even: 65535.5
        // becomes 65536 and is refused, while 65535.4, accepted in requestFrames, becomes 65535.
        // In the same way -0.6 is refused and -0.4 is sent as 0.
        QTest::addColumn<int>("function");
        QTest::addColumn<float>("reg");
        QTest::addColumn<float>("data");
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("register -1") << 6 << -1.0f << 1.0f;
        QTest::newRow("register 65536") << 6 << 65536.0f << 1.0f;
        QTest::newRow("register 65535.5 rounds to 65536") << 3 << 65535.5f << 1.0f;
        QTest::newRow("value -0.6 rounds to -1") << 6 << 0.0f << -0.6f;
        QTest::newRow("value 65536") << 6 << 0.0f << 65536.0f;
        QTest::newRow("value NaN") << 6 << 0.0f << nan;
        QTest::newRow("value infinite") << 6 << 0.0f << inf;
        QTest::newRow("register NaN") << 3 << nan << 1.0f;
        // 20000 would fit the 16-bit field, but its expected length of 2 * 20000 + 6 = 40006 is
        // beyond the 32767 a qint16 can hold.
        QTest::newRow("read of 20000 registers") << 3 << 0.0f << 20000.0f;
    }
    void outOfRange()
    {
        QFETCH(int, function);
        QFETCH(float, reg);
        QFETCH(float, data);
        LinkRig rig;
        // A good write first brings ErrCount to 0 and leaves a known frame in the transmit buffer,
        // so the test can tell that the refused request raised the one and left the other alone.
        rig.port.replies << ScriptedPort::Reply{hexBytes("01 06 00 1F 00 64 B9 E7")};
        rig.transact(6, 31, 100);
        QCOMPARE(rig.link.ErrCount(), quint8(0));
        const auto before = rig.link.TxFrame();
        rig.port.written.clear();

        rig.link.SendRequest(1, quint8(function), reg, data);
        QVERIFY(rig.link.ErrCount() != 0);
        QVERIFY(rig.port.written.isEmpty());
        QVERIFY(rig.link.TxFrame() == before);
        // A caller may carry on with the usual wait and receive after a refused request; that must
        // not turn the refusal into a success or blame the drive with a box.
        rig.link.DelayMs(rig.link.ReplyWait());
        rig.link.ReceiveReply(1, quint8(function));
        QVERIFY(rig.link.ErrCount() != 0);
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // The frame trace never shows a password, in the clear or through its CRC.
    void traceMasksPasswords_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("reply");
        // secret holds the bytes that must not be traced: the value and the CRC after it. The CRC
        // belongs to them because the other bytes of the frame are known, so the value could be
        // worked out from it. 4321 is 10 E1 in hex.
        QTest::addColumn<QByteArray>("secret");
        QTest::newRow("write user password 4321")
            << 6 << int(Reg::UserPassword) << 4321 << hexBytes("01 06 00 C0 10 E1 44 7E") << hexBytes("10 E1 44 7E");
        QTest::newRow("read user password 4321")
            << 3 << int(Reg::UserPassword) << 1 << readReply(1, {4321}) << readReply(1, {4321}).mid(3);
        QTest::newRow("read administrator password 8888")
            << 3 << int(Reg::AdminPassword) << 1 << readReply(1, {8888}) << readReply(1, {8888}).mid(3);
    }
    void traceMasksPasswords()
    {
        QFETCH(int, function);
        QFETCH(int, reg);
        QFETCH(int, count);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, secret);

        // A message handler is a plain function pointer, so its lambda can't capture anything and
        // the list has to be static. It is then shared by the rows and must be emptied for each.
        static QStringList trace;
        trace.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &ctx, const QString &msg) {
                if (QByteArray(ctx.category) == "calibrix.link.frames")
                    trace << msg;
            });
        static QLoggingCategory::CategoryFilter previousFilter = nullptr;
        // installFilter runs the new filter over the categories already registered before it
        // returns the old one. On the first row previousFilter is still null during that call,
        // hence the test. The old filter goes first so that its rules can't switch the trace off
        // again.
        previousFilter = QLoggingCategory::installFilter([](QLoggingCategory *category) {
            if (previousFilter)
                previousFilter(category);
            if (QByteArray(category->categoryName()) == "calibrix.link.frames")
                category->setEnabled(QtDebugMsg, true);
        });

        LinkRig rig;
        // A frame without secrets first, to show that the trace is on at all.
        rig.port.replies << ScriptedPort::Reply{readReply(1, {88})};
        rig.transact(3, Reg::ModelCode, 1);
        rig.port.replies << ScriptedPort::Reply{reply};
        rig.transact(quint8(function), float(reg), float(count));

        // Filter and handler are put back before the first check, because a failing QCOMPARE or
        // QVERIFY returns at once and would leave them installed for later tests.
        QLoggingCategory::installFilter(previousFilter);
        qInstallMessageHandler(previous);

        QCOMPARE(rig.link.ErrCount(), quint8(0));
        const QString all = trace.join(QLatin1Char('\n'));
        // ModelCode is register 00 FD, and its value 88 is 58 in hex. Both frames have to appear
        // in plain form, so masking is limited to the password registers.
        QVERIFY2(all.contains(QStringLiteral("01 03 00 FD 00 01")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("01 03 02 00 58")), qPrintable(all));
        // The mask shows that the password frame was traced with its bytes covered, not left out
        // altogether.
        QVERIFY2(all.contains(QStringLiteral("**")), qPrintable(all));
        // Neighbouring bytes are searched in pairs, since a single byte could turn up by chance in
        // another frame. For 10 E1 44 7E the pairs are 10 E1, E1 44 and 44 7E.
        for (int i = 0; i + 1 < secret.size(); ++i) {
            const QString pair = QString::fromLatin1(secret.mid(i, 2).toHex(' ').toUpper());
            QVERIFY2(!all.contains(pair), qPrintable(pair + QLatin1String(" in ") + all));
        }
    }

    // DelayMs on the real clock: it lasts at least N and handles events meanwhile.
    // The fast profile: the frame in one write, the reply taken in as soon as
    // it is whole at the line's speed, and a silent drive met with the same
    // twelve counted looks as ever.
    void fastProfile_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<float>("reg");
        QTest::addColumn<float>("data");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("hiddenLooks");
        QTest::addColumn<int>("errCount");
        // The time is counted in characters from the start of the request: 8 sent plus 7 received
        // make 15, which at 11 bits and BaudK 38 is about 4.3 ms.
        QTest::addColumn<double>("doneAfterChars"); // 0: not checked
        const QByteArray read = hexBytes("01 03 00 00 00 01 84 0A");
        QTest::newRow("01 03 00 00 00 01 84 0A, reply whole at once")
            << 3 << 0.0f << 1.0f << read << readReply(1, {7}) << 0 << 0 << 8.0 + 7;
        QTest::newRow("01 06 00 1F 00 64 B9 E7, echo whole at once")
            << 6 << 31.0f << 100.0f << hexBytes("01 06 00 1F 00 64 B9 E7") << hexBytes("01 06 00 1F 00 64 B9 E7") << 0
            << 0 << 8.0 + 8;
        // Each hidden look adds one character time and no error, so polling before the floor goes
        // by the character and is not counted.
        QTest::newRow("01 03 00 00 00 01 84 0A, reply whole three characters later")
            << 3 << 0.0f << 1.0f << read << readReply(1, {7}) << 3 << 0 << 8.0 + 7 + 3;
        QTest::newRow("01 03 00 00 00 01 84 0A, silence")
            << 3 << 0.0f << 1.0f << read << QByteArray() << 0 << 12 << 0.0;
    }
    void fastProfile()
    {
        QFETCH(int, function);
        QFETCH(float, reg);
        QFETCH(float, data);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(int, hiddenLooks);
        QFETCH(int, errCount);
        QFETCH(double, doneAfterChars);

        LinkRig rig(true, LinkProfile::Fast);
        if (!reply.isEmpty())
            rig.port.replies << ScriptedPort::Reply{reply, hiddenLooks};
        // The duration is taken as a difference because the clock need not stand at zero once the
        // rig is set up.
        const double start = rig.clock.nowMs();
        rig.transact(quint8(function), reg, data);
        const double took = rig.clock.nowMs() - start;

        QCOMPARE(rig.port.ops.count(QStringLiteral("write")), 1);
        QCOMPARE(writtenBytes(rig.port).toHex(' '), request.toHex(' '));
        QCOMPARE(int(rig.link.ErrCount()), errCount);
        const double ch = 11.0 / rig.link.BaudK();
        if (doneAfterChars > 0) {
            // The lower limit rules out a reply taken in before the line could carry it; the upper
            // one allows only rounding error, so no fixed wait may slip in.
            QVERIFY2(took >= doneAfterChars * ch && took < doneAfterChars * ch + 0.01,
                     qPrintable(QString::number(took)));
            QCOMPARE(rig.link.RxBuf(), reply);
            // The checks below are for the silent row, the one with doneAfterChars 0.
            return;
        }
        // Nothing came: looks up to the floor, then the twelve counted looks
        // one ShortWait (1 ms) apart, as in the prescribed profile.
        const QList<double> &looks = rig.port.lookTimes;
        // More than twelve looks are needed, since the uncounted ones before the floor come on top
        // of the counted twelve.
        QVERIFY(looks.size() > 12);
        // The whole frame leaves in one write, so its 8 characters are added before the floor.
        // lineFloorMs allows one character more for the last request byte, which makes this limit
        // slightly generous.
        const double floor = start + 8 * ch + lineFloorMs(rig.link, 7);
        QVERIFY2(looks[looks.size() - 12] >= floor, qPrintable(QString::number(looks[looks.size() - 12] - floor)));
        // Starts at the second of the last twelve looks and so covers the eleven gaps between
        // them.
        for (qsizetype i = looks.size() - 11; i < looks.size(); ++i)
            QVERIFY2(std::abs(looks[i] - looks[i - 1] - 1.0) < 0.01,
                     qPrintable(QString::number(looks[i] - looks[i - 1])));
        QVERIFY(rig.prompter.boxes.isEmpty());
    }

    // Uses real time in place of a scripted clock. The zero timer can fire only if DelayMs lets
    // the event loop run, so handled shows that events are processed during the wait.
    void steadyDelayHandlesEvents()
    {
        SteadyClock clock;
        ScriptedPort port(clock);
        ScriptedPrompter prompter;
        ModbusLink link(port, clock);
        LinkReporter reporter(link, prompter);
        bool handled = false;
        QTimer::singleShot(0, [&] { handled = true; });
        const double t0 = clock.nowMs();
        link.DelayMs(20);
        QVERIFY(clock.nowMs() - t0 > 20);
        QVERIFY(handled);
    }
};

// Runs the tests with a core application only: timers and the event loop work, but no display is
// needed.
QTEST_GUILESS_MAIN(TstModbusLink)
#include "tst_modbuslink.moc"
