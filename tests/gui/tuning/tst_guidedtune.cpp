#include "CurrentTuningFixture.h"

#include "shell/Texts.h"
#include "sim/StepModel.h"
#include "tuning/GuidedTuneDialog.h"
#include "tuning/StepAnalysisWindow.h"
#include "tuning/TuningSession.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>

// Guided tuning through Current Tuning's Tune… button, on the simulated
// drive: the inputs, a whole run into the history, Keep and Revert, and the
// stops that write the starting gains back and say why.
namespace
{
struct TuneFixture : TuningSessionFixture {
    TuneFixture() { openClean(); }

    GuidedTuneDialog *dialog() const { return form ? form->findChild<GuidedTuneDialog *>() : nullptr; }
    template <typename T> T *part(const char *name) const
    {
        return dialog() ? dialog()->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    // Types the test current and presses Tune….
    GuidedTuneDialog *openTune(const QString &amps = QStringLiteral("2"))
    {
        box(2)->setText(amps);
        QTest::mouseClick(button("GuidedTune"), Qt::LeftButton);
        return dialog();
    }
    void click(const char *name) { QTest::mouseClick(part<QPushButton>(name), Qt::LeftButton); }
    QString cell(int row, int col) const
    {
        const QTableWidgetItem *item = part<QTableWidget>("TuneResult")->item(row, col);
        return item ? item->text() : QString();
    }
    int held(quint16 reg) const { return rig.drive.readValue(reg); }
    bool stored() const { return requests().contains(QStringLiteral("W%1=1").arg(Reg::Store)); }
};
} // namespace

class TstGuidedTune : public QObject
{
    Q_OBJECT

private slots:
    void refusedWithoutTestCurrent()
    {
        TuneFixture f;
        QVERIFY(!f.openTune(QString()));
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].text,
                 QStringLiteral("Guided tuning needs a test current: enter one above 0 A in the I-test box."));
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Guided Tuning"));
        QVERIFY(f.requests().isEmpty());
    }

    void inputsAndDefaults()
    {
        TuneFixture f;
        QVERIFY(f.openTune(QStringLiteral("1.5")));
        QCOMPARE(f.part<QDoubleSpinBox>("TuneOvershootLimit")->value(), 2.0);
        QCOMPARE(f.part<QSpinBox>("TuneBudget")->value(), 20);
        QCOMPARE(f.part<QLabel>("TuneTestCurrent")->text(), QStringLiteral("1.5 A (the I-test box)"));
        QCOMPARE(f.part<QLabel>("TuneStartGains")->text(), QStringLiteral("Kp 1000, Ki 200"));
        QVERIFY(!f.part<QPushButton>("TuneStop")->isEnabled());
        QVERIFY(!f.part<QPushButton>("TuneKeep")->isEnabled());
        QVERIFY(!f.part<QPushButton>("TuneRevert")->isEnabled());
        QVERIFY(f.requests().isEmpty()); // nothing is sent before Start
    }

    // A run: every capture in the history, the best marked, the drive and
    // the boxes holding the best gains, nothing stored; Keep leaves them.
    void runThenKeep()
    {
        TuneFixture f;
        GuidedTuneDialog *d = f.openTune();
        f.click("TuneStart");
        QVERIFY(d->result());
        const TuneResult &r = *d->result();
        QCOMPARE(r.outcome, TuneOutcome::Tuned);
        const TuneGains best = r.bestCapture()->gains;
        QVERIFY(*r.bestCapture()->metrics.overshoot.value <= 2.0);

        QCOMPARE(f.session->history().captures().size(), r.captures.size());
        QCOMPARE(f.session->bestId(), f.session->history().captures().at(r.best).id);
        auto *list = StepAnalysisWindow::openFor(*f.session)->findChild<QListWidget *>(QStringLiteral("StepHistory"));
        QVERIFY(list->item(r.best)->text().endsWith(QStringLiteral("(best of tuning)")));

        QCOMPARE(f.held(Reg::Kp), best.kp);
        QCOMPARE(f.held(Reg::Ki), best.ki);
        QCOMPARE(f.box(0)->text(), QString::number(best.kp));
        QCOMPARE(f.box(1)->text(), QString::number(best.ki));
        QVERIFY(!f.stored());

        QCOMPARE(f.cell(0, 0), QStringLiteral("1000"));
        QCOMPARE(f.cell(0, 1), QStringLiteral("200"));
        QCOMPARE(f.cell(1, 0), QString::number(best.kp));
        QCOMPARE(f.cell(1, 1), QString::number(best.ki));
        QVERIFY(f.cell(1, 3).endsWith(QStringLiteral(" %")));
        QVERIFY(f.cell(1, 4).endsWith(QStringLiteral(" ms")));
        QCOMPARE(f.cell(2, 0), QStringLiteral("—")); // Auto was not asked for
        QVERIFY(f.part<QLabel>("TuneProgress")
                    ->text()
                    .startsWith(QStringLiteral("Capture %1 of 20").arg(r.captures.size())));
        QVERIFY(f.rig.prompter.boxes.isEmpty());

        QPointer<GuidedTuneDialog> alive(d);
        f.click("TuneKeep");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!alive);
        QCOMPARE(f.held(Reg::Kp), best.kp);
        QCOMPARE(f.held(Reg::Ki), best.ki);
    }

    void revertWritesTheStartingGains()
    {
        TuneFixture f;
        GuidedTuneDialog *d = f.openTune();
        f.click("TuneStart");
        QCOMPARE(d->result()->outcome, TuneOutcome::Tuned);
        f.click("TuneRevert");
        QCOMPARE(f.held(Reg::Kp), 1000);
        QCOMPARE(f.held(Reg::Ki), 200);
        QCOMPARE(f.box(0)->text(), QStringLiteral("1000"));
        QCOMPARE(f.part<QLabel>("TuneOutcome")->text(),
                 QStringLiteral("Reverted: the drive holds the starting gains Kp 1000, Ki 200 again."));
        QVERIFY(!f.stored());
    }

    // The drive's own Auto, measured the same way; the best gains stay.
    void comparesWithAuto()
    {
        TuneFixture f;
        GuidedTuneDialog *d = f.openTune();
        f.part<QCheckBox>("TuneWithAuto")->setChecked(true);
        f.click("TuneStart");
        QCOMPARE(d->result()->outcome, TuneOutcome::Tuned);
        int kp = 0, ki = 0;
        StepModel::autoTune(kp, ki);
        QCOMPARE(f.cell(2, 0), QString::number(kp));
        QCOMPARE(f.cell(2, 1), QString::number(ki));
        QCOMPARE(f.held(Reg::Kp), d->result()->bestCapture()->gains.kp);
        QCOMPARE(f.session->history().captures().size(), d->result()->captures.size() + 1);
    }

    // Stop, pressed during a capture, ends the run after it and writes the
    // starting gains back; no message box, the reason in the dialog.
    void stopWritesBack()
    {
        TuneFixture f;
        GuidedTuneDialog *d = f.openTune();
        // Two captures (5 requests each) and a fault-record read after each.
        AtRequest press(f.rig.drive, 8, [&] { f.click("TuneStop"); });
        f.click("TuneStart");
        QVERIFY(press.fired());
        QCOMPARE(d->result()->outcome, TuneOutcome::Stopped);
        QCOMPARE(f.held(Reg::Kp), 1000);
        QCOMPARE(f.held(Reg::Ki), 200);
        QCOMPARE(
            f.part<QLabel>("TuneOutcome")->text(),
            QStringLiteral("Stopped after capture 2 of 20. The starting gains, Kp 1000, Ki 200, were written back."));
        QVERIFY(f.rig.prompter.boxes.isEmpty());
        QVERIFY(!f.part<QPushButton>("TuneKeep")->isEnabled());
    }

    // A fault in the record after a capture stops the run, says so, and
    // writes the starting gains back.
    void faultRecordStops()
    {
        TuneFixture f;
        GuidedTuneDialog *d = f.openTune();
        AtRequest fault(f.rig.drive, 6, [&] { f.rig.drive.setFaultRecord(0, 0x0004); });
        f.click("TuneStart");
        QCOMPARE(d->result()->outcome, TuneOutcome::Fault);
        QCOMPARE(f.held(Reg::Kp), 1000);
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Guided Tuning"));
        QCOMPARE(f.rig.prompter.boxes[0].text,
                 QStringLiteral("Capture 1 (Kp 1000, Ki 200): the drive recorded a fault (record 0: 0x0004). "
                                "The starting gains, Kp 1000, Ki 200, were written back."));
    }

    // The link lost in mid-search: the usual message first, then the
    // write-back where the link allows it, then why.
    void linkLostMidSearch_data()
    {
        QTest::addColumn<int>("count"); // requests the drive ignores
        QTest::addColumn<QString>("last");
        QTest::newRow("back again") << 12
                                    << "Capture 3 failed: the drive did not answer the write of Kp (12 attempts). "
                                       "The starting gains, Kp 1000, Ki 200, were written back.";
        QTest::newRow("gone") << 100000
                              << "Capture 3 failed: the drive did not answer the write of Kp (12 attempts). "
                                 "The starting gains, Kp 1000, Ki 200, could not be written back: check the drive.";
    }
    void linkLostMidSearch()
    {
        QFETCH(int, count);
        QFETCH(QString, last);
        TuneFixture f;
        GuidedTuneDialog *d = f.openTune();
        // Fault-record read before, two captures with theirs: request 13 is capture 3's Kp.
        f.rig.drive.injectFaultAt(SimFault::NoReply, 14, count);
        f.click("TuneStart");
        QCOMPARE(d->result()->outcome, TuneOutcome::LinkFailed);
        QCOMPARE(f.rig.prompter.boxes.size(), 2);
        QCOMPARE(f.rig.prompter.boxes[0].text, Texts::CheckConnection);
        QCOMPARE(f.rig.prompter.boxes[0].title, Texts::ComErrorTitle);
        QCOMPARE(f.rig.prompter.boxes[1].text, last);
        if (count < 100)
            QCOMPARE(f.held(Reg::Kp), 1000);
        // Written back, the drive holds the starting gains; otherwise nobody
        // knows what it holds until the gains are read again.
        QCOMPARE(f.session->driveGainsUnknown(), count >= 100);
        if (count < 100)
            QCOMPARE(f.session->driveGains(), (std::optional<TuneGains>{TuneGains{1000, 200}}));
    }

    // A window of its own, placed below Current Tuning as far as the screen
    // allows, and whole on the screen (not at its corner over the main
    // window's menu bar, where no window manager places it).
    void opensBelowCurrentTuning()
    {
        TuneFixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form));
        GuidedTuneDialog *d = f.openTune();
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        const QRect room = d->screen()->availableGeometry();
        const QRect place = d->frameGeometry();
        QVERIFY2(
            room.contains(place),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height())));
        const int below = f.form->mapToGlobal(QPoint(0, f.form->height())).y() + 6;
        QCOMPARE(place.top(), std::min(below, room.bottom() + 1 - place.height()));
    }
};

QTEST_MAIN(TstGuidedTune)
#include "tst_guidedtune.moc"
