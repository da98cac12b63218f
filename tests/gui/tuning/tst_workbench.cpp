#include "CurrentTuningFixture.h"

#include "link/Registers.h"
#include "shell/FileDialogs.h"
#include "sim/SimDrive.h"
#include "sim/StepModel.h"
#include "tuning/CaptureStore.h"
#include "tuning/GuidedTuneDialog.h"
#include "tuning/MetricsTable.h"
#include "tuning/StepAnalysisView.h"
#include "tuning/StepAnalysisWindow.h"
#include "tuning/TuningSession.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>

// Step Analysis as a workbench on the simulated drive: applying a capture's
// gains and reverting to the opening ones through Current Tuning, the drive's
// gains against the opening ones, the session's best capture, notes, the
// capture history kept across sessions, the PNG with its table, and the
// changes against the baseline judged better or worse.
namespace
{
// Adds to the session fixture the lookups and presses for the Step Analysis window. Widgets are
// found by object name at the time of the call, so renaming one in the window makes child return
// null here.
struct WorkbenchFixture : TuningSessionFixture {

    StepAnalysisWindow *window() const { return StepAnalysisWindow::openFor(*session); }
    template <typename T> T *child(const char *name) const
    {
        return window() ? window()->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    QListWidget *list() const { return child<QListWidget>("StepHistory"); }
    QString driveGains() const { return child<QLabel>("DriveGains")->text(); }
    void press(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    // Takes one capture at a fixed 2 A, so that captures in a test differ by their gains alone.
    void startWith(int kp, int ki)
    {
        fill(QString::number(kp), QString::number(ki), QStringLiteral("2"));
        start();
    }
    // Reads the simulated drive's register directly, which adds no frame to the request log.
    int held(quint16 reg) const { return rig.drive.readValue(reg); }
    void select(int row) { list()->setCurrentRow(row); }
};

// Builds an ideal step without the drive: ten samples at 0 A, then 2 A to the end. Time and period
// are fixed, so captures built with the same arguments are equal.
CaptureData stepOf(double kp, double ki, int n = 200)
{
    CaptureData c;
    c.samples = QVector<double>(n, 2.0);
    // The bound keeps the loop inside the samples when n is below 10.
    for (int i = 0; i < std::min(n, 10); ++i)
        c.samples[i] = 0;
    c.kp = kp;
    c.ki = ki;
    c.iTest = 2;
    c.time = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
    c.periodMs = 0.02;
    return c;
}
} // namespace

class TstWorkbench : public QObject
{
    Q_OBJECT
private slots:
    // Sends Qt's standard paths to test locations, so the tests leave the user's own settings and
    // data alone. It has to run before the first window is built.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Apply writes the selected capture's gains as Enter in the boxes does,
    // Revert the gains first read; the panel says what the drive holds.
    void applyAndRevert()
    {
        WorkbenchFixture f;
        // Set before the window opens, because the values read at opening are the ones Revert
        // later goes back to.
        f.rig.drive.setValue(Reg::Kp, 1000);
        f.rig.drive.setValue(Reg::Ki, 60);
        f.openClean();
        QCOMPARE(f.driveGains(), QStringLiteral("Drive holds Kp 1000, Ki 60 — as Step Analysis opened"));
        QVERIFY(!f.child<QPushButton>("RevertGains")->isEnabled());

        f.startWith(1200, 80);
        f.startWith(600, 200);
        QCOMPARE(f.driveGains(), QStringLiteral("Drive holds Kp 600, Ki 200 — changed from 1000/60"));

        // The drive holds the second capture's 600/200, so choosing the first makes Apply write
        // something different.
        f.select(0);
        f.rig.drive.clearRequests();
        f.press("ApplyCaptureGains");
        // Two writes and nothing else: applying gains sets neither the test current nor the
        // trigger, so the motor is not stepped.
        QCOMPARE(f.requests(), QStringList({"W0=1200", "W1=80"}));
        QCOMPARE(f.held(Reg::Kp), 1200);
        QCOMPARE(f.held(Reg::Ki), 80);
        // The boxes follow the drive, or the next Start would send the old gains again.
        QCOMPARE(f.box(0)->text(), QStringLiteral("1200"));
        QCOMPARE(f.box(1)->text(), QStringLiteral("80"));
        QCOMPARE(f.driveGains(), QStringLiteral("Drive holds Kp 1200, Ki 80 — changed from 1000/60"));

        f.rig.drive.clearRequests();
        // The button keeps naming the gains from the opening, whatever was applied since.
        QCOMPARE(f.child<QPushButton>("RevertGains")->text(), QStringLiteral("Revert to 1000/60"));
        f.press("RevertGains");
        QCOMPARE(f.requests(), QStringList({"W0=1000", "W1=60"}));
        QCOMPARE(f.held(Reg::Kp), 1000);
        QCOMPARE(f.held(Reg::Ki), 60);
        QCOMPARE(f.driveGains(), QStringLiteral("Drive holds Kp 1000, Ki 60 — as Step Analysis opened"));
        // With the opening gains back in the drive there is nothing left to revert, so the button
        // is disabled again.
        QVERIFY(!f.child<QPushButton>("RevertGains")->isEnabled());
        QVERIFY(f.rig.prompter.boxes.isEmpty());

        // Without Current Tuning nothing writes: the buttons say why.
        f.form->close();
        // The closed window is deleted a little later, so the test waits for that and then lets
        // pending events reach the panel before reading the buttons.
        QTRY_VERIFY(f.gone());
        QCoreApplication::processEvents();
        QVERIFY(!f.child<QPushButton>("ApplyCaptureGains")->isEnabled());
        QVERIFY(f.child<QPushButton>("ApplyCaptureGains")->toolTip().contains(QStringLiteral("open it")));
    }

    // A write of the gains that fails may still have reached the drive: the
    // panel no longer claims to know what it holds, until Current Tuning
    // reads the gains again. A failure after both gains were written leaves
    // them known.
    void failedWriteLeavesTheGainsUnknown_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("lostRequest"); // the first request of the exchange that gets no reply
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("afterReading");
        QTest::newRow("Apply, Kp lost") << "apply" << 1 << false << "Drive holds Kp 1200, Ki 60 — changed from 1000/60";
        QTest::newRow("Apply, Ki lost") << "apply" << 2 << false << "Drive holds Kp 1200, Ki 80 — changed from 1000/60";
        QTest::newRow("Start, Ki lost") << "start" << 2 << false << "Drive holds Kp 1200, Ki 80 — changed from 1000/60";
        QTest::newRow("Start, trigger lost")
            << "start" << 4 << true << "Drive holds Kp 1200, Ki 80 — changed from 1000/60";
        QTest::newRow("Enter in Kp, lost")
            << "enter" << 1 << false << "Drive holds Kp 1200, Ki 60 — changed from 1000/60";
    }
    void failedWriteLeavesTheGainsUnknown()
    {
        QFETCH(QString, action);
        QFETCH(int, lostRequest);
        QFETCH(bool, known);
        QFETCH(QString, afterReading);
        WorkbenchFixture f;
        f.rig.drive.setValue(Reg::Kp, 1000);
        f.rig.drive.setValue(Reg::Ki, 60);
        f.openClean();
        // A capture to apply: one made by hand at other gains.
        f.session->addCapture(stepOf(1200, 80), {});
        StepAnalysisWindow::showBeside(f.form, f.rig.ctx, *f.session);
        QTRY_VERIFY(f.window());
        f.select(0);

        // Each exchange is tried twelve times; the drive takes the write but never answers.
        f.rig.drive.injectFaultAt(SimFault::NoReply, lostRequest, 12);
        if (action == QLatin1String("apply")) {
            f.press("ApplyCaptureGains");
        } else if (action == QLatin1String("start")) {
            f.startWith(1200, 80);
        } else {
            f.enter(0, QStringLiteral("1200"));
        }
        QTRY_VERIFY(f.gone());
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.driveGains(), known ? afterReading
                                       : QStringLiteral("The drive's gains are not known: a write or read of them "
                                                        "failed. Open Current Tuning to read them, or revert."));

        // Current Tuning reads what the drive holds: known again.
        f.rig.prompter.boxes.clear();
        f.open();
        QTRY_COMPARE(f.driveGains(), afterReading);
        QVERIFY(f.child<QPushButton>("RevertGains")->isEnabled());
    }

    // After a guided run the workbench marks the tuning's best, says the
    // drive holds its gains, and Revert brings back the opening ones. With
    // CALIBRIX_SCREENSHOT_DIR set the window is saved there as a PNG.
    void afterGuidedRun()
    {
        WorkbenchFixture f;
        f.openClean();
        f.box(2)->setText(QStringLiteral("2"));
        QTest::mouseClick(f.button("GuidedTune"), Qt::LeftButton);
        auto *dialog = f.form->findChild<GuidedTuneDialog *>();
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("TuneStart")), Qt::LeftButton);
        // The guided run is finished when the click returns, so the result can be read without
        // waiting.
        QVERIFY(dialog->result());
        const TuneGains best = dialog->result()->bestCapture()->gains;
        // Serves as an index into the result, the history and the list alike. That holds because
        // the run's captures are the only ones in this session.
        const int bestRow = dialog->result()->best;
        QCOMPARE(f.session->sessionBestId(), f.session->history().captures().at(bestRow).id);
        QVERIFY(f.list()->item(bestRow)->text().endsWith(QStringLiteral("★ (best of tuning)")));
        QCOMPARE(f.child<StepAnalysisView>("StepAnalysis")->best(), f.session->sessionBestId());
        // Here the opening gains are the drive's own 1000/200, as the test sets none.
        QCOMPARE(f.driveGains(),
                 QStringLiteral("Drive holds Kp %1, Ki %2 — changed from 1000/200").arg(best.kp).arg(best.ki));

        const QString shots = qEnvironmentVariable("CALIBRIX_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            // The baseline and the note are there to fill the picture. They send nothing to the
            // drive and do not affect the revert below.
            f.session->history().setBaseline(f.session->history().captures().at(0).id);
            f.session->setNote(f.session->sessionBestId(), QStringLiteral("guided, 2 % limit"));
            StepAnalysisWindow *w = f.window();
            f.select(bestRow);
            w->resize(1100, 760);
            w->show();
            QCoreApplication::processEvents();
            QVERIFY(w->grab().save(QDir(shots).filePath(QStringLiteral("tuning-workbench.png"))));
            QVERIFY(w->exportImage().save(QDir(shots).filePath(QStringLiteral("tuning-workbench-export.png"))));
        }

        f.rig.drive.clearRequests();
        f.press("RevertGains");
        QCOMPARE(f.requests(), QStringList({"W0=1000", "W1=200"}));
        QCOMPARE(f.driveGains(), QStringLiteral("Drive holds Kp 1000, Ki 200 — as Step Analysis opened"));
    }

    // A gain outside its setting range (a hand-edited history) is refused
    // whole: a message, and no frame.
    void outOfRangeGainRefused_data()
    {
        QTest::addColumn<double>("kp");
        QTest::addColumn<double>("ki");
        QTest::addColumn<QString>("text");
        QTest::newRow("Kp above") << 70000.0 << 50.0
                                  << "Kp 70000 is not a value from 1 to 65535.\nNothing was written to the drive.";
        // The lower limits differ: Kp begins at 1, while Ki may be 0 to switch the integral part
        // off.
        QTest::newRow("Kp 0") << 0.0 << 50.0
                              << "Kp 0 is not a value from 1 to 65535.\nNothing was written to the drive.";
        // Kp 500 is valid here, yet no W0 may appear: both gains must be checked before the first
        // frame, or the drive would be left with a mix of new and old gains.
        QTest::newRow("Ki below") << 500.0 << -1.0
                                  << "Ki -1 is not a value from 0 to 65535.\nNothing was written to the drive.";
    }
    void outOfRangeGainRefused()
    {
        QFETCH(double, kp);
        QFETCH(double, ki);
        QFETCH(QString, text);
        WorkbenchFixture f;
        f.openClean();
        // Enters the history as a capture of an earlier session, which gets past the limits that
        // the boxes put on typed gains.
        f.session->addEarlier(stepOf(kp, ki));
        f.select(0);
        f.rig.drive.clearRequests();
        f.press("ApplyCaptureGains");
        QVERIFY(f.requests().isEmpty());
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes.at(0).text, text);
        QCOMPARE(f.rig.prompter.boxes.at(0).title, QStringLiteral("Step Analysis"));
    }

    // The shortest settling of the session is marked in the list and the
    // legend; a guided tuning's best takes the mark over. A note is kept
    // with its capture and shown in the list.
    void bestMarkAndNote()
    {
        WorkbenchFixture f;
        f.openClean();
        f.startWith(2500, 200); // overshoots far beyond 2 %
        f.startWith(582, 194);  // no overshoot to speak of
        f.startWith(300, 40);   // sluggish: never settles
        f.startWith(640, 175);  // within 2 % and faster
        // A reference to the session's own list, so later changes to the history show through it.
        const QList<Capture> &held = f.session->history().captures();
        QVERIFY(*held.at(0).metrics.overshoot.value > 2);
        QVERIFY(!held.at(2).metrics.settling2.samples.value);
        QVERIFY(*held.at(3).metrics.overshoot.value <= 2);
        QVERIFY(*held.at(1).metrics.overshoot.value <= 2);
        // Settling time decides among captures whose overshoot is within 2 %. The first capture is
        // out for its overshoot and the third for having no settling time, which leaves 582/194
        // and 640/175, and the second of these settles sooner.
        QVERIFY(*held.at(3).metrics.settling2.samples.value < *held.at(1).metrics.settling2.samples.value);
        const int fastest = 3;
        QCOMPARE(f.session->sessionBestId(), held.at(fastest).id);
        // Checks both directions at once: the fastest row carries the mark and no other row does.
        for (int row = 0; row < f.list()->count(); ++row)
            QCOMPARE(f.list()->item(row)->text().endsWith(QStringLiteral("★ (best)")), row == fastest);
        QCOMPARE(f.child<StepAnalysisView>("StepAnalysis")->best(), held.at(fastest).id);

        // The first capture overshoots far too much to win by itself, so a mark on it can come
        // only from the id set here.
        f.session->setBestId(held.at(0).id);
        QVERIFY(f.list()->item(0)->text().endsWith(QStringLiteral("★ (best of tuning)")));
        QVERIFY(!f.list()->item(fastest)->text().contains(QStringLiteral("★")));
        QCOMPARE(f.child<StepAnalysisView>("StepAnalysis")->best(), held.at(0).id);

        f.select(1);
        auto *note = f.child<QLineEdit>("CaptureNote");
        note->setFocus();
        QTest::keyClicks(note, QStringLiteral("after motor swap"));
        // Return is what commits the note; the session is checked right after it.
        QTest::keyClick(note, Qt::Key_Return);
        QCOMPARE(f.session->history().captures().at(1).note, QStringLiteral("after motor swap"));
        QVERIFY(f.list()->item(1)->text().contains(QStringLiteral("“after motor swap”")));
        // The box follows the selection: it empties for a capture without a note and fills again
        // on return, so a note cannot slip over to another capture.
        f.select(0);
        QVERIFY(note->text().isEmpty());
        f.select(1);
        QCOMPARE(note->text(), QStringLiteral("after motor swap"));
    }

    // Every capture goes to the file with its note and drive; the next
    // session reads them back into its history.
    void historyRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("step-captures.json"));
        QList<CaptureData> taken;
        {
            WorkbenchFixture f;
            // Set before the first Start, as a capture takes the drive's model and firmware with
            // it when it is made.
            f.rig.ctx.tuning.driveModel = QStringLiteral("VX140");
            f.rig.ctx.tuning.driveFirmware = QStringLiteral("V1.2");
            CaptureStore store(*f.session, f.rig.prompter, path);
            store.load();
            f.openClean();
            f.startWith(1200, 80);
            f.startWith(600, 200);
            f.session->setNote(f.session->history().captures().at(0).id, QStringLiteral("first try"));
            // Copies just the CaptureData part of the captures, which is what the file keeps; the
            // metrics are left behind.
            for (const Capture &c : f.session->history().captures())
                taken << c;
            // The note was added after both captures were made, so this also shows that a later
            // change reaches the store.
            QCOMPARE(store.kept(), taken);
        }
        QCOMPARE(taken.at(0).driveModel, QStringLiteral("VX140"));
        QCOMPARE(taken.at(0).firmware, QStringLiteral("V1.2"));
        QCOMPARE(taken.at(0).note, QStringLiteral("first try"));

        WorkbenchFixture next;
        ScriptedPrompter prompter;
        CaptureStore store(*next.session, prompter, path);
        // Building the store reads nothing; the captures come with load.
        QVERIFY(next.session->history().captures().isEmpty());
        store.load();
        QVERIFY(prompter.boxes.isEmpty());
        const QList<Capture> &back = next.session->history().captures();
        QCOMPARE(back.size(), 2);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(static_cast<const CaptureData &>(back.at(i)), taken.at(i));
        // Measured again with the period they were taken with.
        QVERIFY(back.at(1).metrics.settling2.ms.value.has_value());
    }

    // The file keeps the last Bound captures; the session shows as many of
    // the newest as it keeps.
    void historyBounded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("step-captures.json"));
        QList<CaptureData> many;
        // Kp counts up from 100, so a capture's gain tells which one it is: the oldest has 100,
        // the sixth 105.
        for (int i = 0; i < CaptureStore::Bound + 5; ++i)
            many << stepOf(100 + i, 10);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(CaptureStore::encode(many));
        }
        WorkbenchFixture f;
        CaptureStore store(*f.session, f.rig.prompter, path);
        store.load();
        // Of Bound + 5 captures the five oldest drop out, and the first one kept has Kp 105.
        QCOMPARE(store.kept(), many.mid(5));
        const QList<Capture> &shown = f.session->history().captures();
        QCOMPARE(shown.size(), f.session->capacity());
        QCOMPARE(shown.last().kp, many.last().kp);

        f.openClean();
        // One more capture on a full store pushes out the next oldest: the file then begins with
        // Kp 106 and ends with 700, still Bound long.
        f.startWith(700, 150);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QList<CaptureData>> onDisk = CaptureStore::decode(file.readAll());
        QVERIFY(onDisk);
        QCOMPARE(onDisk->size(), CaptureStore::Bound);
        QCOMPARE(onDisk->first().kp, many.at(6).kp);
        QCOMPARE(onDisk->last().kp, 700.0);
    }

    // A file that cannot be read is set aside untouched with a message, and
    // the session's captures go to a new one.
    void damagedHistory_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        // The text is 52 bytes long and stops inside a name, so byte 53 is the first position
        // after its end.
        QTest::newRow("cut short") << QByteArray("{\"format\":\"calibrix-step-captures\",\"version\":1,\"capt")
                                   << "It is not JSON (unterminated string at byte 53).";
        // Valid JSON without the format entry: it is turned down as a foreign file, not as a
        // damaged one.
        QTest::newRow("other file") << QByteArray("{\"name\":\"x\"}") << "It is not a capture history.";
        // Format and version are right, but the single capture has no samples. One incomplete
        // capture is enough to set the whole file aside.
        QTest::newRow("capture without samples")
            << QByteArray("{\"format\":\"calibrix-step-captures\",\"version\":1,\"captures\":[{\"kp\":1}]}")
            << "Capture 1 of 1 is incomplete.";
    }
    void damagedHistory()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("step-captures.json"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        WorkbenchFixture f;
        CaptureStore store(*f.session, f.rig.prompter, path);
        store.load();
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes.at(0).title, QStringLiteral("Capture history"));
        QCOMPARE(f.rig.prompter.boxes.at(0).text,
                 QStringLiteral("The capture history of earlier sessions could not be read:\n%1\n%2\nIt was left as "
                                "%3 for inspection; this session's captures go to a new file.")
                     .arg(QDir::toNativeSeparators(path), why, QDir::toNativeSeparators(path + ".damaged")));
        QFile aside(path + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        // Byte for byte the same, so the user can still repair or examine the old history.
        QCOMPARE(aside.readAll(), bytes);
        QVERIFY(f.session->history().captures().isEmpty());

        f.openClean();
        // The first capture after the damage must start a valid file under the original name,
        // holding just that capture.
        f.startWith(700, 150);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::optional<QList<CaptureData>> fresh = CaptureStore::decode(file.readAll());
        QVERIFY(fresh);
        QCOMPARE(fresh->size(), 1);
    }

    // The PNG holds the plot and, below it, the whole metrics table.
    void pngHasTheTable()
    {
        WorkbenchFixture f;
        f.openClean();
        for (const int kp : {600, 1000, 1500, 2000})
            f.startWith(kp, 200);
        StepAnalysisWindow *w = f.window();
        // A small window, so that the table in the export cannot owe its full height to the room
        // on screen.
        w->resize(700, 500);
        QCoreApplication::processEvents();
        const QImage plot = f.child<StepAnalysisView>("StepAnalysis")->image();
        const QImage png = w->exportImage();
        const qreal ratio = png.devicePixelRatio();
        // A header and four rows of two lines at least.
        const int tableHeight = png.height() - plot.height();
        // Five text lines is a low bound, as the header and four rows of two lines need more. The
        // font height is in logical units and the image in device pixels, hence the ratio.
        QVERIFY2(tableHeight > 5 * QFontMetrics(w->font()).height() * ratio, qPrintable(QString::number(tableHeight)));
        // The plot as drawn on top, text (dark pixels) below it.
        QCOMPARE(png.copy(0, 0, plot.width(), plot.height()).convertToFormat(QImage::Format_RGB32),
                 plot.convertToFormat(QImage::Format_RGB32));
        int dark = 0;
        for (int y = plot.height(); y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x)
                dark += qGray(png.pixel(x, y)) < 100;
        QVERIFY2(dark > 200, qPrintable(QString::number(dark)));
    }

    // Against a baseline a change is "better" or "worse" in words (and
    // colour); the peak has no better side.
    void changesJudged_data()
    {
        QTest::addColumn<int>("kp");
        QTest::addColumn<QString>("overshoot");
        QTest::newRow("more overshoot") << 2000 << "worse";
        QTest::newRow("less overshoot") << 500 << "better";
    }
    void changesJudged()
    {
        QFETCH(int, kp);
        QFETCH(QString, overshoot);
        WorkbenchFixture f;
        f.openClean();
        f.startWith(1000, 200);
        f.startWith(kp, 200);
        // The first capture, 1000/200, becomes the baseline; the second, in row 1, is the one
        // judged against it.
        f.session->history().setBaseline(f.session->history().captures().at(0).id);
        auto *table = f.child<QTableView>("StepMetrics");
        const auto *delegate = qobject_cast<DeltaDelegate *>(table->itemDelegate());
        const QAbstractItemModel *m = table->model();
        // Finds a column by its header text, line break included, so the test does not depend on
        // the column order. An unknown header gives -1 and with it an invalid index.
        const auto column = [m](const QString &header) {
            for (int c = 0; c < m->columnCount(); ++c)
                if (m->headerData(c, Qt::Horizontal).toString() == header)
                    return c;
            return -1;
        };
        const QModelIndex over = m->index(1, column(QStringLiteral("Overshoot\n(%)")));
        // The space is part of the check, so the verdict must stand as a word of its own after the
        // number.
        QVERIFY(delegate->changeText(over).endsWith(QLatin1Char(' ') + overshoot));
        QVERIFY(delegate->toolTip(over).endsWith(QStringLiteral("against the baseline: %1.").arg(overshoot)));
        const QModelIndex peak = m->index(1, column(QStringLiteral("Peak\n(A)")));
        QCOMPARE(delegate->verdict(peak), DeltaDelegate::Verdict::None);
        // Without a verdict the text is the bare difference, with no word added.
        QCOMPARE(delegate->changeText(peak), delegate->deltaText(peak));
        QCOMPARE(delegate->verdict(m->index(0, over.column())), DeltaDelegate::Verdict::None); // the baseline
    }
};

QTEST_MAIN(TstWorkbench)
#include "tst_workbench.moc"
