/*
 * Checks a stored setting, a period in milliseconds, through its setter and getter and through the
 * raw settings key. Each test works on an INI file in its own temporary directory, so no value
 * leaks between tests or data rows.
 */
#include "tuning/SamplePeriodSetting.h"

#include <QTemporaryDir>
#include <QtTest>
#include <limits>

// The sample period the engineer gave, kept between sessions; nothing until given.
class TstSamplePeriod : public QObject
{
    Q_OBJECT
private slots:
    void keptAcrossSessions()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("calibrix.ini"));
        {
            // The inner scope matters: leaving it destroys this QSettings, which writes pending
            // changes to the file before the second one opens it.
            QSettings settings(file, QSettings::IniFormat);
            SamplePeriodSetting period(settings);
            QCOMPARE(period.get(), std::nullopt);
            QVERIFY(period.set(0.02));
            QCOMPARE(period.get(), std::optional(0.02));
        }
        QSettings settings(file, QSettings::IniFormat);
        // Reading the raw key pins its name and unit; renaming it would orphan values users have
        // already stored.
        QCOMPARE(settings.value(QStringLiteral("tuning/samplePeriodMs")).toDouble(), 0.02);
        SamplePeriodSetting period(settings);
        QCOMPARE(period.get(), std::optional(0.02));
        QVERIFY(period.set(std::nullopt));
        QCOMPARE(period.get(), std::nullopt);
        // Unsetting must remove the key itself, not leave a blank entry behind.
        QVERIFY(!settings.contains(QStringLiteral("tuning/samplePeriodMs")));
    }

    void refusesWhatIsNoPeriod_data()
    {
        QTest::addColumn<double>("ms");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -0.02;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity();
    }
    void refusesWhatIsNoPeriod()
    {
        QFETCH(double, ms);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("calibrix.ini")), QSettings::IniFormat);
        SamplePeriodSetting period(settings);
        // A valid 0.05 goes in first, so the last check shows that a refused value leaves the
        // earlier one in place.
        QVERIFY(period.set(0.05));
        QVERIFY(!period.set(ms));
        QCOMPARE(period.get(), std::optional(0.05));
    }

    // A hand-edited or damaged value reads as unset.
    void unusableStoredValue_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("text") << QVariant(QStringLiteral("fast"));
        QTest::newRow("zero") << QVariant(QStringLiteral("0"));
        QTest::newRow("negative") << QVariant(-1.0);
        QTest::newRow("empty") << QVariant(QString());
    }
    void unusableStoredValue()
    {
        QFETCH(QVariant, stored);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("calibrix.ini")), QSettings::IniFormat);
        // Written straight to the key, because the setter refuses values such as -1 and the getter
        // would never meet them.
        settings.setValue(QStringLiteral("tuning/samplePeriodMs"), stored);
        QCOMPARE(SamplePeriodSetting(settings).get(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TstSamplePeriod)
#include "tst_sampleperiod.moc"
