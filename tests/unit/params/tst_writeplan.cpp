#include "params/WritePlan.h"

#include <QtTest>

// The judgement of a value against its setting range that the write preview
// and calibrix-cli share.
class TstWritePlan : public QObject
{
    Q_OBJECT
private slots:
    void outsideSettingRanges_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("outside");
        QTest::newRow("peak current 0 A") << 2 << 0.0f << true; // the range excludes its low end
        QTest::newRow("peak current 8.3 A") << 2 << 8.3f << false;
        QTest::newRow("peak current 8.31 A") << 2 << 8.31f << true;
        QTest::newRow("peak current 60 A") << 2 << 60.0f << true;
        // Single precision: 6.4f lies a hair above the double 6.4 and is still the top of the range.
        QTest::newRow("filtering time 6.4 ms") << 15 << 6.4f << false;
        QTest::newRow("filtering time 6.401 ms") << 15 << 6.401f << true;
        QTest::newRow("microstep 512") << 3 << 512.0f << false;
        QTest::newRow("microstep 1500") << 3 << 1500.0f << true;
        QTest::newRow("microstep 0") << 3 << 0.0f << true;
    }
    void outsideSettingRanges()
    {
        QFETCH(int, row);
        QFETCH(float, value);
        QFETCH(bool, outside);
        ParamTable table;
        ParameterTransfer::Values values = ParameterTransfer::defaultsOf(table);
        values[size_t(row)] = value;

        const QList<WriteChange> found = ::outsideSettingRanges(table, values);
        QCOMPARE(found.size(), outside ? 1 : 0);
        if (outside) {
            QCOMPARE(found[0].row, row);
            QCOMPARE(found[0].name, table[row].Name);
            QCOMPARE(found[0].after, value);
            QCOMPARE(found[0].range, table[row].range().text());
        }
        // The preview marks the same row, and only it.
        const WritePlan plan = WritePlan::between(table, std::nullopt, values);
        QCOMPARE(plan.anyOutside(), outside);
        for (const WriteChange &c : plan.changes)
            QCOMPARE(c.outside, outside && c.row == row);
    }
};

QTEST_GUILESS_MAIN(TstWritePlan)
#include "tst_writeplan.moc"
