/*
 * Checks how PortMap parses "COMn=device" text and how it spreads host devices over its numbered
 * entries. Explicit map() calls come before fillFrom(), which keeps those entries and gives the
 * remaining devices the free ones. Lookups by number then show the resulting order, including what
 * happens at the limits of the list.
 */
#include "link/PortMap.h"

#include <QtTest>

using Dev = PortMap::HostDevice;

class TstPortMap : public QObject
{
    Q_OBJECT
private slots:
    void parsesMappings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("com");
        QTest::addColumn<QString>("device");
        QTest::newRow("usb") << "COM2=/dev/ttyUSB0" << 2 << "/dev/ttyUSB0";
        QTest::newRow("lower case, blanks") << " com12 = /dev/pts/7 " << 12 << "/dev/pts/7";
        QTest::newRow("simulated") << "COM3=sim:vx140" << 3 << "sim:vx140";
        // A com of 0 marks text that must be rejected; the device column is then not compared.
        QTest::newRow("entry 0") << "COM0=/dev/ttyS0" << 0 << "";
        QTest::newRow("entry 13") << "COM13=/dev/ttyS0" << 0 << "";
        QTest::newRow("no device") << "COM1=" << 0 << "";
        QTest::newRow("no entry") << "/dev/ttyUSB0" << 0 << "";
    }
    void parsesMappings()
    {
        QFETCH(QString, text);
        QFETCH(int, com);
        QFETCH(QString, device);
        const auto m = PortMap::parseMapping(text);
        QCOMPARE(m.has_value(), com != 0);
        if (m) {
            QCOMPARE(m->first, com);
            QCOMPARE(m->second, device);
        }
    }

    void hostDevicesFillTheFreeEntriesInAStableOrder()
    {
        PortMap map;
        QVERIFY(map.map(1, QStringLiteral("sim:vx140")));
        QVERIFY(map.map(3, QStringLiteral("/dev/ttyUSB10")));
        QVERIFY(!map.map(13, QStringLiteral("/dev/ttyS9")));
        // Entries 1 and 3 are already taken, and ttyUSB10 must not appear a second time. The
        // devices flagged true go first, so ttyACM0 gets 2 and ttyUSB2 gets 4; the others follow
        // from 5. Numbers sort by value, which puts ttyS2 before ttyS10.
        map.fillFrom({Dev{"/dev/ttyS1", false, {}}, Dev{"/dev/ttyUSB10", true, {}}, Dev{"/dev/ttyS0", false, {}},
                      Dev{"/dev/ttyUSB2", true, {}}, Dev{"/dev/ttyACM0", true, {}}, Dev{"/dev/ttyS10", false, {}},
                      Dev{"/dev/ttyS2", false, {}}});
        const QStringList expected{"sim:vx140",  "/dev/ttyACM0", "/dev/ttyUSB10", "/dev/ttyUSB2",
                                   "/dev/ttyS0", "/dev/ttyS1",   "/dev/ttyS2",    "/dev/ttyS10"};
        // Past the end of the list value() gives an empty string, so the entries from 9 up must be
        // empty.
        for (int com = 1; com <= PortMap::Count; ++com)
            QCOMPARE(map.device(com), expected.value(com - 1));
        QVERIFY(!map.isMapped(9));
        QCOMPARE(map.device(0), QString());
    }

    void comNamedDevicesKeepTheirNumber()
    {
        PortMap map;
        // COM4 is listed first yet must not take entry 1, which plain first-free filling would
        // give it.
        map.fillFrom({Dev{"COM4", true, "USB Serial"}, Dev{"COM1", false, {}}, Dev{"COM20", false, {}}});
        QCOMPARE(map.device(1), QStringLiteral("COM1"));
        QCOMPARE(map.device(4), QStringLiteral("COM4"));
        QCOMPARE(map.description(4), QStringLiteral("USB Serial"));
        // A device beyond the list takes the first free entry.
        QCOMPARE(map.device(2), QStringLiteral("COM20"));
    }

    void moreDevicesThanEntries()
    {
        QList<Dev> many;
        for (int i = 0; i < 20; ++i)
            many << Dev{QStringLiteral("/dev/ttyS%1").arg(i), false, {}};
        PortMap map;
        map.fillFrom(many);
        // Entry n holds ttyS(n-1), so 12 gets ttyS11 and the later devices find no entry left.
        QCOMPARE(map.device(12), QStringLiteral("/dev/ttyS11"));
    }
};

QTEST_MAIN(TstPortMap)
#include "tst_portmap.moc"
