#include "tuning/StepAnalysisWindow.h"

#include "link/Numbers.h"
#include "shell/AppContext.h"
#include "shell/FileDialogs.h"
#include "shell/Prompter.h"
#include "shell/WindowPlacement.h"
#include "tuning/CaptureCsv.h"
#include "tuning/MetricsTable.h"
#include "tuning/StepAnalysisView.h"
#include "tuning/TuningSession.h"

#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace
{
constexpr int IdRole = Qt::UserRole;
constexpr int kGap = 6;
constexpr int kMinBesideWidth = 560; // the narrowest the window is placed at
constexpr int kMinBelowHeight = 320;
constexpr int kMaxWidth = 1100;

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// The window's place in the workspace: beside its anchor when there is room
// (to the right, else below), else where it covers least of the anchor and
// then of the other windows shown. The anchor stays in front, so that its
// controls are never covered.
QRect besideRect(const QMdiSubWindow *anchor, const QMdiSubWindow *frame, const QMdiArea *area)
{
    WindowPlacement::Request request;
    request.area = area->viewport()->rect();
    request.near = anchor->geometry();
    request.keepClear = {anchor->geometry()};
    for (const QMdiSubWindow *other : area->subWindowList())
        if (other != anchor && other != frame && other->isVisible() && !other->isMinimized() &&
            !other->property(WindowPlacement::MakesWay).toBool())
            request.ratherClear << other->geometry();
    request.minimum = frame->minimumSizeHint().expandedTo(QSize(kMinBesideWidth, kMinBelowHeight));
    request.want = QSize(kMaxWidth, request.area.height());
    return WindowPlacement::place(request);
}

// A period in its shortest form (0.02 ms, not 0.0200 ms), read with a point
// whatever the system's decimal separator.
class PeriodBox final : public QDoubleSpinBox
{
public:
    explicit PeriodBox(QWidget *parent) : QDoubleSpinBox(parent) { setLocale(QLocale::c()); }
    QString textFromValue(double value) const override { return Numbers::shortest(value); }
};

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

StepAnalysisWindow::StepAnalysisWindow(AppContext &ctx, TuningSession &session, QWidget *parent)
    : ChildWindow(nullptr, parent), ctx_(ctx), session_(session), ownDialogs_(std::make_unique<QtFileDialogs>()),
      dialogs_(ownDialogs_.get())
{
    setObjectName(QStringLiteral("StepAnalysisWindow"));
    setWindowTitle(tr("Step Analysis"));
    setAttribute(Qt::WA_DeleteOnClose);

    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("StepAnalysisBar"));
    bar->addWidget(new QLabel(tr("Sample period "), bar));
    period_ = new PeriodBox(bar);
    period_->setObjectName(QStringLiteral("SamplePeriod"));
    period_->setRange(0, 1000);
    period_->setDecimals(4);
    period_->setSingleStep(0.001);
    period_->setSuffix(QStringLiteral(" ms"));
    period_->setSpecialValueText(tr("not known"));
    period_->setKeyboardTracking(false);
    period_->setToolTip(tr("The time between the drive's recorded samples. The drive does not report it: "
                           "give it here to see times in ms. It is kept for the next session."));
    bar->addWidget(period_);
    periodNote_ = new QLabel(bar);
    periodNote_->setObjectName(QStringLiteral("SamplePeriodNote"));
    periodNote_->setContentsMargins(kGap, 0, kGap, 0);
    bar->addWidget(periodNote_);
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    exportPng_ = bar->addAction(tr("Export PNG…"), this, &StepAnalysisWindow::exportPng);
    exportPng_->setObjectName(QStringLiteral("ExportPng"));
    exportPng_->setToolTip(tr("The plot as drawn, as a PNG image"));
    exportCsv_ = bar->addAction(tr("Export CSV…"), this, &StepAnalysisWindow::exportCsv);
    exportCsv_->setObjectName(QStringLiteral("ExportCsv"));
    exportCsv_->setToolTip(tr("The samples of the shown captures, one column each, with their settings"));
    exportHistory_ = bar->addAction(tr("Export history…"), this, &StepAnalysisWindow::exportHistory);
    exportHistory_->setObjectName(QStringLiteral("ExportHistoryCsv"));
    exportHistory_->setToolTip(tr("The figures of every capture kept, one row each, as CSV"));

    view_ = new StepAnalysisView(this);
    auto *panel = new QWidget(this);
    buildHistoryPanel(panel);

    shown_ = new ShownMetricsModel(session_, this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("StepMetrics"));
    table_->setModel(shown_);
    table_->setItemDelegate(new DeltaDelegate(session_, table_));
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    connect(table_, &QTableView::clicked, this,
            [this](const QModelIndex &index) { selectCapture(index.data(CaptureHistory::IdRole).toInt()); });

    auto *upper = new QSplitter(Qt::Horizontal, this);
    upper->addWidget(view_);
    upper->addWidget(panel);
    upper->setStretchFactor(0, 1);
    upper->setStretchFactor(1, 0);
    upper->setChildrenCollapsible(false);
    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(upper);
    split->addWidget(table_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kGap, 0, kGap, kGap);
    layout->setSpacing(kGap);
    layout->addWidget(bar);
    layout->addWidget(split, 1);

    CaptureHistory &history = session_.history();
    const auto changed = [this] {
        rebuildList();
        refreshView();
    };
    connect(&history, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&history, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&history, &QAbstractItemModel::modelReset, this, changed);
    connect(&history, &QAbstractItemModel::dataChanged, this, changed);
    connect(&session_, &TuningSession::shownChanged, this, &StepAnalysisWindow::refreshView);
    connect(&session_, &TuningSession::bestChanged, this, &StepAnalysisWindow::rebuildList);
    connect(&session_, &TuningSession::captureAdded, this, [this](int id) {
        refreshPeriod();
        selectCapture(id);
    });
    rebuildList();
    if (list_->count() > 0)
        list_->setCurrentRow(list_->count() - 1);
    refreshPeriod();
    refreshView();
    connect(period_, &QDoubleSpinBox::valueChanged, this, &StepAnalysisWindow::applyPeriod);
}

StepAnalysisWindow::~StepAnalysisWindow() = default;

void StepAnalysisWindow::buildHistoryPanel(QWidget *panel)
{
    auto *title = new QLabel(tr("Captures (tick to show)"), panel);
    list_ = new QListWidget(panel);
    list_->setObjectName(QStringLiteral("StepHistory"));
    list_->setToolTip(tr("The last captures of this session. Ticked ones are drawn; the selected one gets the "
                         "band and the marks."));
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!rebuilding_)
            session_.setShown(item->data(IdRole).toInt(), item->checkState() == Qt::Checked);
    });
    connect(list_, &QListWidget::currentItemChanged, this, [this] {
        if (!rebuilding_)
            refreshView();
    });

    baseline_ = new QPushButton(tr("Set as baseline"), panel);
    baseline_->setObjectName(QStringLiteral("SetBaseline"));
    baseline_->setToolTip(tr("The table gives every capture's change against the baseline."));
    connect(baseline_, &QPushButton::clicked, this, &StepAnalysisWindow::toggleBaseline);
    remove_ = new QPushButton(tr("Remove"), panel);
    remove_->setObjectName(QStringLiteral("RemoveCapture"));
    connect(remove_, &QPushButton::clicked, this, &StepAnalysisWindow::removeCurrent);

    keep_ = new QSpinBox(panel);
    keep_->setObjectName(QStringLiteral("HistorySize"));
    keep_->setRange(CaptureHistory::MinCapacity, CaptureHistory::MaxCapacity);
    keep_->setValue(session_.capacity());
    keep_->setKeyboardTracking(false);
    keep_->setToolTip(tr("Beyond this, each capture drops the oldest one that is not the baseline."));
    connect(keep_, &QSpinBox::valueChanged, this, [this](int n) { session_.setCapacity(n); });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(baseline_);
    buttons->addWidget(remove_);
    auto *keep = new QHBoxLayout;
    keep->addWidget(new QLabel(tr("Keep the last"), panel));
    keep->addWidget(keep_);
    keep->addStretch(1);

    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    layout->addLayout(keep);
}

StepAnalysisWindow *StepAnalysisWindow::showBeside(QWidget *anchor, AppContext &ctx)
{
    return showBeside(anchor, ctx, TuningSession::of(ctx));
}

StepAnalysisWindow *StepAnalysisWindow::showBeside(QWidget *anchor, AppContext &ctx, TuningSession &session)
{
    if (StepAnalysisWindow *open = session.analysisWindow())
        return open;
    auto *window = new StepAnalysisWindow(ctx, session);
    session.setAnalysisWindow(window);
    auto *anchorFrame = anchor ? qobject_cast<QMdiSubWindow *>(anchor->parentWidget()) : nullptr;
    QMdiArea *area = anchorFrame ? anchorFrame->mdiArea() : nullptr;
    if (!area) {
        window->resize(900, 640);
        window->show();
        return window;
    }
    QMdiSubWindow *frame = area->addSubWindow(window);
    frame->setAttribute(Qt::WA_DeleteOnClose);
    // The window deletes itself when it closes; its frame goes with it.
    connect(window, &QObject::destroyed, frame, &QObject::deleteLater);
    frame->setGeometry(besideRect(anchorFrame, frame, area));
    frame->show();
    area->setActiveSubWindow(anchorFrame);
    return window;
}

void StepAnalysisWindow::setFileDialogs(FileDialogs *dialogs)
{
    dialogs_ = dialogs ? dialogs : ownDialogs_.get();
}

int StepAnalysisWindow::currentId() const
{
    const QListWidgetItem *item = list_->currentItem();
    return item ? item->data(IdRole).toInt() : 0;
}

void StepAnalysisWindow::selectCapture(int id)
{
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->data(IdRole).toInt() == id)
            list_->setCurrentRow(row);
}

void StepAnalysisWindow::rebuildList()
{
    const int current = currentId();
    const CaptureHistory &history = session_.history();
    rebuilding_ = true;
    list_->clear();
    for (const Capture &c : history.captures()) {
        QString text =
            tr("#%1  %2  Kp %3  Ki %4")
                .arg(c.id)
                .arg(c.time.toString(QStringLiteral("HH:mm:ss")), Numbers::shortest(c.kp), Numbers::shortest(c.ki));
        const bool isBaseline = c.id == history.baseline();
        if (isBaseline)
            text += tr("  (baseline)");
        if (c.id == session_.bestId())
            text += tr("  (best of tuning)");
        auto *item = new QListWidgetItem(swatch(c.colour), text, list_);
        item->setData(IdRole, c.id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(session_.isShown(c.id) ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(tr("I-test %1 A, taken %2%3")
                             .arg(Numbers::shortest(c.iTest), c.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  c.metrics.problem.isEmpty() ? QString() : QStringLiteral("\n") + c.metrics.problem));
        if (isBaseline) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
    rebuilding_ = false;
    if (current != 0)
        selectCapture(current);
    if (!list_->currentItem() && list_->count() > 0)
        list_->setCurrentRow(list_->count() - 1);
}

void StepAnalysisWindow::refreshView()
{
    const QList<Capture> shown = session_.shownCaptures();
    int focus = currentId();
    if (!session_.isShown(focus))
        focus = shown.isEmpty() ? 0 : shown.last().id;
    view_->setCaptures(shown, focus, session_.history().baseline());
    // The header sizes its columns to the rows it saw first; a wider figure
    // (Kp 65535 under Kp 600) would be cut short without this.
    table_->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);

    const int current = currentId();
    const bool isBaseline = current != 0 && current == session_.history().baseline();
    baseline_->setText(isBaseline ? tr("Clear baseline") : tr("Set as baseline"));
    baseline_->setEnabled(current != 0);
    remove_->setEnabled(current != 0);
    exportPng_->setEnabled(!shown.isEmpty());
    exportCsv_->setEnabled(!shown.isEmpty());
    exportHistory_->setEnabled(!session_.history().captures().isEmpty());
}

void StepAnalysisWindow::refreshPeriod()
{
    const StepRecording drive = ctx_.tuning.recording ? ctx_.tuning.recording() : StepRecording{};
    const QSignalBlocker block(period_);
    // The drive's own period is a fact to read, not a setting to change.
    const bool stated = drive.samplePeriodMs.has_value();
    period_->setReadOnly(stated);
    period_->setButtonSymbols(stated ? QAbstractSpinBox::NoButtons : QAbstractSpinBox::UpDownArrows);
    if (stated) {
        period_->setValue(*drive.samplePeriodMs);
        periodNote_->setText(drive.source.isEmpty() ? tr("as the drive states it")
                                                    : tr("as %1 states it").arg(drive.source));
        return;
    }
    const std::optional<double> setting = session_.periodSetting();
    period_->setValue(setting.value_or(0));
    periodNote_->setText(setting ? QString() : tr("times are in samples until it is given"));
}

void StepAnalysisWindow::applyPeriod()
{
    if (period_->isReadOnly())
        return;
    const double ms = period_->value();
    session_.setPeriodSetting(ms > 0 ? std::optional(ms) : std::nullopt);
    refreshPeriod();
}

void StepAnalysisWindow::toggleBaseline()
{
    const int id = currentId();
    CaptureHistory &history = session_.history();
    history.setBaseline(history.baseline() == id ? 0 : id);
}

void StepAnalysisWindow::removeCurrent()
{
    session_.history().remove(currentId());
}

void StepAnalysisWindow::exportPng()
{
    saveAs(tr("PNG image (*.png)"), QStringLiteral("png"), pngOf(view_->image()));
}

void StepAnalysisWindow::exportCsv()
{
    saveAs(tr("CSV file (*.csv)"), QStringLiteral("csv"), CaptureCsv::captures(session_.shownCaptures()));
}

void StepAnalysisWindow::exportHistory()
{
    saveAs(tr("CSV file (*.csv)"), QStringLiteral("csv"), CaptureCsv::history(session_.history()));
}

void StepAnalysisWindow::saveAs(const QString &filter, const QString &suffix, const QByteArray &bytes)
{
    const QString path = FileDialogs::withSuffix(dialogs_->saveFileName(this, {filter}), suffix);
    if (path.isEmpty())
        return;
    QString error;
    if (!CaptureCsv::save(path, bytes, &error))
        ctx_.prompter.show(error + tr("\nAny earlier file of that name is unchanged."), tr("Export"), MsgButtons::Ok,
                           MsgIcon::Exclamation);
}
