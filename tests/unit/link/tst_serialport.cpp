/*
 * Table-driven checks of LineSettings and of two SerialPort implementations, with no serial
 * hardware involved. Qt Test calls each slot once per row of its matching _data slot, and QFETCH
 * picks the row's values by column name. Settings text is parsed, compared field by field and sent
 * through toString and parse again. The port test drives both implementations through the base
 * class after an open that has to fail.
 */
#include "link/PosixSerialPort.h"
#include "link/QtSerialPort.h"

#include <QtTest>

#include <memory>

// The settings text of the serial port, and the host port's behaviour when
// it cannot be used.
class TstSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("baud");
        QTest::addColumn<char>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::newRow("38400,n,8,2") << "38400,n,8,2" << true << 38400 << 'n' << 8 << 2;
        // Upper-case parity is accepted but stored in lower case, hence 'e' expected for "E".
        QTest::newRow("9600,E,7,1") << "9600,E,7,1" << true << 9600 << 'e' << 7 << 1;
        QTest::newRow("blanks around fields") << " 19200 , o , 8 , 1 " << true << 19200 << 'o' << 8 << 1;
        QTest::newRow("mark parity") << "4800,m,5,1" << true << 4800 << 'm' << 5 << 1;
        QTest::newRow("space parity") << "115200,s,6,2" << true << 115200 << 's' << 6 << 2;
        // From here on the rows are rejected texts; their numbers and parity only fill the columns
        // and are not compared.
        QTest::newRow("empty") << "" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("baud only") << "38400" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("three fields") << "38400,n,8" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("five fields") << "38400,n,8,2,1" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("baud not a number") << "fast,n,8,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("baud 0") << "0,n,8,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("baud negative") << "-9600,n,8,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("parity x") << "38400,x,8,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("parity word") << "38400,none,8,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("9 data bits") << "38400,n,9,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("4 data bits") << "38400,n,4,2" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("3 stop bits") << "38400,n,8,3" << false << 0 << 'n' << 0 << 0;
        QTest::newRow("semicolons") << "38400;n;8;2" << false << 0 << 'n' << 0 << 0;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto s = LineSettings::parse(text);
        QCOMPARE(s.has_value(), valid);
        // QCOMPARE leaves the slot on a mismatch, so past this return s is sure to hold a value
        // and can be dereferenced.
        if (!valid)
            return;
        QFETCH(int, baud);
        QFETCH(char, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QCOMPARE(s->baud, baud);
        QCOMPARE(s->parity, parity);
        QCOMPARE(s->dataBits, dataBits);
        QCOMPARE(s->stopBits, stopBits);
        // The text it gives back reads as the same settings.
        const auto again = LineSettings::parse(s->toString());
        QVERIFY(again.has_value());
        QCOMPARE(again->toString(), s->toString());
    }

    void charTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("ms");
        // One start, eight data and two stop bits make 11; at 38.4 bits per millisecond that is
        // about 0.286 ms.
        QTest::newRow("38400 8N2: 11 bits") << "38400,n,8,2" << 11.0 / 38.4;
        // The parity bit takes the place of the second stop bit: 1 + 8 + 1 + 1 is 11 again.
        QTest::newRow("9600 8E1: 11 bits") << "9600,e,8,1" << 11.0 / 9.6;
        QTest::newRow("19200 7N1: 9 bits") << "19200,n,7,1" << 9.0 / 19.2;
    }
    void charTime()
    {
        QFETCH(QString, text);
        QFETCH(double, ms);
        // The parse result is dereferenced unchecked, so each row's text must be valid.
        QVERIFY(qFuzzyCompare(LineSettings::parse(text)->charTimeMs(), ms));
    }

    // A device that cannot be opened leaves a closed port on which every
    // operation is harmless.
    void unusableDevice_data()
    {
        QTest::addColumn<bool>("posix");
        QTest::newRow("QtSerialPort") << false;
        QTest::newRow("PosixSerialPort") << true;
    }
    void unusableDevice()
    {
        QFETCH(bool, posix);
        std::unique_ptr<SerialPort> owned;
        if (posix)
            owned = std::make_unique<PosixSerialPort>();
        else
            owned = std::make_unique<QtSerialPort>();
        SerialPort &port = *owned;
        // The settings are valid, so the missing path is what makes open fail.
        QVERIFY(!port.open(QStringLiteral("/nonexistent/ttyCalibrix"), *LineSettings::parse("38400,n,8,2")));
        QVERIFY(!port.isOpen());
        QVERIFY(!port.errorText().isEmpty());
        port.discardOutput();
        port.discardInput();
        QCOMPARE(port.bytesWaiting(), 0);
        // A closed port must refuse the bytes by returning false, not appear to have sent them.
        QVERIFY(!port.write(QByteArray(8, '\x01')));
        QVERIFY(port.readAll().isEmpty());
        port.close();
        QVERIFY(!port.isOpen());
    }
};

QTEST_GUILESS_MAIN(TstSerialPort)
#include "tst_serialport.moc"
