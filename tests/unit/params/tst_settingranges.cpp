/*
 * Pins down the setting range of each parameter row: bounds, unit, origin, wording and the values
 * it lets through. A row's range(), its register number and its index in parameterSet() must all
 * lead to the same Range object, so the two tables have to keep the same row order. The note test
 * then sets the enforced range against the wording in the parameter table and expects a sentence
 * that tells where they differ. Registers can also be looked up through find(), which gives a null
 * pointer where there is no range.
 */
#include "link/SettingRanges.h"
#include "params/ParamTable.h"

#include <QtTest>
#include <limits>

using Origin = SettingRanges::Origin;
// Test columns carry their values by meta-type, so the enum is declared as one, at file scope,
// before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(SettingRanges::Origin)

// The setting range of each parameter, the one table every window checks against.
class TstSettingRanges : public QObject
{
    Q_OBJECT
private slots:
    void rangeOfEachParameter_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<Origin>("origin");
        QTest::addColumn<QString>("text");
        QTest::newRow("Kp") << 0 << 1.0 << 65535.0 << "" << Origin::CurrentTuning << "1 to 65535";
        QTest::newRow("Ki") << 1 << 0.0 << 65535.0 << "" << Origin::CurrentTuning << "0 to 65535";
        // The minimum is stored as 0 but is itself excluded, hence "above 0" in the text and the
        // exception for row 2 in the checks below.
        QTest::newRow("PeakCurrent") << 2 << 0.0 << 8.3 << "A" << Origin::SystemConfig << "above 0 to 8.3 A";
        QTest::newRow("MircoStep") << 3 << 1.0 << 512.0 << "" << Origin::SystemConfig << "1 to 512";
        QTest::newRow("Amplitude 1") << 4 << 0.0 << 13000.0 << "" << Origin::SystemConfig << "0 to 13000";
        QTest::newRow("Phase 1") << 5 << 0.0 << 1608.0 << "" << Origin::SystemConfig << "0 to 1608";
        // With the origin Register, the bounds are simply the span of an unsigned 16-bit word.
        QTest::newRow("Amplitude 2") << 6 << 0.0 << 65535.0 << "" << Origin::Register << "0 to 65535";
        QTest::newRow("Phase 2") << 7 << 0.0 << 1608.0 << "" << Origin::RangeText << "0 to 1608";
        QTest::newRow("Amplitude 3") << 8 << 0.0 << 65535.0 << "" << Origin::Register << "0 to 65535";
        QTest::newRow("Phase 3") << 9 << 0.0 << 256.0 << "" << Origin::RangeText << "0 to 256";
        QTest::newRow("Idle Current") << 10 << 0.0 << 100.0 << "%" << Origin::SystemConfig << "0 to 100 %";
        QTest::newRow("Idle time") << 11 << 1.0 << 10000.0 << "ms" << Origin::SystemConfig << "1 to 10000 ms";
        QTest::newRow("Filtering Enable") << 12 << 0.0 << 1.0 << "" << Origin::SystemConfig << "0 to 1";
        QTest::newRow("Electronic Damp") << 13 << 1.0 << 6000.0 << "" << Origin::SystemConfig << "1 to 6000";
        QTest::newRow("Pulse input mode") << 14 << 0.0 << 65535.0 << "" << Origin::Register << "0 to 65535";
        QTest::newRow("Pulse Filtering Time") << 15 << 0.0 << 6.4 << "ms" << Origin::SystemConfig << "0 to 6.4 ms";
    }
    void rangeOfEachParameter()
    {
        QFETCH(int, row);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, unit);
        QFETCH(Origin, origin);
        QFETCH(QString, text);
        const ParamTable table;
        const SettingRanges::Range &r = table[row].range();
        QCOMPARE(r.reg, table[row].Register);
        // Addresses are compared here, so a copy with equal bounds would fail.
        QCOMPARE(SettingRanges::parameterSet()[size_t(row)], &r);
        // QCOMPARE allows doubles a tiny relative difference; the contains() checks below are what
        // test the edges themselves.
        QCOMPARE(r.min, min);
        QCOMPARE(r.max, max);
        QCOMPARE(r.unitText(), unit);
        QCOMPARE(r.origin, origin);
        QCOMPARE(r.text(), text);
        // Both ends are inside (but a peak current of 0 A); just beyond them is outside.
        QCOMPARE(r.contains(min), row != 2);
        QVERIFY(r.contains(max));
        // The step of 0.001 is far wider than the gap between 6.4 and its nearest float, so
        // leniency towards single precision must not reach this far.
        QVERIFY(!r.contains(max + 0.001));
        // A range judges the value before any rounding: -0.001 is outside a range from 0, although
        // it would round to the word 0.
        QVERIFY(!r.contains(min - 0.001));
        // NaN fails every ordered comparison, so contains() has to ask whether a value lies within
        // both bounds, not whether it lies beyond one.
        QVERIFY(!r.contains(std::numeric_limits<double>::quiet_NaN()));
    }

    // Values the parameter files and the drive bring: which ones a window lets through.
    void insideOrOutside_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("inside");
        // Fitting the register is not enough: 60 * 1024 = 61440 is a valid word, yet 60 A is far
        // above the 8.3 A limit.
        QTest::newRow("peak 60 A") << 2 << 60.0 << false;
        QTest::newRow("peak 0.01 A") << 2 << 0.01 << true;
        QTest::newRow("peak -1 A") << 2 << -1.0 << false;
        QTest::newRow("microstep 0") << 3 << 0.0 << false;
        QTest::newRow("microstep 16") << 3 << 16.0 << true;
        QTest::newRow("filtering time 16 ms") << 15 << 16.0 << false;
        QTest::newRow("filtering time 2.5 ms") << 15 << 2.5 << true;
        QTest::newRow("damping 0") << 13 << 0.0 << false;           // SystemConfig complains, then writes 0
        QTest::newRow("idle time 3001 ms") << 11 << 3001.0 << true; // the grid's text says 3000; the box takes 10000
        QTest::newRow("amplitude 1 3501") << 4 << 3501.0 << true;
        QTest::newRow("phase 3 257") << 9 << 257.0 << false;
        QTest::newRow("filter enable 2") << 12 << 2.0 << false;
        QTest::newRow("mode 0x0106") << 14 << 262.0 << true;
    }
    void insideOrOutside()
    {
        QFETCH(int, row);
        QFETCH(double, value);
        QFETCH(bool, inside);
        QCOMPARE(ParamTable()[row].range().contains(value), inside);
    }

    // The note beside each grid "Setting Range" text: the enforced range and
    // its origin, and the text where it says otherwise.
    void rangeNoteOfEachParameter_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("agrees");
        QTest::addColumn<QString>("note");
        const QString sys = QStringLiteral("SystemConfig's setting");
        const QString reg = QStringLiteral("what the register holds; no window limits it");
        // Builds the expected note. An empty text ends it after the origin, as in "Enforced: 1 to
        // 512 (SystemConfig's setting)"; otherwise the table's wording follows. The two-argument
        // arg() fills both markers in one pass, so the percent sign in "0 to 100 %" cannot be
        // taken for a marker.
        const auto says = [](const char *enforced, const QString &origin, const QString &text) {
            QString note = QStringLiteral("Enforced: %1 (%2)").arg(QString::fromUtf8(enforced), origin);
            return text.isEmpty() ? note : note + QStringLiteral("; the table's text says ") + text;
        };
        QTest::newRow("Kp") << 0 << false << says("1 to 65535", "Current Tuning's limit", "0--3000");
        QTest::newRow("Ki") << 1 << false << says("0 to 65535", "Current Tuning's limit", "0--1000");
        // The upper ends match here; the different lower end, 0.1 against anything above 0,
        // already counts as disagreement.
        QTest::newRow("PeakCurrent: any current above 0")
            << 2 << false << says("above 0 to 8.3 A", sys, "0.1--8.3 Unit0.1A");
        QTest::newRow("MircoStep") << 3 << true << says("1 to 512", sys, "");
        QTest::newRow("Amplitude 1: the slider goes to 13000") << 4 << false << says("0 to 13000", sys, "0--3500");
        QTest::newRow("Phase 1") << 5 << true << says("0 to 1608", sys, "");
        QTest::newRow("Amplitude 2") << 6 << false << says("0 to 65535", reg, "0--3500");
        QTest::newRow("Phase 2") << 7 << true << says("0 to 1608", "the range text", "");
        QTest::newRow("Amplitude 3") << 8 << false << says("0 to 65535", reg, "0--256");
        QTest::newRow("Phase 3") << 9 << true << says("0 to 256", "the range text", "");
        QTest::newRow("Idle Current") << 10 << true << says("0 to 100 %", sys, "");
        // The colon in this text is a full-width character and is compared exactly, so the file
        // must stay in UTF-8.
        QTest::newRow("Idle time") << 11 << false << says("1 to 10000 ms", sys, "10--3000 Unit：ms");
        QTest::newRow("Filtering Enable") << 12 << true << says("0 to 1", sys, "");
        QTest::newRow("Electronic Damp") << 13 << false << says("1 to 6000", sys, "0--6000");
        // With no text to compare, the row counts as not agreeing and the note ends differently,
        // so says() cannot build it.
        QTest::newRow("Pulse input mode: no text")
            << 14 << false << QStringLiteral("Enforced: 0 to 65535 (%1); the table gives no range").arg(reg);
        QTest::newRow("Pulse Filtering Time") << 15 << true << says("0 to 6.4 ms", sys, "");
    }
    void rangeNoteOfEachParameter()
    {
        QFETCH(int, row);
        QFETCH(bool, agrees);
        QFETCH(QString, note);
        ParamTable table;
        QCOMPARE(table[row].rangeTextAgrees(), agrees);
        QCOMPARE(table[row].rangeNote(), note);
        // A name from a loaded file changes neither.
        table[row].Name = QStringLiteral("renamed");
        QCOMPARE(table[row].rangeNote(), note);
    }

    void currentTuningTestCurrent()
    {
        const SettingRanges::Range *r = SettingRanges::find(Reg::TestCurrent);
        // A failed QVERIFY leaves the test function, so r is not dereferenced when null.
        QVERIFY(r);
        QCOMPARE(r->text(), QStringLiteral("0 to 5 A"));
        QVERIFY(!SettingRanges::find(Reg::Store)); // never written from an entry
    }
};

QTEST_MAIN(TstSettingRanges)
#include "tst_settingranges.moc"
