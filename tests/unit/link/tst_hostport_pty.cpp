#include "link/Clock.h"
#include "link/ModbusLink.h"
#include "link/OpenFailure.h"
#include "link/PosixSerialPort.h"
#include "link/QtSerialPort.h"
#include "link/Registers.h"

#include <QSocketNotifier>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// The host's serial ports on a pty whose other end this test holds: bytes
// in and out as they are, the line settings the device is given, what the
// port takes for a device that went away and what it does not, and how a
// failed open is told. Every case runs against each port the programs may
// open host devices with.
namespace
{
enum class Kind { Qt, PosixHangUp, PosixTimer };

std::unique_ptr<SerialPort> makePort(Kind kind)
{
    switch (kind) {
    case Kind::Qt: return std::make_unique<QtSerialPort>();
    case Kind::PosixHangUp: return std::make_unique<PosixSerialPort>(PosixSerialPort::IdleWatch::HangUp);
    case Kind::PosixTimer: return std::make_unique<PosixSerialPort>(PosixSerialPort::IdleWatch::Timer);
    }
    return {};
}

const std::pair<const char *, Kind> kPorts[] = {
    {"QtSerialPort", Kind::Qt},
    {"PosixSerialPort, hang-up notifier", Kind::PosixHangUp},
    {"PosixSerialPort, idle timer", Kind::PosixTimer},
};

LineSettings line(const char *text = "38400,n,8,2")
{
    return *LineSettings::parse(QString::fromLatin1(text));
}

// A pty: the test holds the master (the drive's end) and, until it lets it
// go, a descriptor of the slave, through which it sees the tty's settings and
// what the kernel still holds.
struct Pty {
    int master = -1;
    int slave = -1;
    QString name;
    Pty()
    {
        char buf[128] = {};
        if (::openpty(&master, &slave, buf, nullptr, nullptr) == 0) {
            name = QString::fromLocal8Bit(buf);
            termios t{};
            ::tcgetattr(master, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(master, TCSANOW, &t);
        }
    }
    ~Pty()
    {
        dropSlave();
        hangUp();
    }
    void dropSlave()
    {
        if (slave >= 0)
            ::close(slave);
        slave = -1;
    }
    // The drive's end goes, as an unplugged adapter's device does.
    void hangUp()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
    bool send(const QByteArray &bytes) const
    {
        return ::write(master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // What the port sent, taken within `ms`.
    QByteArray received(qsizetype n, int ms = 2000) const
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (out.size() < n && t.elapsed() < ms) {
            pollfd p{master, POLLIN, 10};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                char buf[512];
                const ssize_t got = ::read(master, buf, sizeof buf);
                if (got > 0)
                    out.append(buf, got);
            }
            QCoreApplication::processEvents();
        }
        return out;
    }
    // Bytes the kernel holds for the port that it has not read yet.
    int unread() const
    {
        int n = -1;
        return ::ioctl(slave, FIONREAD, &n) == 0 ? n : -1;
    }
};

// Every byte value, the ones a terminal in cooked mode would act on among them.
QByteArray everyByte()
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b.append(char(i));
    return b;
}
} // namespace

class TstHostPortPty : public QObject
{
    Q_OBJECT

    static void portRows()
    {
        QTest::addColumn<int>("kind");
        for (const auto &[name, kind] : kPorts)
            QTest::newRow(name) << int(kind);
    }

    struct Opened {
        std::unique_ptr<SerialPort> port;
        int lost = 0;
    };
    static std::unique_ptr<Opened> openOn(const Pty &pty, const LineSettings &settings = line())
    {
        QFETCH(int, kind);
        auto o = std::make_unique<Opened>();
        o->port = makePort(Kind(kind));
        Opened *raw = o.get();
        o->port->setLostHandler([raw] { ++raw->lost; });
        if (!o->port->open(pty.name, settings))
            qWarning() << "open failed:" << o->port->errorText();
        return o;
    }

    // After a loss: closed, and every call harmless and failing.
    static void closedAndInert(SerialPort &port)
    {
        QVERIFY(!port.isOpen());
        QCOMPARE(port.bytesWaiting(), 0);
        QVERIFY(port.readAll().isEmpty());
        QVERIFY(!port.write(QByteArray(8, '\x01')));
        port.discardInput();
        port.discardOutput();
        QVERIFY(!port.isOpen());
    }

private slots:
    // Bytes go out and come in as they are, in both directions: no echo, no
    // line-end translation, no XON/XOFF taken for flow control.
    void bytesInAndOutExactly_data() { portRows(); }
    void bytesInAndOutExactly()
    {
        Pty pty;
        auto o = openOn(pty);
        QVERIFY(o->port->isOpen());
        const QByteArray all = everyByte();

        QVERIFY(o->port->write(all));
        QCOMPARE(pty.received(all.size()), all);

        QVERIFY(pty.send(all));
        QTRY_COMPARE(o->port->bytesWaiting(), all.size());
        QCOMPARE(o->port->readAll(), all);
        QCOMPARE(o->port->bytesWaiting(), 0);
        QVERIFY(o->port->readAll().isEmpty());

        // A frame written one byte at a time, as the paced profile sends it.
        const QByteArray request = QByteArray::fromHex("010300fd0001140f");
        for (const char c : request)
            QVERIFY(o->port->write(QByteArray(1, c)));
        QCOMPARE(pty.received(request.size()), request);
        QVERIFY(pty.received(1, 100).isEmpty()); // nothing echoed or added

        // What came before a discard is gone; what comes after is read.
        QVERIFY(pty.send("stale"));
        QTRY_COMPARE(o->port->bytesWaiting(), 5);
        o->port->discardInput();
        QCOMPARE(o->port->bytesWaiting(), 0);
        QVERIFY(pty.send("fresh"));
        QTRY_COMPARE(o->port->bytesWaiting(), 5);
        QCOMPARE(o->port->readAll(), QByteArray("fresh"));
        QCOMPARE(o->lost, 0);
    }

    // The device is set raw, at the speed and stop bits asked for, with no
    // flow control. (A pty keeps no data bits or parity of its own: it is
    // always CS8 without PARENB, so those are checked on the flags below.)
    void lineSettingsReachTheDevice_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("speed");
        QTest::addColumn<bool>("twoStop");
        const struct {
            const char *text;
            speed_t speed;
            bool twoStop;
        } settings[] = {
            {"38400,n,8,2", B38400, true},
            {"9600,e,7,1", B9600, false},
            {"115200,o,8,1", B115200, false},
            {"1200,n,8,2", B1200, true},
        };
        for (const auto &[name, kind] : kPorts) {
            for (const auto &s : settings)
                QTest::addRow("%s, %s", name, s.text)
                    << int(kind) << QString::fromLatin1(s.text) << int(s.speed) << s.twoStop;
        }
    }
    void lineSettingsReachTheDevice()
    {
        QFETCH(QString, settings);
        QFETCH(int, speed);
        QFETCH(bool, twoStop);
        Pty pty;
        // The tty starts out cooked, as a fresh one is.
        termios cooked{};
        QCOMPARE(::tcgetattr(pty.slave, &cooked), 0);
        cooked.c_iflag |= ICRNL | IXON;
        cooked.c_oflag |= OPOST;
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_cflag |= CRTSCTS;
        QCOMPARE(::tcsetattr(pty.slave, TCSANOW, &cooked), 0);
        auto o = openOn(pty, *LineSettings::parse(settings));
        QVERIFY(o->port->isOpen());
        termios t{};
        QCOMPARE(::tcgetattr(pty.slave, &t), 0);
        QCOMPARE(int(::cfgetospeed(&t)), speed);
        QCOMPARE(int(::cfgetispeed(&t)), speed);
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStop);
        QVERIFY(t.c_cflag & CLOCAL);
        QVERIFY(t.c_cflag & CREAD);
        QCOMPARE(int(t.c_cflag & CRTSCTS), 0);
        QCOMPARE(int(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP)), 0);
        QCOMPARE(int(t.c_oflag & OPOST), 0);
        QCOMPARE(int(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0);
        QFETCH(int, kind);
        if (Kind(kind) != Kind::Qt) { // a look never waits for bytes
            QCOMPARE(int(t.c_cc[VMIN]), 0);
            QCOMPARE(int(t.c_cc[VTIME]), 0);
        }
    }

    // Data bits, parity and stop bits as PosixSerialPort writes them into
    // the termios flags, mark and space parity among them.
    void frameFlags_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("parity"); // PARENB, PARODD, CMSPAR as set
        QTest::addColumn<bool>("twoStop");
        QTest::newRow("8N2") << "38400,n,8,2" << int(CS8) << 0 << true;
        QTest::newRow("7E1") << "9600,e,7,1" << int(CS7) << int(PARENB) << false;
        QTest::newRow("8O1") << "19200,o,8,1" << int(CS8) << int(PARENB | PARODD) << false;
        QTest::newRow("6M2") << "115200,m,6,2" << int(CS6) << int(PARENB | PARODD | CMSPAR) << true;
        QTest::newRow("5S1") << "4800,s,5,1" << int(CS5) << int(PARENB | CMSPAR) << false;
    }
    void frameFlags()
    {
        QFETCH(QString, settings);
        QFETCH(int, size);
        QFETCH(int, parity);
        QFETCH(bool, twoStop);
        for (const tcflag_t before : {tcflag_t(0), tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)}) {
            termios t{};
            t.c_cflag = before; // what the device had is overwritten, not added to
            QString why;
            QVERIFY(PosixSerialPort::applyLineSettings(t, *LineSettings::parse(settings), &why));
            QCOMPARE(int(t.c_cflag & CSIZE), size);
            QCOMPARE(int(t.c_cflag & (PARENB | PARODD | CMSPAR)), parity);
            QCOMPARE(bool(t.c_cflag & CSTOPB), twoStop);
        }
    }

    // A rate termios has no constant for is refused, not rounded to another.
    void aRateWithoutAConstantIsRefused()
    {
        Pty pty;
        PosixSerialPort port;
        QVERIFY(!port.open(pty.name, line("250000,n,8,2")));
        QVERIFY(!port.isOpen());
        QCOMPARE(port.lastOpenError(), (OpenError{OpenError::Kind::Other, EINVAL}));
        QVERIFY2(port.errorText().contains(QStringLiteral("250000 baud")), qPrintable(port.errorText()));
        // The device is left as it was, and free for the next open.
        QVERIFY2(port.open(pty.name, line()), qPrintable(port.errorText()));
    }

    // Bytes that something on the link takes in (a look at what is waiting)
    // before a read notice of the port is handled leave that notice with
    // nothing to read. The device is still there: the port stays open and
    // reports no loss.
    void readNoticeWithTheBytesAlreadyTaken_data() { portRows(); }
    void readNoticeWithTheBytesAlreadyTaken()
    {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        // Registered before the port's notifier, so handled first in a round.
        QSocketNotifier early(pipeFds[0], QSocketNotifier::Read);
        Pty pty;
        auto o = openOn(pty);
        QVERIFY(o->port->isOpen());
        pty.dropSlave();

        QByteArray sent;
        QByteArray taken;
        connect(&early, &QSocketNotifier::activated, this, [&] {
            char c;
            QCOMPARE(::read(pipeFds[0], &c, 1), 1);
            o->port->bytesWaiting();
            taken += o->port->readAll();
        });
        for (int round = 0; round < 20; ++round) {
            const QByteArray reply = QByteArray::number(round).rightJustified(8, '0');
            QVERIFY(pty.send(reply));
            sent += reply;
            QThread::msleep(5); // both ready before the next round of the event loop
            QCOMPARE(::write(pipeFds[1], "x", 1), 1);
            QTest::qWait(20);
            QVERIFY2(o->port->isOpen(),
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(o->port->errorText())));
            // A look and a read when nothing is there are no loss either.
            QCOMPARE(o->port->bytesWaiting(), 0);
            QVERIFY(o->port->readAll().isEmpty());
        }
        QCOMPARE(o->lost, 0);
        taken += o->port->readAll();
        QCOMPARE(taken, sent);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }

    // Bytes that arrive while nobody looks (a late reply) are no loss, and
    // PosixSerialPort leaves them in the kernel for the link's quiet-line
    // wait to count and throw away.
    void bytesWhileIdleStayForTheLink_data() { portRows(); }
    void bytesWhileIdleStayForTheLink()
    {
        Pty pty;
        auto o = openOn(pty);
        QVERIFY(o->port->isOpen());
        QVERIFY(pty.send("late reply"));
        QTest::qWait(PosixSerialPort::IdleCheckMs * 2 + 100);
        QVERIFY(o->port->isOpen());
        QCOMPARE(o->lost, 0);
        QFETCH(int, kind);
        if (Kind(kind) != Kind::Qt) // QSerialPort takes them into its own buffer
            QCOMPARE(pty.unread(), 10);
        QCOMPARE(o->port->bytesWaiting(), 10);
        QCOMPARE(o->port->readAll(), QByteArray("late reply"));
    }

    // The other end closing while nothing uses the port is a device gone:
    // told once, the port closed, with or without bytes still unread.
    void hangUpWhileIdle_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("unread");
        for (const auto &[name, kind] : kPorts) {
            QTest::addRow("%s, nothing unread", name) << int(kind) << QByteArray();
            QTest::addRow("%s, a late reply unread", name) << int(kind) << QByteArray("\x01\x03\x02", 3);
        }
    }
    void hangUpWhileIdle()
    {
        QFETCH(QByteArray, unread);
        Pty pty;
        auto o = openOn(pty);
        QVERIFY(o->port->isOpen());
        pty.dropSlave();
        if (!unread.isEmpty()) {
            QVERIFY(pty.send(unread));
            QTest::qWait(50);
        }
        pty.hangUp();
        QTRY_COMPARE(o->lost, 1);
        QVERIFY(!o->port->isOpen());
        QTest::qWait(PosixSerialPort::IdleCheckMs * 2);
        QCOMPARE(o->lost, 1);
        closedAndInert(*o->port);
        QCOMPARE(o->lost, 1);
    }

    // The other end closing in the middle of a transaction: the next call
    // that touches the line finds it gone at once, without the event loop
    // running, and the loss is told once however many calls follow.
    void hangUpDuringATransaction_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("partial");
        for (const auto &[name, kind] : kPorts) {
            for (const char *call : {"look", "read", "write"}) {
                QTest::addRow("%s, %s", name, call) << int(kind) << QString::fromLatin1(call) << QByteArray();
                QTest::addRow("%s, %s, part of the reply in", name, call)
                    << int(kind) << QString::fromLatin1(call) << QByteArray("\x01\x03", 2);
            }
        }
    }
    void hangUpDuringATransaction()
    {
        QFETCH(int, kind);
        QFETCH(QString, call);
        QFETCH(QByteArray, partial);
        if (Kind(kind) == Kind::Qt && call != QLatin1String("look"))
            QSKIP("QtSerialPort hears of a loss in a look or in its event loop only");
        Pty pty;
        auto o = openOn(pty);
        QVERIFY(o->port->isOpen());
        pty.dropSlave();
        const QByteArray request = QByteArray::fromHex("010300fd0001140f");
        QVERIFY(o->port->write(request));
        QCOMPARE(pty.received(request.size()), request);
        if (!partial.isEmpty()) {
            QVERIFY(pty.send(partial));
            QThread::msleep(20);
        }
        pty.hangUp();
        QThread::msleep(20);
        if (call == QLatin1String("look"))
            QCOMPARE(o->port->bytesWaiting(), 0);
        else if (call == QLatin1String("read"))
            QVERIFY(o->port->readAll().isEmpty());
        else
            QVERIFY(!o->port->write(request));
        QCOMPARE(o->lost, 1);
        closedAndInert(*o->port);
        QTest::qWait(PosixSerialPort::IdleCheckMs * 2);
        QCOMPARE(o->lost, 1);
    }

    // After the loss the link's transactions fail cleanly: nothing is sent,
    // no reply is waited for, every one ends with ErrCount set.
    void transactionsAfterALossFailCleanly_data() { portRows(); }
    void transactionsAfterALossFailCleanly()
    {
        Pty pty;
        auto o = openOn(pty);
        QVERIFY(o->port->isOpen());
        SteadyClock clock;
        ModbusLink link(*o->port, clock);
        link.setBaudK(38);
        pty.dropSlave();
        pty.hangUp();
        QTRY_COMPARE(o->lost, 1);
        for (int i = 0; i < 3; ++i) {
            link.SendRequest(1, Reg::FnRead, 253, 1);
            link.ReceiveReply(1, Reg::FnRead);
            // Told apart from a drive that did not answer: no look was made.
            QCOMPARE(link.ErrCount(), ModbusLink::RefusedErrCount);
        }
        QCOMPARE(o->lost, 1);
        QVERIFY(!o->port->isOpen());
    }

    // A device that is not there, and one this kind of port already holds.
    void missingAndBusy_data() { portRows(); }
    void missingAndBusy()
    {
        QFETCH(int, kind);
        const std::unique_ptr<SerialPort> nowhere = makePort(Kind(kind));
        QVERIFY(!nowhere->open(QStringLiteral("/dev/ttyCalibrixNowhere"), line()));
        QCOMPARE(nowhere->lastOpenError(), (OpenError{OpenError::Kind::Missing, ENOENT}));
        QVERIFY(!nowhere->errorText().isEmpty());
        closedAndInert(*nowhere);

        Pty pty;
        const std::unique_ptr<SerialPort> first = makePort(Kind(kind));
        QVERIFY2(first->open(pty.name, line()), qPrintable(first->errorText()));
        QCOMPARE(first->lastOpenError(), OpenError{});
        const std::unique_ptr<SerialPort> second = makePort(Kind(kind));
        QVERIFY(!second->open(pty.name, line()));
        QCOMPARE(second->lastOpenError().kind, OpenError::Kind::Busy);
        QVERIFY(!second->isOpen());
        // The first one is untouched by the refused open.
        QVERIFY(first->write("ok"));
        QCOMPARE(pty.received(2), QByteArray("ok"));
        // Once it lets go, the device is free again.
        first->close();
        QVERIFY2(second->open(pty.name, line()), qPrintable(second->errorText()));
    }

    // PosixSerialPort holds the device exclusively against other programs
    // too: one that is not root is refused by the tty itself (TIOCEXCL).
    void anotherProgramIsKeptOut()
    {
        Pty pty;
        QCOMPARE(::fchmod(pty.slave, 0666), 0); // so that the other user could open it at all
        PosixSerialPort port;
        QVERIFY2(port.open(pty.name, line()), qPrintable(port.errorText()));
        const QByteArray path = QFile::encodeName(pty.name);
        const auto otherOpen = [&path] {
            int fds[2];
            if (::pipe(fds) != 0)
                return -1;
            const pid_t child = ::fork();
            if (child == 0) {
                int e = -1;
                if (::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0))
                    e = OpenFailure::probe(path.constData());
                [[maybe_unused]] const auto n = ::write(fds[1], &e, sizeof e);
                ::_exit(0);
            }
            ::close(fds[1]);
            int e = -1;
            if (::read(fds[0], &e, sizeof e) != ssize_t(sizeof e))
                e = -1;
            ::close(fds[0]);
            ::waitpid(child, nullptr, 0);
            return e;
        };
        QCOMPARE(otherOpen(), EBUSY);
        QCOMPARE(OpenFailure::kindOf(EBUSY), OpenError::Kind::Busy);
        port.close();
        QCOMPARE(otherOpen(), 0);
    }

    // A device that takes no bytes (its queue full, nothing draining it)
    // fails the write in bounded time instead of holding the program, and
    // the port stays open for when it drains.
    void aDeviceThatTakesNothing()
    {
        Pty pty;
        PosixSerialPort port;
        int lost = 0;
        port.setLostHandler([&lost] { ++lost; });
        QVERIFY(port.open(pty.name, line("921600,n,8,1")));
        // The master side reads nothing: the pty's queue fills up.
        const QByteArray chunk(4096, 'x');
        bool refused = false;
        for (int i = 0; i < 1024 && !refused; ++i)
            refused = !port.write(chunk);
        QVERIFY2(refused, "the pty never filled up");
        QVERIFY(port.isOpen());
        QCOMPARE(lost, 0);
        QVERIFY2(port.errorText().contains(QStringLiteral("not taken")), qPrintable(port.errorText()));

        // Drained, it takes bytes again.
        port.discardOutput();
        while (!pty.received(1, 50).isEmpty()) {
        }
        QVERIFY(port.write("after"));
        QCOMPARE(pty.received(5), QByteArray("after"));
    }
};

QTEST_GUILESS_MAIN(TstHostPortPty)
#include "tst_hostport_pty.moc"
