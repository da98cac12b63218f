/*
 * Takes single ParamTable rows through fromRegister, which turns a register word into the shown
 * float, and wireWord, which turns a float into the word to send. Each test gets its rows from the
 * function of the same name ending in _data, so columns and QFETCH names must match. In the
 * expected word, -1 means an empty optional, a refusal rather than a number.
 */
#include "params/ParamTable.h"

#include <QtTest>
#include <cmath>

// Register values to the numbers shown and back, row by row.
class TstParamTable : public QObject
{
    Q_OBJECT
private slots:
    void conversions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("fromDrive");
        QTest::addColumn<float>("shown");
        QTest::addColumn<int>("backToDrive");
        // Peak current: Q10, two decimals, halves to even.
        QTest::newRow("peak 128 -> 0.12") << 2 << 128 << 0.12f << 123;
        // 384 / 1024 = 0.375 is an exact tie and goes to 0.38; back, 0.38 * 1024 = 389.12 gives
        // 389, so reading and writing again can change the word.
        QTest::newRow("peak 384 -> 0.38") << 2 << 384 << 0.38f << 389;
        QTest::newRow("peak 1000 -> 0.98") << 2 << 1000 << 0.98f << 1004;
        QTest::newRow("peak 1536 -> 1.5") << 2 << 1536 << 1.5f << 1536;
        QTest::newRow("peak 5 -> 0") << 2 << 5 << 0.0f << 0;
        QTest::newRow("peak 8499 -> 8.3") << 2 << 8499 << 8.3f << 8499;
        QTest::newRow("peak 65535 -> 64") << 2 << 65535 << 64.0f << -1; // 65536 does not fit
        // Pulse filtering time: microseconds shown as milliseconds.
        QTest::newRow("filter 6400 -> 6.4") << 15 << 6400 << 6.4f << 6400;
        QTest::newRow("filter 1 -> 0.001") << 15 << 1 << 0.001f << 1;
        QTest::newRow("filter 2500 -> 2.5") << 15 << 2500 << 2.5f << 2500;
        // Every other row: the unsigned register value as it is.
        QTest::newRow("kp 65535") << 0 << 65535 << 65535.0f << 65535;
        QTest::newRow("damping 65535") << 13 << 65535 << 65535.0f << 65535;
        QTest::newRow("mode 6") << 14 << 6 << 6.0f << 6;
        QTest::newRow("ki 0") << 1 << 0 << 0.0f << 0;
    }
    void conversions()
    {
        QFETCH(int, row);
        QFETCH(int, fromDrive);
        QFETCH(float, shown);
        QFETCH(int, backToDrive);
        const ParamTable table;
        const ParamEntry &e = table[row];
        // The rounded float, not the raw word, goes into wireWord below, as when a shown value is
        // written back.
        const float v = e.fromRegister(quint16(fromDrive));
        QCOMPARE(v, shown);
        const std::optional<quint16> word = e.wireWord(v);
        QCOMPARE(word.has_value(), backToDrive >= 0);
        if (word)
            QCOMPARE(int(*word), backToDrive);
    }

    // Values from files can be anything: those their register cannot hold are refused, never wrapped.
    void valuesThatDoNotFit_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("word"); // -1: does not fit
        QTest::newRow("negative kp") << 0 << -1.0f << -1;
        // The bounds apply after rounding: -0.4 becomes 0, which fits.
        QTest::newRow("small negative rounds to 0") << 0 << -0.4f << 0;
        QTest::newRow("kp 65535.5 rounds to 65536") << 0 << 65535.5f << -1;
        QTest::newRow("kp 65534.5 rounds to even") << 0 << 65534.5f << 65534;
        // 63.99 * 1024 = 65525.76 rounds to 65526, still within 16 bits.
        QTest::newRow("peak 63.99") << 2 << 63.99f << 65526;
        QTest::newRow("peak 64") << 2 << 64.0f << -1;
        QTest::newRow("filter 65.536 ms") << 15 << 65.536f << -1;
        // NaN compares false with both bounds, so it needs refusing in its own right.
        QTest::newRow("not a number") << 3 << std::nanf("") << -1;
    }
    void valuesThatDoNotFit()
    {
        QFETCH(int, row);
        QFETCH(float, value);
        QFETCH(int, word);
        const std::optional<quint16> w = ParamTable()[row].wireWord(value);
        QCOMPARE(w.has_value(), word >= 0);
        if (w)
            QCOMPARE(int(*w), word);
    }
};

QTEST_GUILESS_MAIN(TstParamTable)
#include "tst_paramtable.moc"
