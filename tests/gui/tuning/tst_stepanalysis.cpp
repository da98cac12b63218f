#include "CurrentTuningFixture.h"

#include "shell/FileDialogs.h"
#include "sim/StepModel.h"
#include "tuning/CaptureCsv.h"
#include "tuning/CaptureHistory.h"
#include "tuning/MetricsTable.h"
#include "tuning/StepAnalysisView.h"
#include "tuning/StepAnalysisWindow.h"
#include "tuning/StepMetrics.h"
#include "tuning/TuningSession.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>

namespace
{
struct ScriptedDialogs final : FileDialogs {
    QStringList saveAnswers; // "" = cancel
    QString openFileName(QWidget *, const QStringList &) override { return {}; }
    QString saveFileName(QWidget *, const QStringList &) override
    {
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
};

// Current Tuning on the simulated drive with a session of its own, whose
// settings live in a temporary folder.
struct AnalysisFixture : CurrentTuningFixture {
    QTemporaryDir dir;
    QString settingsFile = dir.filePath(QStringLiteral("calibrix.ini"));
    TuningSession *session = nullptr;

    explicit AnalysisFixture(bool driveStatesPeriod = true)
    {
        auto made = std::make_shared<TuningSession>(std::make_unique<QSettings>(settingsFile, QSettings::IniFormat));
        session = made.get();
        rig.ctx.tuning.session = made;
        if (driveStatesPeriod)
            rig.ctx.tuning.recording = [] {
                return StepRecording{StepModel::SamplePeriodMs, StepModel::PreTrigger,
                                     QStringLiteral("the simulated drive")};
            };
    }

    QWidget *window() const { return StepAnalysisWindow::openFor(*session); }
    template <typename T> T *child(const char *name) const
    {
        return window() ? window()->findChild<T *>(QLatin1String(name)) : nullptr;
    }
    StepAnalysisView *view() const { return child<StepAnalysisView>("StepAnalysis"); }
    QListWidget *history() const { return child<QListWidget>("StepHistory"); }
    QTableView *table() const { return child<QTableView>("StepMetrics"); }

    // One Start with these settings, typed into the boxes.
    void startWith(int kp, int ki, const QString &iTest = QStringLiteral("2"))
    {
        fill(QString::number(kp), QString::number(ki), iTest);
        start();
    }

    // The column of the metrics table headed `header`; -1 when none is.
    int column(const QString &header) const
    {
        const QAbstractItemModel *m = table()->model();
        for (int c = 0; c < m->columnCount(); ++c)
            if (m->headerData(c, Qt::Horizontal).toString() == header)
                return c;
        return -1;
    }
    QString cell(int row, const QString &header) const
    {
        return table()->model()->index(row, column(header)).data().toString();
    }
    // What the table draws under a figure: the change against the baseline.
    QString deltaUnder(int row, const QString &header) const
    {
        const auto *delegate = qobject_cast<DeltaDelegate *>(table()->itemDelegate());
        return delegate->deltaText(table()->model()->index(row, column(header)));
    }

    void clickItem(int row)
    {
        QListWidget *list = history();
        const QRect r = list->visualItemRect(list->item(row));
        // Right of the tick box, on the text.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 10, r.center().y()));
    }
    void clickButton(const char *name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
    void trigger(const char *action)
    {
        QAction *a = child<QAction>(action);
        QWidget *button = child<QToolBar>("StepAnalysisBar")->widgetForAction(a);
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

const QString kOvershoot = QStringLiteral("Overshoot\n(%)");
const QString kKp = QStringLiteral("Kp");

int countNear(const QImage &img, const QColor &c)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            n += std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) < 12;
        }
    return n;
}
} // namespace

// The step captures of a session, their overlay, their figures against a
// baseline, and what goes to files.
class TstStepAnalysis : public QObject
{
    Q_OBJECT
private slots:
    // Two Starts with different Kp: two curves in two colours, two rows, and
    // the larger Kp overshoots more. The history outlives Current Tuning.
    void twoStartsTwoCurves()
    {
        AnalysisFixture h;
        h.openClean();
        QVERIFY(h.view());
        QCOMPARE(h.history()->count(), 0);

        h.startWith(600, 200);
        h.startWith(1500, 200);
        QCOMPARE(h.history()->count(), 2);
        QCOMPARE(h.table()->model()->rowCount(), 2);
        QCOMPARE(h.cell(0, kKp), QStringLiteral("600"));
        QCOMPARE(h.cell(1, kKp), QStringLiteral("1500"));
        // No figure cut short: Kp 1500 came after the columns were sized for 600.
        for (int c = 0; c < h.table()->model()->columnCount(); ++c)
            QVERIFY2(h.table()->columnWidth(c) >= static_cast<QAbstractItemView *>(h.table())->sizeHintForColumn(c),
                     qPrintable(QString::number(c)));
        const double low = h.cell(0, kOvershoot).toDouble();
        const double high = h.cell(1, kOvershoot).toDouble();
        QVERIFY2(high > low + 1, qPrintable(QStringLiteral("%1 %2").arg(low).arg(high)));

        const QList<Capture> drawn = h.view()->captures();
        QCOMPARE(drawn.size(), 2);
        const QVector<float> &plotted = h.plot()->samples();
        QCOMPARE(drawn.at(1).samples, QVector<double>(plotted.cbegin(), plotted.cend()));
        QCOMPARE(drawn.at(0).kp, 600.0);
        QVERIFY(drawn.at(0).colour != drawn.at(1).colour);
        h.view()->resize(640, 400);
        const QImage image = h.view()->image();
        QVERIFY(countNear(image, drawn.at(0).colour) > 100);
        QVERIFY(countNear(image, drawn.at(1).colour) > 100);

        // The drive stated its period: durations are in ms, the axis too.
        QCOMPARE(h.view()->axisPeriodMs(), std::optional(0.02));
        QVERIFY(h.column(QStringLiteral("Rise 10-90 %\n(ms)")) >= 0);
        QCOMPARE(h.column(QStringLiteral("Rise 10-90 %\n(samples)")), -1);

        // Unticked, a capture leaves the plot and the table but stays held.
        h.history()->item(0)->setCheckState(Qt::Unchecked);
        QCOMPARE(h.view()->captures().size(), 1);
        QCOMPARE(h.table()->model()->rowCount(), 1);
        QCOMPARE(h.cell(0, kKp), QStringLiteral("1500"));
        QCOMPARE(h.history()->count(), 2);

        h.form->close();
        QVERIFY(h.gone());
        QVERIFY(h.window());
        h.openClean();
        h.startWith(900, 200);
        QCOMPARE(h.history()->count(), 3);
        QCOMPARE(h.session->history().captures().last().kp, 900.0);
    }

    // The drive's own tuning, then Start: an ordinary capture with the gains
    // the drive picked.
    void autoThenStart()
    {
        AnalysisFixture h;
        h.openClean();
        QTest::mouseClick(h.button("Command2"), Qt::LeftButton);
        QVERIFY(h.gone());
        h.openClean();
        h.start();
        int kp = 0;
        int ki = 0;
        StepModel::autoTune(kp, ki);
        QCOMPARE(h.history()->count(), 1);
        QCOMPARE(h.cell(0, kKp), QString::number(kp));
        QCOMPARE(h.cell(0, QStringLiteral("Ki")), QString::number(ki));
    }

    // Eight captures are kept; the baseline stays while newer ones push the
    // oldest out, and every row shows its change against it.
    void capAndBaseline()
    {
        AnalysisFixture h;
        h.openClean();
        h.startWith(600, 200);
        h.clickItem(0);
        h.clickButton("SetBaseline");
        QCOMPARE(h.session->history().baseline(), 1);
        QCOMPARE(h.child<QPushButton>("SetBaseline")->text(), QStringLiteral("Clear baseline"));
        QCOMPARE(h.deltaUnder(0, kOvershoot), QStringLiteral("baseline"));

        for (int kp = 700; kp <= 1500; kp += 100)
            h.startWith(kp, 200);
        QCOMPARE(h.history()->count(), 8);
        QStringList kps;
        for (int row = 0; row < 8; ++row)
            kps << h.cell(row, kKp);
        QCOMPARE(kps, QStringList({"600", "900", "1000", "1100", "1200", "1300", "1400", "1500"}));
        QVERIFY(h.history()->item(0)->text().endsWith(QStringLiteral("(baseline)")));

        // The change is the difference of the figures as the table shows them.
        const auto change = [&](int row, int base) {
            const double d = h.cell(row, kOvershoot).toDouble() - h.cell(base, kOvershoot).toDouble();
            return (d > 0 ? QStringLiteral("+") : QString()) + QString::number(d, 'f', 1);
        };
        QCOMPARE(h.deltaUnder(7, kOvershoot), change(7, 0));
        QVERIFY(h.deltaUnder(7, kOvershoot).startsWith(QLatin1Char('+')));

        // Another baseline: the changes follow it.
        h.clickItem(7);
        h.clickButton("SetBaseline");
        QCOMPARE(h.session->history().baseline(), h.session->history().captures().at(7).id);
        QCOMPARE(h.deltaUnder(7, kOvershoot), QStringLiteral("baseline"));
        QCOMPARE(h.deltaUnder(0, kOvershoot), change(0, 7));
        QVERIFY(h.deltaUnder(0, kOvershoot).startsWith(QLatin1Char('-')));

        // Cleared: no changes at all.
        h.clickButton("SetBaseline");
        QCOMPARE(h.session->history().baseline(), 0);
        QCOMPARE(h.deltaUnder(0, kOvershoot), QString());

        // Keeping one more: the next Start drops nothing, and the number is
        // kept for the next session.
        auto *keep = h.child<QSpinBox>("HistorySize");
        keep->selectAll();
        QTest::keyClicks(keep, QStringLiteral("9"));
        QTest::keyClick(keep, Qt::Key_Return);
        h.startWith(1600, 200);
        QCOMPARE(h.history()->count(), 9);
        QCOMPARE(h.cell(0, kKp), QStringLiteral("600"));
        QCOMPARE(QSettings(h.settingsFile, QSettings::IniFormat).value(QStringLiteral("tuning/historySize")).toInt(),
                 9);
    }

    // The plot as a PNG of its size, the shown captures as a CSV that reads
    // back exactly, the history as one CSV; a file that cannot be written is
    // said so and nothing is left half-written.
    void exports()
    {
        AnalysisFixture h;
        h.openClean();
        h.startWith(600, 200);
        h.startWith(1500, 300, QStringLiteral("1.5"));
        ScriptedDialogs dialogs;
        auto *window = static_cast<StepAnalysisWindow *>(h.window());
        window->setFileDialogs(&dialogs);
        QCoreApplication::processEvents(); // the window lays itself out
        const QSize viewSize = h.view()->size();
        QVERIFY(viewSize.width() > 300 && viewSize.height() > 200);
        QTemporaryDir out;

        dialogs.saveAnswers = {out.filePath(QStringLiteral("plot"))};
        h.trigger("ExportPng");
        QImage png(out.filePath(QStringLiteral("plot.png")));
        QVERIFY(!png.isNull());
        // The plot as drawn, with the metrics table below it.
        QCOMPARE(png.size(), window->exportImage().size());
        QVERIFY(png.width() >= viewSize.width() * h.view()->devicePixelRatioF());
        QVERIFY(png.height() > viewSize.height() * h.view()->devicePixelRatioF());

        dialogs.saveAnswers = {out.filePath(QStringLiteral("curves.csv"))};
        h.trigger("ExportCsv");
        QFile csv(out.filePath(QStringLiteral("curves.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray text = csv.readAll();
        QVERIFY(text.contains("# capture,1,kp,600,ki,200,itest,2,"));
        QVERIFY(text.contains("# capture,2,kp,1500,ki,300,itest,1.5,"));
        QVERIFY(text.contains("\nsample,time_ms,reference,current_1,current_2\n"));
        const CaptureCsv::ParseResult back = CaptureCsv::parseCaptures(text);
        QVERIFY2(back.ok(), qPrintable(back.error));
        QCOMPARE(back.captures.size(), 2);
        const QList<Capture> &held = h.session->history().captures();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(back.captures.at(i).samples, held.at(i).samples);
            QCOMPARE(back.captures.at(i).kp, held.at(i).kp);
            QCOMPARE(back.captures.at(i).ki, held.at(i).ki);
            QCOMPARE(back.captures.at(i).iTest, held.at(i).iTest);
            QCOMPARE(back.captures.at(i).periodMs, std::optional(0.02));
            QCOMPARE(back.captures.at(i).preTrigger, std::optional(10));
        }

        // Typed without a suffix, as the PNG above: the export adds ".csv".
        dialogs.saveAnswers = {out.filePath(QStringLiteral("history"))};
        h.trigger("ExportHistoryCsv");
        QFile history(out.filePath(QStringLiteral("history.csv")));
        QVERIFY(history.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = history.readAll().split('\n');
        QVERIFY(lines.at(0).startsWith("capture,baseline,time,kp,ki,itest,period_ms,onset,"));
        QVERIFY(lines.at(1).startsWith("1,0,"));
        QVERIFY(lines.at(2).startsWith("2,0,"));
        QVERIFY(h.rig.prompter.boxes.isEmpty());

        // Cancelled: nothing written, nothing said.
        dialogs.saveAnswers = {QString()};
        h.trigger("ExportCsv");
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 3);
        QVERIFY(h.rig.prompter.boxes.isEmpty());

        // Into a folder that is not there.
        const QString bad = out.filePath(QStringLiteral("gone/curves.csv"));
        dialogs.saveAnswers = {bad};
        h.trigger("ExportCsv");
        QCOMPARE(h.rig.prompter.boxes.size(), 1);
        const ScriptedPrompter::Box box = h.rig.prompter.boxes.first();
        QCOMPARE(box.title, QStringLiteral("Export"));
        QVERIFY2(box.text.startsWith(QStringLiteral("Could not write ") + bad + QStringLiteral(": ")),
                 qPrintable(box.text));
        QVERIFY2(box.text.endsWith(QStringLiteral("\nAny earlier file of that name is unchanged.")),
                 qPrintable(box.text));
        QCOMPARE(box.icon, MsgIcon::Exclamation);
        QVERIFY(!QFile::exists(bad));
    }

    // The labels of the marks and of the reference line never lie over one
    // another, however the plot is zoomed: a mark zoomed out of sight takes
    // its label with it, and labels that come close stack up.
    void markLabelsNeverOverlap_data()
    {
        QTest::addColumn<QList<QRectF>>("zooms"); // dragged, as fractions of the plot area
        QTest::addColumn<int>("atLeast");         // labels shown
        QTest::newRow("whole capture") << QList<QRectF>{} << 4;
        QTest::newRow("zoomed on the step") << QList<QRectF>{QRectF(0.03, 0.02, 0.3, 0.96)} << 3;
        QTest::newRow("zoomed tight on the step")
            << QList<QRectF>{QRectF(0.03, 0.02, 0.3, 0.96), QRectF(0.1, 0.02, 0.5, 0.5)} << 1;
        QTest::newRow("zoomed on the tail") << QList<QRectF>{QRectF(0.6, 0.02, 0.35, 0.96)} << 1;
        QTest::newRow("zoomed on the tail, near the reference") << QList<QRectF>{QRectF(0.5, 0.02, 0.45, 0.3)} << 0;
    }
    void markLabelsNeverOverlap()
    {
        QFETCH(QList<QRectF>, zooms);
        QFETCH(int, atLeast);
        AnalysisFixture h;
        h.openClean();
        h.startWith(1500, 300);
        StepAnalysisView *view = h.view();
        view->resize(640, 400);
        for (const QRectF &zoom : zooms) {
            const QRectF area = view->plotArea();
            const auto at = [&](double fx, double fy) {
                return QPointF(area.left() + fx * area.width(), area.top() + fy * area.height()).toPoint();
            };
            const QPoint from = at(zoom.left(), zoom.top());
            const QPoint to = at(zoom.right(), zoom.bottom());
            QTest::mousePress(view, Qt::LeftButton, {}, from);
            QTest::mouseMove(view, to);
            QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        }
        QCOMPARE(view->zoomDepth(), int(zooms.size()));
        const QList<QRectF> labels = view->placement().labels;
        QVERIFY2(labels.size() >= atLeast, qPrintable(QString::number(labels.size())));
        const QRectF area = view->plotArea();
        for (int i = 0; i < labels.size(); ++i) {
            QVERIFY(area.adjusted(-0.5, -0.5, 0.5, 0.5).contains(labels[i]));
            for (int j = 0; j < i; ++j) {
                const QRectF common = labels[i].intersected(labels[j]);
                QVERIFY2(common.width() * common.height() < 1,
                         qPrintable(QStringLiteral("labels %1 and %2").arg(j).arg(i)));
            }
        }
    }

    // The legend never covers the curves: in a corner of the plot where it
    // crosses none, else below the plot (in one row of capture numbers when
    // the view is low), whatever the view's size.
    void legendKeepsOffTheCurves_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("usual") << QSize(640, 400);
        QTest::newRow("large") << QSize(1100, 700);
        QTest::newRow("small") << QSize(360, 220);
        QTest::newRow("smallest") << QSize(320, 200);
        QTest::newRow("wide and low") << QSize(900, 240);
        QTest::newRow("narrow and tall") << QSize(330, 600);
    }
    void legendKeepsOffTheCurves()
    {
        QFETCH(QSize, size);
        AnalysisFixture h;
        h.openClean();
        h.startWith(600, 200);
        h.startWith(1500, 300);
        h.startWith(1000, 250, QStringLiteral("1.5"));
        StepAnalysisView *view = h.view();
        view->resize(size);
        const StepAnalysisView::Placement placed = view->placement();
        const QRectF legend = placed.legend;
        const QRectF area = view->plotArea();
        QVERIFY(!legend.isEmpty());
        QVERIFY2(QRectF(view->rect()).contains(legend), "the legend is cut off");
        if (placed.legendBelow) {
            QVERIFY(legend.top() > area.bottom());
            return;
        }
        QVERIFY(area.contains(legend));
        // The curves as drawn: every segment stays outside the legend.
        const StepAnalysisView::Range r = view->range();
        const double scale = view->axisPeriodMs().value_or(1);
        for (const Capture &c : view->captures()) {
            QPolygonF line;
            for (int i = 0; i < c.samples.size(); ++i)
                line << QPointF(area.left() + (i * scale - r.x0) / (r.x1 - r.x0) * area.width(),
                                area.bottom() - (c.samples[i] - r.y0) / (r.y1 - r.y0) * area.height());
            for (int i = 1; i < line.size(); ++i) {
                const QLineF segment(line[i - 1], line[i]);
                QVERIFY2(!legend.contains(segment.p1()),
                         qPrintable(QStringLiteral("capture %1 sample %2").arg(c.id).arg(i - 1)));
                for (const QLineF &edge :
                     {QLineF(legend.topLeft(), legend.topRight()), QLineF(legend.topRight(), legend.bottomRight()),
                      QLineF(legend.bottomRight(), legend.bottomLeft()), QLineF(legend.bottomLeft(), legend.topLeft())})
                    QVERIFY2(segment.intersects(edge, nullptr) != QLineF::BoundedIntersection,
                             qPrintable(QStringLiteral("capture %1 segment %2").arg(c.id).arg(i)));
            }
        }
    }

    // The readout under the mouse gives the time and current of the pixel:
    // the view spans the whole capture and the curve with a margin of 8 %.
    void cursorReadout_data()
    {
        QTest::addColumn<double>("periodMs"); // 0: not known
        QTest::newRow("period known") << 0.02;
        QTest::newRow("period not known") << 0.0;
    }
    void cursorReadout()
    {
        QFETCH(double, periodMs);
        AnalysisFixture h(false);
        CaptureData data;
        data.samples = QVector<double>(200, 2.0);
        for (int i = 0; i < 10; ++i)
            data.samples[i] = 0;
        data.kp = 1000;
        data.ki = 200;
        data.iTest = 2;
        if (periodMs > 0)
            h.session->setPeriodSetting(periodMs);
        h.session->addCapture(data, {});
        StepAnalysisWindow::showBeside(nullptr, h.rig.ctx);
        QCoreApplication::processEvents(); // the window lays itself out
        StepAnalysisView *view = h.view();
        QVERIFY(view->width() > 300 && view->height() > 200);
        QVERIFY(view->readout().isEmpty());

        // Samples 0..199 across; 0..2 A and 8 % of that above and below.
        const double x1 = periodMs > 0 ? 199 * periodMs : 199.0;
        const double y0 = -0.16;
        const double y1 = 2.16;
        const QRectF area = view->plotArea();
        const QPoint at(int(area.left() + area.width() * 0.3), int(area.top() + area.height() * 0.25));
        // The move as the view gets it: QTest's pointer goes through screen
        // coordinates, which at 2x land a pixel or so away from the point.
        const auto moveTo = [view](QPointF point) {
            QMouseEvent move(QEvent::MouseMove, point, view->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(view, &move);
        };
        moveTo(at + QPoint(7, 7));
        moveTo(at);
        const double x = x1 * (at.x() - area.left()) / area.width();
        const double amps = y1 - (y1 - y0) * (at.y() - area.top()) / area.height();

        const QString text = view->readout();
        const QRegularExpression form(periodMs > 0 ? QStringLiteral("^t (\\S+) ms  \\(sample (\\d+)\\)\nI (\\S+) A$")
                                                   : QStringLiteral("^sample (\\S+)\nI (\\S+) A$"));
        const QRegularExpressionMatch m = form.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const double shownX = m.captured(1).toDouble();
        const double shownAmps = m.captured(periodMs > 0 ? 3 : 2).toDouble();
        // Within a pixel: the readout resolves what the mouse can point at.
        QVERIFY2(std::fabs(shownX - x) <= x1 / area.width(), qPrintable(text));
        QVERIFY2(std::fabs(shownAmps - amps) <= (y1 - y0) / area.height(), qPrintable(text));
        if (periodMs > 0)
            QCOMPARE(m.captured(2).toInt(), int(std::lround(x / periodMs)));

        // Off the plot area: no readout.
        moveTo(QPointF(2, 2));
        QVERIFY(view->readout().isEmpty());
    }

    // The view keeps what does not follow the mouse between redraws: after
    // each change it draws what a view that never drew before draws.
    void keptDrawingFollowsEveryChange()
    {
        QList<Capture> captures;
        for (int i = 0; i < 3; ++i) {
            Capture c;
            c.id = i + 1;
            c.kp = 400 + 300 * i;
            c.ki = 200;
            c.iTest = 2;
            c.periodMs = StepModel::SamplePeriodMs;
            c.preTrigger = StepModel::PreTrigger;
            for (const double v : StepModel::response(int(c.kp), int(c.ki), c.iTest))
                c.samples << v;
            c.colour = CaptureHistory::palette().at(i);
            c.metrics = StepMetrics::compute(std::span<const double>(c.samples.constData(), size_t(c.samples.size())),
                                             StepOptions{c.iTest, c.periodMs, c.preTrigger, std::nullopt});
            captures << c;
        }
        QList<Capture> changed = captures;
        for (double &v : changed[1].samples)
            v *= 1.1;
        QFont larger;
        larger.setPointSizeF(larger.pointSizeF() + 3);

        using Step = std::function<void(StepAnalysisView &)>;
        const QList<std::pair<const char *, Step>> steps{
            {"first captures", [&](StepAnalysisView &v) { v.setCaptures(captures, 3, 1); }},
            {"the same again", [&](StepAnalysisView &v) { v.setCaptures(captures, 3, 1); }},
            {"a capture changed", [&](StepAnalysisView &v) { v.setCaptures(changed, 3, 1); }},
            {"another focus", [&](StepAnalysisView &v) { v.setCaptures(changed, 1, 1); }},
            {"another baseline", [&](StepAnalysisView &v) { v.setCaptures(changed, 1, 2); }},
            {"zoomed",
             [](StepAnalysisView &v) {
                 const QRectF a = v.plotArea();
                 QTest::mousePress(&v, Qt::LeftButton, {}, a.topLeft().toPoint() + QPoint(40, 30));
                 QTest::mouseRelease(&v, Qt::LeftButton, {}, a.center().toPoint());
             }},
            {"resized", [](StepAnalysisView &v) { v.resize(500, 330); }},
            {"another font", [&](StepAnalysisView &v) { v.setFont(larger); }},
            {"zoom undone", [](StepAnalysisView &v) { QTest::mouseClick(&v, Qt::RightButton, {}, QPoint(100, 100)); }},
            {"none shown", [](StepAnalysisView &v) { v.setCaptures({}, 0, 0); }},
        };
        StepAnalysisView kept;
        kept.resize(640, 400);
        for (int n = 0; n < steps.size(); ++n) {
            steps[n].second(kept);
            const QImage drawn = kept.image();
            StepAnalysisView fresh;
            fresh.resize(640, 400);
            for (int k = 0; k <= n; ++k)
                steps[k].second(fresh);
            QVERIFY2(drawn == fresh.image(), steps[n].first);
        }
        QCOMPARE(kept.zoomDepth(), 0);
    }

    // A drive that does not state its period: times in samples until the
    // engineer gives one; it is kept in the settings and applies to the
    // captures already taken.
    void periodGivenByTheEngineer()
    {
        AnalysisFixture h(false);
        h.openClean();
        h.startWith(600, 200);
        auto *period = h.child<QDoubleSpinBox>("SamplePeriod");
        QCOMPARE(period->text(), QStringLiteral("not known"));
        QCOMPARE(h.child<QLabel>("SamplePeriodNote")->text(), QStringLiteral("times are in samples until it is given"));
        QCOMPARE(h.view()->axisPeriodMs(), std::nullopt);
        QVERIFY(h.column(QStringLiteral("Rise 10-90 %\n(samples)")) >= 0);
        const double riseSamples = h.cell(0, QStringLiteral("Rise 10-90 %\n(samples)")).toDouble();

        period->selectAll();
        QTest::keyClicks(period, QStringLiteral("0.05"));
        QTest::keyClick(period, Qt::Key_Return);
        QCOMPARE(h.view()->axisPeriodMs(), std::optional(0.05));
        QCOMPARE(
            QSettings(h.settingsFile, QSettings::IniFormat).value(QStringLiteral("tuning/samplePeriodMs")).toDouble(),
            0.05);
        const double riseMs = h.cell(0, QStringLiteral("Rise 10-90 %\n(ms)")).toDouble();
        QVERIFY2(std::fabs(riseMs - riseSamples * 0.05) < 0.01, qPrintable(QString::number(riseMs)));
        QCOMPARE(h.child<QLabel>("SamplePeriodNote")->text(), QString());

        // A drive that states its own: shown, not editable, used as given.
        h.rig.ctx.tuning.recording = [] { return StepRecording{0.02, 10, QStringLiteral("the simulated drive")}; };
        h.startWith(900, 200);
        QVERIFY(period->isReadOnly());
        QCOMPARE(period->text(), QStringLiteral("0.02 ms"));
        QCOMPARE(h.child<QLabel>("SamplePeriodNote")->text(), QStringLiteral("as the simulated drive states it"));
        QCOMPARE(h.session->history().captures().last().periodMs, std::optional(0.02));
        QCOMPARE(h.session->history().captures().first().periodMs, std::optional(0.05));
    }
};

QTEST_MAIN(TstStepAnalysis)
#include "tst_stepanalysis.moc"
