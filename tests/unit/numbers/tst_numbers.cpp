/*
 * Checks the two directions between typed text and numbers: Numbers::leadingNumber turns text into
 * a double, Numbers::shortest turns a double into text. Each first runs against a table, with
 * QtTest calling the test once per row of its _data function. A last test then joins them over a
 * sweep of float bit patterns, where the text made from a float must read back as the float
 * Numbers::asShown gives.
 */
#include "link/Numbers.h"

#include <QtTest>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

// Typed numbers are read by one lenient rule in every window.
class TstNumbers : public QObject
{
    Q_OBJECT
private slots:
    void leadingNumber_data()
    {
        // QFETCH finds a column by name and type, so both must match the variables in
        // leadingNumber().
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("letters") << "abc" << 0.0;
        QTest::newRow("blanks then digits") << "  42" << 42.0;
        QTest::newRow("letters after digits") << "12abc" << 12.0;
        QTest::newRow("leading zeros") << "0012" << 12.0;
        QTest::newRow("several points") << "1.2.3" << 1.2;
        QTest::newRow("point first") << ".5" << 0.5;
        QTest::newRow("lone point") << "." << 0.0;
        QTest::newRow("negative") << "-3.5" << -3.5;
        // 400 nines lie beyond the double range (about 1.8e308); the result stops at the largest
        // double instead of becoming infinite.
        QTest::newRow("too long for a double") << QString(400, QLatin1Char('9')) << std::numeric_limits<double>::max();
        QTest::newRow("no exponent") << "1e3" << 1.0;
        // This is 1e-401, below the smallest double above zero (about 4.9e-324), so it reads as 0.
        QTest::newRow("too small for a double")
            << QStringLiteral("0.%1").arg(QString(400, QLatin1Char('0'))) + "1" << 0.0;
    }
    void leadingNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(Numbers::leadingNumber(text), expected);
    }

    void shortest_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("integer") << 3.0 << "3";
        QTest::newRow("two decimals") << 0.12 << "0.12";
        // 6.4f widened to double is about 6.4000001; seven significant digits drop the tail.
        QTest::newRow("float noise") << double(6.4f) << "6.4";
        QTest::newRow("seven digits") << 1234567.0 << "1234567";
        QTest::newRow("negative zero") << -0.0 << "0";
        // Never an exponent: "5e-05" would read back as 5.
        QTest::newRow("tiny") << 0.00005 << "0.00005";
        QTest::newRow("tiny single precision") << double(0.00005f) << "0.00005";
        QTest::newRow("tiny, seven digits") << 1.234567e-5 << "0.00001234567";
        QTest::newRow("just below 0.0001") << 0.0000999 << "0.0000999";
        QTest::newRow("ten million") << 1e7 << "10000000";
        // 1.23456789e8 rounds to 1.234568e8, and zeros fill the places after the seventh digit.
        QTest::newRow("huge, rounded to seven digits") << 123456789.0 << "123456800";
        QTest::newRow("largest float") << double(FLT_MAX) << "340282300000000000000000000000000000000";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("negative tiny") << -0.00005 << "-0.00005";
        QTest::newRow("negative huge") << -2e9 << "-2000000000";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("half above an integer") << 12.5 << "12.5";
        QTest::newRow("eighth digit rounds up") << 1.23456789 << "1.234568";
        QTest::newRow("eighth digit rounds down") << 1.23456749 << "1.234567";
        QTest::newRow("rounds up to a power of ten") << 9999999.5 << "10000000";
        QTest::newRow("rounds up to one") << 0.99999999 << "1";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0";
    }
    void shortest()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(Numbers::shortest(value), expected);
    }

    // Every float, shown and read back as a box reads it, keeps its text
    // (so a commit of what a box shows sends the same again), and is within
    // a unit of its seventh digit from the value.
    void shownFloatsReadBack()
    {
        int checked = 0;
        // 0x7F800000 is positive infinity, so the bits below it are the finite floats from zero
        // up, subnormals included. The step samples 28688 of them.
        for (quint32 bits = 0; bits < 0x7F800000u; bits += 0x00012345u) {
            float f = 0;
            std::memcpy(&f, &bits, sizeof f);
            const QString text = Numbers::shortest(double(f));
            QVERIFY2(!text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('E')), qPrintable(text));
            const float shown = Numbers::asShown(f);
            QCOMPARE(shown, float(Numbers::leadingNumber(text)));
            QCOMPARE(Numbers::shortest(double(shown)), text);
            QCOMPARE(Numbers::asShown(shown), shown);
            // A unit of the seventh digit is at most 1e-6 of the value: 0.000001 for 1.0,
            // relatively less for 9.0.
            if (f != 0)
                QVERIFY2(std::abs(double(shown) - double(f)) <= std::abs(double(f)) * 1e-6, qPrintable(text));
            ++checked;
        }
        // Guards against a changed bound or step that would leave the sweep nearly empty.
        QVERIFY(checked > 25000);
    }
};

QTEST_GUILESS_MAIN(TstNumbers)
#include "tst_numbers.moc"
