/*
 * Checks the comma-separated text that CaptureCsv writes and reads, as Qt Test slots in which a
 * function ending in _data fills the rows that the slot of the same name fetches one at a time.
 * The checks go from the single number, through a file of step captures and the table of a whole
 * history, to the file on disk. Expected text is spelled out byte by byte, so a change of format
 * shows up here first. The round trip starts from synthetic curves and compares settings, samples
 * and measured figures after reading back. The slots share no state: each builds its own captures,
 * history or temporary folder.
 */
#include "StepCurves.h"
#include "sim/StepModel.h"
#include "tuning/CaptureCsv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <charconv>
#include <cmath>
#include <limits>

using namespace StepCurves;

namespace
{
// Derives kp and time from the id, so that a mix-up between captures shows in the text: id 3 gives
// kp 1003 and 10:11:15.345, three seconds after the base time. The metrics stay at their defaults,
// and a test that compares them has to compute them first.
Capture capture(int id, QVector<double> samples, double iTest, std::optional<double> periodMs,
                std::optional<int> preTrigger = std::nullopt)
{
    Capture c;
    c.id = id;
    c.samples = std::move(samples);
    c.kp = 1000 + id;
    c.ki = 200;
    c.iTest = iTest;
    c.time = QDateTime(QDate(2026, 3, 5), QTime(10, 11, 12, 345), Qt::OffsetFromUTC, 3600).addSecs(id);
    c.periodMs = periodMs;
    c.preTrigger = preTrigger;
    return c;
}

// from_chars leaves v untouched when it finds no number, so empty or unreadable text comes back as
// NaN and fails a comparison with a finite value. It also ignores the locale, so the decimal
// separator is a point on every machine.
double readBack(const QByteArray &text)
{
    double v = std::numeric_limits<double>::quiet_NaN();
    std::from_chars(text.constData(), text.constData() + text.size(), v);
    return v;
}
} // namespace

// Captures and the history as comma-separated text, read back exactly, and
// written whole or not at all.
class TstCaptureExport : public QObject
{
    Q_OBJECT
private slots:
    void numbers_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("zero") << 0.0 << QByteArray("0");
        QTest::newRow("whole") << 2.0 << QByteArray("2");
        QTest::newRow("one Q10 step") << 1.0 / 1024 << QByteArray("0.0009765625");
        QTest::newRow("minus one Q10 step") << -1.0 / 1024 << QByteArray("-0.0009765625");
        // 1/1024 has a finite decimal expansion, so multiples of it are written out in full: 32767
        // / 1024 is exactly 31.9990234375.
        QTest::newRow("register top") << 32767.0 / 1024 << QByteArray("31.9990234375");
        QTest::newRow("period") << 0.02 << QByteArray("0.02");
        // A third has no finite expansion; sixteen digits are enough to read back to the same
        // double, and no more are written.
        QTest::newRow("a third") << 1.0 / 3 << QByteArray("0.3333333333333333");
        QTest::newRow("small, no exponent") << 1e-7 << QByteArray("0.0000001");
        QTest::newRow("large, no exponent") << 1e21 << QByteArray("1000000000000000000000");
        // A value that is not finite becomes an empty field, which is also how an unknown setting
        // appears in the files below.
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QByteArray();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QByteArray();
    }
    void numbers()
    {
        QFETCH(double, value);
        QFETCH(QByteArray, text);
        QCOMPARE(CaptureCsv::number(value), text);
    }

    // Any double, tiny or huge, reads back to itself and never takes an exponent.
    void numbersReadBackExactly()
    {
        QRandomGenerator rng(11);
        for (int i = 0; i < 20000; ++i) {
            // The factor lies in [-0.5, 0.5) and the exponent in -1074 to 999, as bounded()
            // excludes its upper end. Magnitudes thus run from subnormal, or rounded to zero, up
            // to 2^998. The two extremes of the type lie outside what this draw is sure to hit, so
            // they follow on their own.
            const double v = std::ldexp(rng.generateDouble() - 0.5, int(rng.bounded(-1074, 1000)));
            const QByteArray text = CaptureCsv::number(v);
            QVERIFY2(!text.contains('e') && !text.contains('E'), text.constData());
            QCOMPARE(readBack(text), v);
        }
        QCOMPARE(readBack(CaptureCsv::number(std::numeric_limits<double>::denorm_min())),
                 std::numeric_limits<double>::denorm_min());
        QCOMPARE(readBack(CaptureCsv::number(-std::numeric_limits<double>::max())),
                 -std::numeric_limits<double>::max());
    }

    void captureFile_data()
    {
        QTest::addColumn<QList<Capture>>("captures");
        QTest::addColumn<QByteArray>("text");

        // Both captures share period and test current, so one time column and one reference column
        // serve them both. Time counts from sample 0, not from the step, even with a pretrigger of
        // 10. The last row expects 0.3, whereas 3 * 0.1 in doubles is 0.30000000000000004, so the
        // bare product must not reach the file.
        QTest::newRow("same period and test current")
            << QList<Capture>{capture(1, {0, 0.5, 2.0009765625, 2}, 2, 0.1, 10),
                              capture(3, {0, -0.25, 1.5, 1.75}, 2, 0.1)}
            << QByteArray("# step captures,format,1\n"
                          "# capture,1,kp,1001,ki,200,itest,2,time,2026-03-05T10:11:13.345+01:00,"
                          "period_ms,0.1,pretrigger,10\n"
                          "# capture,3,kp,1003,ki,200,itest,2,time,2026-03-05T10:11:15.345+01:00,"
                          "period_ms,0.1,pretrigger,\n"
                          "sample,time_ms,reference,current_1,current_3\n"
                          "0,0,2,0,0\n"
                          "1,0.1,2,0.5,-0.25\n"
                          "2,0.2,2,2.0009765625,1.5\n"
                          "3,0.3,2,2,1.75\n");
        // One capture lacks a period and the test currents differ, so neither shared column has a
        // single true value and both stay empty. Capture 2 ends after two samples; its cell in row
        // 2 is left empty to keep 1.25 under current_4.
        QTest::newRow("different settings, different lengths")
            << QList<Capture>{capture(2, {0, 1}, 1.5, std::nullopt), capture(4, {0, 0.75, 1.25}, 1.25, 0.02)}
            << QByteArray("# step captures,format,1\n"
                          "# capture,2,kp,1002,ki,200,itest,1.5,time,2026-03-05T10:11:14.345+01:00,"
                          "period_ms,,pretrigger,\n"
                          "# capture,4,kp,1004,ki,200,itest,1.25,time,2026-03-05T10:11:16.345+01:00,"
                          "period_ms,0.02,pretrigger,\n"
                          "sample,time_ms,reference,current_2,current_4\n"
                          "0,,,0,0\n"
                          "1,,,1,0.75\n"
                          "2,,,,1.25\n");
    }
    void captureFile()
    {
        QFETCH(QList<Capture>, captures);
        QFETCH(QByteArray, text);
        QCOMPARE(CaptureCsv::captures(captures), text);
    }

    // Written and read back: every sample, setting and time as it was, and
    // the figures measured again alike.
    void roundTrip()
    {
        // Three different loads for the format: values on the 1/1024 grid with all settings known,
        // noisy values with many digits and no period, and a capture cut to 150 samples. The short
        // one ends in empty cells beside a capture of 200, which the reader must take as its end,
        // not as a gap.
        QList<Capture> out{
            capture(1, q10(StepModel::response(1000, 200, 2.0)), 2, StepModel::SamplePeriodMs, StepModel::PreTrigger),
            capture(2, withNoise(sampled(firstOrder(1.7, 12)), 0.013, 5), 1.7, std::nullopt),
            capture(5, withNoise(sampled(firstOrder(0.3, 3)), 1e-6, 6).mid(0, 150), 0.3, 0.0123456789),
        };
        // A gain with a long fraction and a time in UTC, where the helper gives whole gains and an
        // offset of one hour.
        out[1].kp = 1234.5678901234567;
        out[1].time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
        // The file carries no figures, so the parser has to measure the samples itself. Computing
        // them here from the same settings gives the values to compare with.
        for (Capture &c : out)
            c.metrics = StepMetrics::compute(std::span<const double>(c.samples.constData(), size_t(c.samples.size())),
                                             StepOptions{c.iTest, c.periodMs, c.preTrigger, std::nullopt});

        const CaptureCsv::ParseResult in = CaptureCsv::parseCaptures(CaptureCsv::captures(out));
        QCOMPARE(in.error, QString());
        // A failed QCOMPARE returns from the slot, so this check also keeps at(i) below within
        // range.
        QCOMPARE(in.captures.size(), out.size());
        for (int i = 0; i < out.size(); ++i) {
            const Capture &a = out.at(i);
            const Capture &b = in.captures.at(i);
            QCOMPARE(b.id, a.id);
            QCOMPARE(b.samples, a.samples);
            QCOMPARE(b.kp, a.kp);
            QCOMPARE(b.ki, a.ki);
            QCOMPARE(b.iTest, a.iTest);
            QCOMPARE(b.time, a.time);
            QCOMPARE(b.periodMs, a.periodMs);
            QCOMPARE(b.preTrigger, a.preTrigger);
            // Going through quantities() brings a newly added figure into the comparison without a
            // change here.
            for (StepMetrics::Quantity q : StepMetrics::quantities())
                QCOMPARE(b.metrics.get(q), a.metrics.get(q));
        }
    }

    void parseErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("line");

        const QByteArray head =
            "# capture,1,kp,1,ki,2,itest,2,time,2026-03-05T10:11:12.345+01:00,period_ms,,pretrigger,\n";
        const QByteArray columns = "sample,time_ms,reference,current_1\n";
        // Lines count from 1. When the text stops too early, the error names the line where the
        // missing one would have stood: 2 after a single capture line.
        QTest::newRow("no columns") << head << QStringLiteral("Line 2: the column line is missing.") << 2;
        QTest::newRow("columns before any capture")
            << columns << QStringLiteral("Line 1: no capture is listed before the columns.") << 1;
        QTest::newRow("columns of another capture")
            << head + "sample,time_ms,reference,current_2\n"
            << QStringLiteral("Line 2: the columns should be \"sample,time_ms,reference,current_1\".") << 2;
        // The fault is reported at the capture's own line, although a correct column line follows
        // it.
        QTest::newRow("capture without time") << QByteArray("# capture,1,kp,1,ki,2,itest,2\n") + columns
                                              << QStringLiteral("Line 1: the capture has no time.") << 1;
        // replace() changes the array in place, so it works on a copy and leaves head intact for
        // the rows below.
        QTest::newRow("bad time") << QByteArray(head).replace("2026-03-05", "2026-13-05") + columns
                                  << QStringLiteral("Line 1: the capture's time \"2026-13-05T10:11:12.345+01:00\" "
                                                    "is not valid.")
                                  << 1;
        QTest::newRow("twice the same capture")
            << head + head << QStringLiteral("Line 2: capture 1 is listed twice.") << 2;
        QTest::newRow("sample out of order") << head + columns + "0,,2,0\n2,,2,1\n"
                                             << QStringLiteral("Line 4: the sample number should be 1.") << 4;
        QTest::newRow("not a number") << head + columns + "0,,2,1.2.3\n"
                                      << QStringLiteral("Line 3: \"1.2.3\" is not a number.") << 3;
        QTest::newRow("gap in a capture") << head + columns + "0,,2,0\n1,,2,\n2,,2,1\n"
                                          << QStringLiteral("Line 5: capture 1 has a gap before this sample.") << 5;
        // A row needs three leading fields and one for each capture: 3 + 1 = 4 here.
        QTest::newRow("missing field") << head + columns + "0,,2\n"
                                       << QStringLiteral("Line 3: the row has 3 fields, not 4.") << 3;
    }
    void parseErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(int, line);
        const CaptureCsv::ParseResult r = CaptureCsv::parseCaptures(text);
        QCOMPARE(r.error, error);
        QCOMPARE(r.line, line);
        // An error yields no captures at all, even where the capture line itself was good, so a
        // caller cannot take half a file for a whole one.
        QVERIFY(r.captures.isEmpty());
    }

    // Windows line ends, unknown settings of a later version and numbers a
    // spreadsheet wrote with an exponent are taken.
    void parseTolerates()
    {
        // The unknown pair sits between known ones, so period_ms and pretrigger must be found by
        // name and not by position. A pretrigger of 3 is taken as it stands although the capture
        // has only two samples.
        const QByteArray text = "# step captures,format,1\r\n"
                                "# capture,7,kp,10,ki,0,itest,0.5,time,2026-03-05T10:11:12.345Z,colour,red,"
                                "period_ms,0.02,pretrigger,3\r\n"
                                "sample,time_ms,reference,current_7\r\n"
                                "0,0,0.5,0\r\n"
                                "1,0.02,0.5,2.5e-1\r\n";
        const CaptureCsv::ParseResult r = CaptureCsv::parseCaptures(text);
        QCOMPARE(r.error, QString());
        QCOMPARE(r.captures.size(), 1);
        QCOMPARE(r.captures.first().id, 7);
        QCOMPARE(r.captures.first().samples, (QVector<double>{0, 0.25}));
        QCOMPARE(r.captures.first().preTrigger, std::optional(3));
        QCOMPARE(r.captures.first().time, QDateTime(QDate(2026, 3, 5), QTime(10, 11, 12, 345), Qt::UTC));
    }

    void historyFile()
    {
        CaptureHistory h;
        CaptureData good;
        good.samples = sampled(firstOrder(2, 10));
        good.kp = 1000;
        good.ki = 200;
        good.iTest = 2;
        good.time = QDateTime(QDate(2026, 3, 5), QTime(10, 0), Qt::OffsetFromUTC, 3600);
        good.periodMs = 0.02;
        good.preTrigger = Pre;
        h.add(good);
        // Copied from good, so only the samples and the period differ between the two rows.
        CaptureData flat = good;
        flat.samples = QVector<double>(Samples, 0.0);
        flat.periodMs.reset();
        h.add(flat);
        // The second capture is the baseline, so the baseline column reads 0 in the first row and
        // 1 in the second.
        h.setBaseline(2);

        const QList<QByteArray> lines = CaptureCsv::history(h).split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, and the end of the last line
        QCOMPARE(lines.at(0), QByteArray("capture,baseline,time,kp,ki,itest,period_ms,onset,rise_samples,rise_ms,"
                                         "peak_a,overshoot_pct,peak_time_samples,peak_time_ms,settle2_samples,"
                                         "settle2_ms,settle5_samples,settle5_ms,steady_error_a,ripple_a,problem"));
        QCOMPARE(lines.at(3), QByteArray());

        // A plain split works for this row because no field in it holds a comma. The other row is
        // compared as a whole, quotes included.
        const QList<QByteArray> first = lines.at(1).split(',');
        QCOMPARE(first.size(), 21);
        QCOMPARE(first.mid(0, 8),
                 (QList<QByteArray>{"1", "0", "2026-03-05T10:00:00.000+01:00", "1000", "200", "2", "0.02", "10"}));
        const Capture &c = h.captures().first();
        // The expected figures come from the history, which measured them when the capture was
        // added; fields 8 and 9 are rise_samples and rise_ms.
        QCOMPARE(readBack(first.at(8)), *c.metrics.riseTime.samples.value);
        QCOMPARE(readBack(first.at(9)), *c.metrics.riseTime.ms.value);
        QCOMPARE(first.at(12), QByteArray()); // no peak time without overshoot
        QCOMPARE(first.at(20), QByteArray());

        // A flat capture keeps its settings and an onset of 10, but the ten fields from rise time
        // to settling are empty. The steady error is current minus test current, 0 - 2 = -2 A, and
        // the problem text is quoted.
        QCOMPARE(lines.at(2), QByteArray("2,1,2026-03-05T10:00:00.000+01:00,1000,200,2,,10,,,,,,,,,,,-2,0,"
                                         "\"The current does not respond (flat capture).\""));
    }

    void saveIsWholeOrNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("steps.csv"));
        QString error;
        QVERIFY(CaptureCsv::save(path, "first\n", &error));
        // Saving over an existing file must replace its content, not append to it or refuse.
        QVERIFY(CaptureCsv::save(path, "second\n", &error));
        QCOMPARE(error, QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("second\n"));
        // The listing also shows that saving leaves no helper file beside the target.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("steps.csv")});

        // A folder that cannot be written: here, one that is a file.
        const QString blocked = dir.filePath(QStringLiteral("steps.csv/inside.csv"));
        QVERIFY(!CaptureCsv::save(blocked, "third\n", &error));
        const QString prefix = QStringLiteral("Could not write %1: ").arg(QDir::toNativeSeparators(blocked));
        // The text must go on after the prefix, so that the user is told a reason and not just the
        // path.
        QVERIFY2(error.startsWith(prefix) && error.size() > prefix.size(), qPrintable(error));
        // The earlier readAll() left the position at the end, so without going back this read
        // would be empty.
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), QByteArray("second\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("steps.csv")});
    }
};

// This main creates a QCoreApplication only, so a test that needs fonts or other parts of QtGui
// cannot be added here without changing the macro.
QTEST_GUILESS_MAIN(TstCaptureExport)
#include "tst_captureexport.moc"
