/*
 * Plays 3000 pseudo-random transactions through one LinkRig: a round builds the good reply to a
 * random read or write, may damage or hide it, queues it on the scripted port and runs the
 * request. The link's verdict is then checked twice, against the undamaged reply and by goodReply,
 * which judges the received bytes on its own. Because the rounds share the rig, replies, requests
 * and boxes are cleared between them.
 */
#include "LinkRig.h"

#include <QRandomGenerator>
#include <QtTest>

// ReceiveReply fed with damaged replies: truncated, oversized, random, with
// one byte altered, or late. It must never crash or read out of bounds (the
// sanitizers watch), and must never report success for a frame that is not
// exactly a good reply to the request.
class TstLinkFuzz : public QObject
{
    Q_OBJECT

    static bool goodReply(const QByteArray &rx, const QByteArray &request, int count)
    {
        const quint8 fn = quint8(request[1]);
        // A write echo has 8 bytes; a read reply has 3 leading bytes, 2 per register and 2 of CRC,
        // so 200 registers give 405.
        const int n = fn == 6 ? 8 : 2 * count + 5;
        if (rx.size() != n || quint8(rx[0]) != 1 || quint8(rx[1]) != fn || !SimDrive::crcOk(rx))
            return false;
        if (fn == 6)
            return rx.left(6) == request.left(6);
        // The byte count is a single byte, so the 400 data bytes of 200 registers appear as 144.
        return quint8(rx[2]) == ((2 * count) & 0xFF);
    }

private slots:
    void damagedReplies()
    {
        // A fixed seed replays the same rounds on every run, so a reported round number can be
        // reproduced.
        const quint32 seed = 20240611;
        QRandomGenerator rnd(seed);
        const auto randomBytes = [&rnd](int size) {
            QByteArray b(size, Qt::Uninitialized);
            for (char &c : b)
                c = char(rnd.bounded(256));
            return b;
        };
        const int counts[] = {1, 10, 200};
        LinkRig rig;
        int successes = 0;
        int damagedSeen = 0;
        for (int round = 0; round < 3000; ++round) {
            const bool write = rnd.bounded(2) == 0;
            const int count = write ? 0 : counts[rnd.bounded(3)];
            const auto reg = quint16(rnd.bounded(65536));
            const auto value = quint16(rnd.bounded(65536));
            QByteArray good;
            if (write) {
                QByteArray f;
                f.append(char(1)).append(char(6)).append(char(reg >> 8)).append(char(reg & 0xFF));
                f.append(char(value >> 8)).append(char(value & 0xFF));
                good = SimDrive::withCrc(f);
            } else {
                good = readReply(count, {value, quint16(value * 7), quint16(~value)});
            }

            QByteArray reply = good;
            int hidden = 0;
            switch (rnd.bounded(7)) {
            case 0: break; // good
            case 1: reply.truncate(rnd.bounded(good.size())); break;
            // The bound excludes good.size(), so the reply loses at least one byte and may become
            // empty.
            case 2: reply += randomBytes(1 + rnd.bounded(8)); break;
            case 3: reply = randomBytes(good.size()); break;
            case 4: reply = randomBytes(rnd.bounded(2 * good.size() + 1)); break;
            case 5: {
                const int at = rnd.bounded(good.size());
                // The mask is 1 to 255, never 0, so the chosen byte really changes.
                reply[at] = char(quint8(reply[at]) ^ (1 + rnd.bounded(255)));
                break;
            }
            case 6: hidden = 1 + rnd.bounded(13); break;
            }
            if (reply != good || hidden)
                ++damagedSeen;

            rig.port.replies.clear();
            rig.port.requests.clear();
            rig.port.replies << ScriptedPort::Reply{reply, hidden};
            rig.transact(write ? 6 : 3, reg, write ? value : count);

            // Eleven counted waits followed by two failed checks would make 13.
            QVERIFY2(rig.link.ErrCount() <= 13, qPrintable(QStringLiteral("round %1").arg(round)));
            if (rig.link.ErrCount() == 0) {
                ++successes;
                QVERIFY2(reply == good && hidden == 0,
                         qPrintable(QStringLiteral("round %1 seed %2").arg(round).arg(seed)));
                QVERIFY(goodReply(rig.link.RxBuf(), rig.port.requests.first(), count));
                if (!write) {
                    // Decoded from this reply (the value differs from round to round).
                    QCOMPARE(rig.link.RegValues().size(), count);
                    QCOMPARE(rig.link.RegValues().first(), float(qint16(value)));
                }
            }
            for (const QString &text : rig.prompter.texts())
                QVERIFY(text == QStringLiteral("接收设备号功能码失败！") || text == QStringLiteral("接收CRC失败！"));
            rig.prompter.boxes.clear();
        }
        // The run exercised both outcomes.
        QVERIFY(successes > 100);
        // About six rounds in seven are damaged, some 2570 of 3000, so both limits leave a wide
        // margin.
        QVERIFY(damagedSeen > 1000);
    }
};

QTEST_GUILESS_MAIN(TstLinkFuzz)
#include "tst_linkfuzz.moc"
