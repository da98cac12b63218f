#include "link/Numbers.h"

#include <QtTest>
#include <limits>

// Typed numbers are read by one lenient rule in every window.
class TstNumbers : public QObject
{
    Q_OBJECT
private slots:
    void leadingNumber_data()
    {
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
        QTest::newRow("too long for a double") << QString(400, QLatin1Char('9')) << std::numeric_limits<double>::max();
        QTest::newRow("no exponent") << "1e3" << 1.0;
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
        QTest::newRow("float noise") << double(6.4f) << "6.4";
        QTest::newRow("seven digits") << 1234567.0 << "1234567";
        QTest::newRow("negative zero") << -0.0 << "0";
    }
    void shortest()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(Numbers::shortest(value), expected);
    }
};

QTEST_GUILESS_MAIN(TstNumbers)
#include "tst_numbers.moc"
