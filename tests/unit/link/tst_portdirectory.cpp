#include "FakePortInfoSource.h"

#include "link/PortDiscovery.h"

#include <QtTest>

// The port list's entries over a session in which adapters are plugged,
// pulled and plugged back, maybe under another device path.
class TstPortDirectory : public QObject
{
    Q_OBJECT

    using Fake = FakePortInfoSource;

    static QStringList devicesOf(const PortDirectory &dir)
    {
        QStringList out;
        for (int com = 1; com <= PortMap::Count; ++com)
            out << dir.entry(com).info.device;
        while (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }

private slots:
    // The first look fills the entries in the port list's stable order
    // around the pinned ones, the same as PortMap does, and says each came.
    void firstLookFillsInTheStableOrder()
    {
        Fake host;
        host.devices = {Fake::builtIn("/dev/ttyS0"), Fake::usb("/dev/ttyUSB10", "B"), Fake::usb("/dev/ttyUSB2", "A"),
                        Fake::builtIn("/dev/ttyS1"), Fake::usb("/dev/ttyUSB7", "")};
        PortMap pinned;
        pinned.map(1, QStringLiteral("sim:vx140"), QStringLiteral("simulated drive"));
        pinned.map(3, QStringLiteral("/dev/ttyS1"));
        PortDirectory dir(host, pinned);
        const PortChanges changes = dir.refresh();

        QCOMPARE(devicesOf(dir), (QStringList{"sim:vx140", "/dev/ttyUSB2", "/dev/ttyS1", "/dev/ttyUSB7",
                                              "/dev/ttyUSB10", "/dev/ttyS0"}));
        QCOMPARE(changes.came, (QList<int>{2, 4, 5, 6}));
        QVERIFY(changes.went.isEmpty() && changes.moved.isEmpty() && changes.unplaced.isEmpty());
        QVERIFY(dir.entry(1).pinned && dir.entry(1).present);
        QCOMPARE(dir.entry(2).info.serialNumber, QStringLiteral("A"));
        QCOMPARE(dir.entry(2).info.usbId(), QStringLiteral("0403:6001"));
        QCOMPARE(dir.entryOf("/dev/ttyUSB10"), 5);
        QCOMPARE(dir.entryOf("/dev/ttyUSB99"), 0);

        // What the port list shows is what PortMap alone gives the same devices.
        PortMap plain = pinned;
        QList<PortMap::HostDevice> hostDevices;
        for (const PortInfo &p : std::as_const(host.devices))
            hostDevices << p.hostDevice();
        plain.fillFrom(hostDevices);
        for (int com = 1; com <= PortMap::Count; ++com) {
            QCOMPARE(dir.map().device(com), plain.device(com));
            QCOMPARE(dir.map().description(com), plain.description(com));
        }
        QVERIFY(dir.refresh().isEmpty());
    }

    // Pulled and plugged back: the entry waits for its device, found again
    // by its serial number under a new path; other devices keep their
    // entries meanwhile.
    void aReplugKeepsTheEntry()
    {
        Fake host;
        host.devices = {Fake::usb("/dev/ttyUSB0", "A"), Fake::usb("/dev/ttyUSB1", "B")};
        PortDirectory dir(host);
        dir.refresh();

        host.devices = {Fake::usb("/dev/ttyUSB1", "B")};
        PortChanges c = dir.refresh();
        QCOMPARE(c.went, QList<int>{1});
        QVERIFY(c.came.isEmpty());
        QVERIFY(!dir.entry(1).present);
        QCOMPARE(dir.entry(1).info.device, QStringLiteral("/dev/ttyUSB0")); // kept for the device
        QCOMPARE(dir.map().device(1), QStringLiteral("/dev/ttyUSB0"));

        // Back as ttyUSB2; a new adapter meanwhile takes ttyUSB0.
        host.devices = {Fake::usb("/dev/ttyUSB1", "B"), Fake::usb("/dev/ttyUSB2", "A"), Fake::usb("/dev/ttyUSB0", "C")};
        c = dir.refresh();
        QCOMPARE(c.came, (QList<int>{1, 3}));
        QCOMPARE(c.moved, QList<int>{1});
        QCOMPARE(devicesOf(dir), (QStringList{"/dev/ttyUSB2", "/dev/ttyUSB1", "/dev/ttyUSB0"}));
        QCOMPARE(dir.entry(3).info.serialNumber, QStringLiteral("C"));
    }

    // Without a serial number a device is known by its path only: back
    // under the same path it gets its entry again, under another it is new.
    void withoutASerialNumberThePathDecides()
    {
        Fake host;
        host.devices = {Fake::usb("/dev/ttyACM0", "")};
        PortDirectory dir(host);
        dir.refresh();
        host.devices = {};
        QCOMPARE(dir.refresh().went, QList<int>{1});
        host.devices = {Fake::usb("/dev/ttyACM0", "")};
        PortChanges c = dir.refresh();
        QCOMPARE(c.came, QList<int>{1});
        QVERIFY(c.moved.isEmpty());

        host.devices = {Fake::usb("/dev/ttyACM1", "")};
        c = dir.refresh();
        QCOMPARE(c.went, QList<int>{1});
        QCOMPARE(c.came, QList<int>{2});
        QCOMPARE(dir.entry(1).info.device, QStringLiteral("/dev/ttyACM0"));
    }

    // Cheap adapters may share one serial number: two of them keep their
    // own entries by path, and neither takes the other's.
    void adaptersSharingASerialNumber()
    {
        Fake host;
        host.devices = {Fake::usb("/dev/ttyUSB0", "0001"), Fake::usb("/dev/ttyUSB1", "0001")};
        PortDirectory dir(host);
        dir.refresh();
        host.devices = {Fake::usb("/dev/ttyUSB1", "0001"), Fake::usb("/dev/ttyUSB0", "0001")};
        QVERIFY(dir.refresh().isEmpty());
        QCOMPARE(devicesOf(dir), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}));

        // One pulled, the other still there: only the pulled one went.
        host.devices = {Fake::usb("/dev/ttyUSB1", "0001")};
        const PortChanges c = dir.refresh();
        QCOMPARE(c.went, QList<int>{1});
        QVERIFY(dir.entry(2).present);
    }

    // Twelve entries taken: a new device takes the entry of one that was
    // already gone, never one that left in the same look, and with none
    // free it is reported as unplaced.
    void allEntriesTaken()
    {
        Fake host;
        for (int i = 0; i < PortMap::Count; ++i)
            host.devices << Fake::usb(QStringLiteral("/dev/ttyUSB%1").arg(i), QStringLiteral("S%1").arg(i));
        PortDirectory dir(host);
        QCOMPARE(dir.refresh().came.size(), PortMap::Count);

        host.devices.removeAt(4); // ttyUSB4, entry 5
        host.devices << Fake::usb("/dev/ttyUSB20", "N1");
        PortChanges c = dir.refresh();
        QCOMPARE(c.went, QList<int>{5});
        QCOMPARE(c.unplaced.size(), 1);
        QCOMPARE(c.unplaced.first().device, QStringLiteral("/dev/ttyUSB20"));

        c = dir.refresh();
        QCOMPARE(c.came, QList<int>{5});
        QVERIFY(c.moved.isEmpty());
        QCOMPARE(dir.entry(5).info.serialNumber, QStringLiteral("N1"));
        QVERIFY(c.unplaced.isEmpty());
    }

    // An entry given a path on the command line (a pty, a link to an
    // adapter) keeps it, is there while the path is, and is described as
    // the host describes the device at that path, which takes no second entry.
    void pinnedPathIsThereWhileItExists()
    {
        Fake host;
        PortMap pinned;
        pinned.map(2, QStringLiteral("/tmp/line/station1"));
        PortDirectory dir(host, pinned);
        dir.refresh();
        QVERIFY(!dir.entry(2).present);

        host.paths = {QStringLiteral("/tmp/line/station1")};
        PortChanges changes = dir.refresh();
        QVERIFY(dir.entry(2).present);
        QCOMPARE(changes.came, QList<int>{2});

        host.paths.clear();
        changes = dir.refresh();
        QVERIFY(!dir.entry(2).present);
        QCOMPARE(changes.went, QList<int>{2});
        QCOMPARE(dir.entry(2).info.device, QStringLiteral("/tmp/line/station1"));

        host.devices = {Fake::usb(QStringLiteral("/tmp/line/station1"), QStringLiteral("Z9"))};
        dir.refresh();
        QVERIFY(dir.entry(2).present);
        QCOMPARE(dir.entry(2).info.serialNumber, QStringLiteral("Z9"));
        QCOMPARE(devicesOf(dir), (QStringList{"", "/tmp/line/station1"}));
    }
};

QTEST_GUILESS_MAIN(TstPortDirectory)
#include "tst_portdirectory.moc"
