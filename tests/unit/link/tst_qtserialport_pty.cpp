#include "link/QtSerialPort.h"

#include <QSocketNotifier>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

// The host serial port on a pty whose other end this test holds: what the
// port takes for a device that went away, and what it does not.
class TstQtSerialPortPty : public QObject
{
    Q_OBJECT

private slots:
    // Bytes that something on the link takes in (a look at what is waiting)
    // before the port's own read notice is handled leave that notice with
    // nothing to read. The device is still there: the port stays open and
    // reports no loss.
    void readNoticeWithTheBytesAlreadyTaken()
    {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        // Registered before the port's notifier, so handled first in a round.
        QSocketNotifier early(pipeFds[0], QSocketNotifier::Read);
        int master = -1;
        int slave = -1;
        char name[128] = {};
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        QtSerialPort port;
        int lost = 0;
        port.setLostHandler([&lost] { ++lost; });
        QVERIFY(port.open(QString::fromLocal8Bit(name), LineSettings{}));
        ::close(slave);

        QByteArray sent;
        QByteArray taken;
        connect(&early, &QSocketNotifier::activated, this, [&] {
            char c;
            QCOMPARE(::read(pipeFds[0], &c, 1), 1);
            port.bytesWaiting();
            taken += port.readAll();
        });
        for (int round = 0; round < 20; ++round) {
            const QByteArray reply = QByteArray::number(round).rightJustified(8, '0');
            QCOMPARE(::write(master, reply.constData(), size_t(reply.size())), reply.size());
            sent += reply;
            QThread::msleep(5); // both ready before the next round of the event loop
            QCOMPARE(::write(pipeFds[1], "x", 1), 1);
            QTest::qWait(20);
            QVERIFY2(port.isOpen(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(port.errorText())));
        }
        QCOMPARE(lost, 0);
        taken += port.readAll();
        QCOMPARE(taken, sent);
        ::close(master);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }

    // The other end closing is a device gone: told once, the port closed.
    void otherEndCloses()
    {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        QtSerialPort port;
        int lost = 0;
        port.setLostHandler([&lost] { ++lost; });
        QVERIFY(port.open(QString::fromLocal8Bit(name), LineSettings{}));
        ::close(slave);
        ::close(master);
        QTRY_COMPARE(lost, 1);
        QVERIFY(!port.isOpen());
        QTest::qWait(50);
        QCOMPARE(lost, 1);
    }
};

QTEST_GUILESS_MAIN(TstQtSerialPortPty)
#include "tst_qtserialport_pty.moc"
