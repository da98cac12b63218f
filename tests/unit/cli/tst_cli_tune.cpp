#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Tune.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
TunePlan plan(bool keep)
{
    TunePlan p;
    p.settings.amps = 1.0;
    p.keep = keep;
    p.password = QStringLiteral("1234");
    return p;
}
} // namespace

// calibrix-cli tune on in-process simulated drives: the guided tuner of the
// Tune… dialog per drive, in threads, and what each drive is left holding
// (read back from it, not what the run meant to leave).
class TstCliTune : public QObject
{
    Q_OBJECT
private slots:
    void init() { Interrupt::reset(); }
    void cleanup() { Interrupt::reset(); }

    // Two drives with different windings and gain scales, tuned at once:
    // each finds gains of its own within the limit, and --revert leaves the
    // starting gains in both.
    void twoPlantsInParallelRevert()
    {
        TunePlan p = plan(false);
        p.simArgsByDevice.insert(QStringLiteral("sim:a"), {"--plant", "kp-scale=0.3"});
        p.simArgsByDevice.insert(QStringLiteral("sim:b"), {"--plant", "kp-scale=3,delay=2"});
        const QList<Target> targets{{"A", "sim:a"}, {"B", "sim:b"}};

        const QList<TuneReport> reports = tuneAll(targets, p, 2, nullptr);

        QCOMPARE(reports.size(), 2);
        for (const TuneReport &r : reports) {
            QVERIFY2(r.ok(), qPrintable(r.target.name + QStringLiteral(": ") + r.error));
            QCOMPARE(r.outcome, QStringLiteral("tuned"));
            QVERIFY(r.start && r.best && r.startCapture);
            QCOMPARE(r.startCapture->gains, *r.start);
            QVERIFY(r.captures >= 2 && r.captures <= p.settings.budget);
            QVERIFY(r.best->metrics.overshoot.value);
            QVERIFY2(*r.best->metrics.overshoot.value <= p.settings.overshootLimit,
                     qPrintable(QString::number(*r.best->metrics.overshoot.value)));
            QVERIFY(r.held);
            QCOMPARE(*r.held, *r.start);
            QCOMPARE(r.left, QStringLiteral("start"));
            QVERIFY(!r.driveAuto);
        }
        // A gain scale ten times another's asks for other gains.
        QVERIFY(reports[0].best->gains.kp > 3 * reports[1].best->gains.kp);
    }

    // --keep leaves the best gains in the drive; --with-auto measures the
    // drive's own Auto and still leaves the best.
    void keepLeavesTheBest()
    {
        TunePlan p = plan(true);
        p.withAuto = true;
        const TuneReport r = tuneDrive({"X", "sim:x"}, p);
        QVERIFY2(r.ok(), qPrintable(r.error));
        QVERIFY(r.best && r.held && r.driveAuto);
        QCOMPARE(*r.held, r.best->gains);
        QVERIFY(r.best->gains != *r.start);
        QCOMPARE(r.left, QStringLiteral("best"));
        QVERIFY(r.driveAuto->metrics.sampleCount > 0);
        QVERIFY(r.driveAuto->gains != r.best->gains);
    }

    // A stop during the run is the tuner's Stop: the capture in flight ends,
    // the starting gains are written back, and the drive says interrupted.
    void interruptWritesTheStartBack()
    {
        TunePlan p = plan(true);
        const TuneReport r = tuneDrive({"X", "sim:x"}, p, [](const QString &step) {
            if (step.startsWith(QLatin1String("capture 2 ")))
                Interrupt::request();
        });
        QCOMPARE(r.exitCode, ExitCode::Interrupted);
        QCOMPARE(r.outcome, QStringLiteral("stopped"));
        QCOMPARE(r.captures, 2);
        QVERIFY(r.held && r.start);
        QCOMPARE(*r.held, *r.start);
        QVERIFY2(r.error.contains(QLatin1String("were written back")), qPrintable(r.error));
    }

    // A tuning that ends without gains to keep fails that drive with its
    // reason and exit status 7 (as a safety stop does), and the starting
    // gains are back. Kp 1, Ki 0 never reach the test current: no capture
    // settles within the limit.
    void failedTuningFailsTheDrive()
    {
        TunePlan p = plan(true);
        p.settings.budget = 5;
        p.simArgs = QStringList{"--set", "0=1", "--set", "1=0"};
        const TuneReport r = tuneDrive({"X", "sim:x"}, p);
        QCOMPARE(r.exitCode, ExitCode::TuneFailed);
        QCOMPARE(r.result(), QStringLiteral("tune failed"));
        QCOMPARE(r.outcome, QStringLiteral("none in limit"));
        QVERIFY2(r.error.startsWith(QLatin1String("No capture of ")), qPrintable(r.error));
        QVERIFY2(r.error.endsWith(QLatin1String("The starting gains, Kp 1, Ki 0, were written back.")),
                 qPrintable(r.error));
        QVERIFY(r.held && r.start);
        QCOMPARE(*r.held, (TuneGains{1, 0}));
        QCOMPARE(r.left, QStringLiteral("start"));
    }

    // The report names each drive's start, best and Auto gains with their
    // figures, the captures used and the outcome; a drive that could not be
    // reached has a row too.
    void reportRows()
    {
        TuneReport ok;
        ok.target = {"A", "sim:a"};
        ok.start = TuneGains{1000, 200};
        ok.best = TunedGains{{219, 175}, {}};
        ok.best->metrics.sampleCount = 100;
        ok.best->metrics.overshoot = Metric::of(1.5);
        ok.best->metrics.settling2.samples = Metric::of(8);
        ok.captures = 6;
        ok.outcome = QStringLiteral("tuned");
        ok.held = TuneGains{1000, 200};
        ok.left = QStringLiteral("start");
        TuneReport down;
        down.target = {"B", "/dev/none"};
        down.exitCode = ExitCode::Connection;
        down.error = QStringLiteral("cannot open /dev/none, because: x");

        const QList<QByteArray> lines = TuneReportFile::csv({ok, down}).split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, the empty end
        const QList<QByteArray> header = lines[0].split(',');
        const QList<QByteArray> a = lines[1].split(',');
        QCOMPARE(a.size(), header.size());
        const auto at = [&](const QList<QByteArray> &row, const char *column) {
            return QString::fromUtf8(row.value(header.indexOf(column)));
        };
        QCOMPARE(at(a, "start_kp"), QStringLiteral("1000"));
        QCOMPARE(at(a, "start_overshoot_pct"), QString()); // not measured
        QCOMPARE(at(a, "best_kp"), QStringLiteral("219"));
        QCOMPARE(at(a, "best_overshoot_pct"), QStringLiteral("1.5"));
        QCOMPARE(at(a, "best_settling2_samples"), QStringLiteral("8"));
        QCOMPARE(at(a, "auto_kp"), QString());
        QCOMPARE(at(a, "captures"), QStringLiteral("6"));
        QCOMPARE(at(a, "outcome"), QStringLiteral("tuned"));
        QCOMPARE(at(a, "held_kp"), QStringLiteral("1000"));
        QCOMPARE(at(a, "result"), QStringLiteral("ok"));
        QVERIFY(lines[2].endsWith("\"cannot open /dev/none, because: x\""));
        QVERIFY(lines[2].startsWith("B,/dev/none,,,connection,"));

        const QJsonObject doc = QJsonDocument::fromJson(TuneReportFile::json({ok, down}, 5)).object();
        QCOMPARE(doc.value("exitCode").toInt(), 5);
        const QJsonArray drives = doc.value("drives").toArray();
        QCOMPARE(drives.size(), 2);
        const QJsonObject d = drives[0].toObject();
        QCOMPARE(d.value("best").toObject().value("kp").toInt(), 219);
        QCOMPARE(d.value("best").toObject().value("overshoot_pct").toDouble(), 1.5);
        QCOMPARE(d.value("start").toObject().value("ki").toInt(), 200);
        QVERIFY(d.value("auto").isNull());
        QCOMPARE(drives[1].toObject().value("exitCode").toInt(), ExitCode::Connection);
    }
};

QTEST_GUILESS_MAIN(TstCliTune)
#include "tst_cli_tune.moc"
