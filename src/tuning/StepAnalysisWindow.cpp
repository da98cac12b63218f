/*
 * Shows a tuning session's step captures as a plot, a list with ticks and a table of figures, with
 * controls for the baseline, notes, sample period, history size, drive gains and exports. The
 * session holds the data: the controls write to it, and its signals lead back to rebuildList() and
 * refreshView(), which draw from it again. The list's current row is the one selection, from which
 * the plot's focus, the note box and the buttons take their capture. While the list is being
 * refilled, rebuilding_ keeps its signals from being taken for the engineer's clicks. Gains reach
 * the drive only through the Current Tuning window set as the writer.
 */
#include "tuning/StepAnalysisWindow.h"

#include "link/Numbers.h"
#include "shell/AppContext.h"
#include "shell/FileDialogs.h"
#include "shell/FormTable.h"
#include "shell/Prompter.h"
#include "shell/WindowPlacement.h"
#include "tuning/CaptureCsv.h"
#include "tuning/CurrentTuningWindow.h"
#include "tuning/MetricsTable.h"
#include "tuning/StepAnalysisView.h"
#include "tuning/TuningSession.h"
#include "tuning/TuningTexts.h"

#include <QBuffer>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace
{
// Where a list item keeps its capture's id. The metrics table's rows carry theirs under
// CaptureHistory::IdRole instead, so the two must not be mixed up.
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
    // The new frame is already in the workspace's list when this runs, so it has to be left out
    // here along with the anchor. Hidden and minimised windows, and those marked MakesWay, do not
    // count as obstacles.
    for (const QMdiSubWindow *other : area->subWindowList())
        if (other != anchor && other != frame && other->isVisible() && !other->isMinimized() &&
            !other->property(WindowPlacement::MakesWay).toBool())
            request.ratherClear << other->geometry();
    // The larger of the two in each direction: a frame whose own minimum is 400 x 500 is asked for
    // at 560 x 500 at least.
    request.minimum = frame->minimumSizeHint().expandedTo(QSize(kMinBesideWidth, kMinBelowHeight));
    request.want = QSize(kMaxWidth, request.area.height());
    return WindowPlacement::place(request);
}

// A period in its shortest form (0.02 ms, not 0.0200 ms), read with a point
// whatever the system's decimal separator.
class PeriodBox final : public QDoubleSpinBox
{
public:
    // The base class still parses what is typed, by the box's locale. The C locale makes it accept
    // the same point that textFromValue() writes.
    explicit PeriodBox(QWidget *parent) : QDoubleSpinBox(parent) { setLocale(QLocale::c()); }
    QString textFromValue(double value) const override { return Numbers::shortest(value); }
};

// The window's controls. The plot, the toolbar's actions and the splitters
// are made in code: they are not placed, they share the room.
constexpr Form::Control kForm[] = {
    {"StepAnalysisBar", Form::make<QToolBar>, ""},
    {"SamplePeriodCaption", Form::make<QLabel>, "Sample period ", 0, 0, 0, 0, "StepAnalysisBar"},
    {"SamplePeriod", Form::make<PeriodBox>, "", 0, 0, 0, 0, "StepAnalysisBar"},
    {"SamplePeriodNote", Form::make<QLabel>, "", 0, 0, 0, 0, "StepAnalysisBar"},
    {"StepHistoryPanel", Form::make<QWidget>, ""},
    {"StepHistoryCaption", Form::make<QLabel>, "Captures (tick to show)", 0, 0, 0, 0, "StepHistoryPanel"},
    {"StepHistory", Form::make<QListWidget>, "", 0, 0, 0, 0, "StepHistoryPanel"},
    {"SetBaseline", Form::make<QPushButton>, "Set as baseline", 0, 0, 0, 0, "StepHistoryPanel"},
    {"RemoveCapture", Form::make<QPushButton>, "Remove", 0, 0, 0, 0, "StepHistoryPanel"},
    {"CaptureNote", Form::make<QLineEdit>, "", 0, 0, 0, 0, "StepHistoryPanel"},
    {"HistorySizeCaption", Form::make<QLabel>, "Keep the last", 0, 0, 0, 0, "StepHistoryPanel"},
    {"HistorySize", Form::make<QSpinBox>, "", 0, 0, 0, 0, "StepHistoryPanel"},
    {"DriveGains", Form::make<QLabel>, "", 0, 0, 0, 0, "StepHistoryPanel"},
    {"ApplyCaptureGains", Form::make<QPushButton>, "Apply capture's gains", 0, 0, 0, 0, "StepHistoryPanel"},
    {"RevertGains", Form::make<QPushButton>, "Revert gains", 0, 0, 0, 0, "StepHistoryPanel"},
    {"StepMetrics", Form::make<QTableView>, ""},
};

// The window open on each session: one per session, known here rather than
// to the session, which is a model only.
QHash<const TuningSession *, QPointer<StepAnalysisWindow>> &openWindows()
{
    // The key is only compared as an address. The QPointer turns null when its window is
    // destroyed, so a leftover entry reads as no window rather than as a dangling one.
    static QHash<const TuningSession *, QPointer<StepAnalysisWindow>> windows;
    return windows;
}

// The image is encoded in memory, so that saveAs() can write it as it writes the CSV bytes.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
} // namespace

// The order matters: Form::build() makes the named controls that the setUp functions look up,
// layOut() needs the view and the table, and the session is followed only when there are widgets
// to refresh.
StepAnalysisWindow::StepAnalysisWindow(AppContext &ctx, TuningSession &session, QWidget *parent)
    : ChildWindow(nullptr, parent), ctx_(ctx), session_(session), ownDialogs_(std::make_unique<QtFileDialogs>()),
      dialogs_(ownDialogs_.get())
{
    setObjectName(QStringLiteral("StepAnalysisWindow"));
    setWindowTitle(tr("Step Analysis"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Entered at once, so that openFor() finds this window from here on; the destructor takes the
    // entry out again.
    openWindows().insert(&session_, this);
    // A window outside any workspace (in tests) has no other owner; in a
    // workspace its frame goes with it.
    connect(&session_, &TuningSession::ending, this, [this] { delete this; });

    Form::build(this, kForm);
    view_ = new StepAnalysisView(this);
    setUpToolBar();
    setUpHistoryPanel();
    setUpMetricsTable();
    layOut();
    followSession();
    rebuildList();
    if (list_->count() > 0)
        list_->setCurrentRow(list_->count() - 1);
    refreshPeriod();
    refreshView();
    // Connected last, so that setting up and filling the box is not taken for a period the
    // engineer gave.
    connect(period_, &QDoubleSpinBox::valueChanged, this, &StepAnalysisWindow::applyPeriod);
}

void StepAnalysisWindow::setUpToolBar()
{
    auto *bar = Form::get<QToolBar>(this, "StepAnalysisBar");
    period_ = Form::get<QDoubleSpinBox>(this, "SamplePeriod");
    // The lowest value, 0, stands for an unknown period: the box shows its special text there, and
    // applyPeriod() turns it into no setting.
    period_->setRange(0, 1000);
    period_->setDecimals(4);
    period_->setSingleStep(0.001);
    period_->setSuffix(QStringLiteral(" ms"));
    period_->setSpecialValueText(tr("not known"));
    // The value is passed on only when typing is finished. Otherwise typing 0.02 would first give
    // 0, which clears the setting, and the refresh that follows would rewrite the text under the
    // cursor.
    period_->setKeyboardTracking(false);
    period_->setToolTip(tr("The time between the drive's recorded samples. The drive does not report it: "
                           "give it here to see times in ms. It is kept for the next session."));
    periodNote_ = Form::get<QLabel>(this, "SamplePeriodNote");
    periodNote_->setContentsMargins(kGap, 0, kGap, 0);
    bar->addWidget(Form::get<QLabel>(this, "SamplePeriodCaption"));
    bar->addWidget(period_);
    bar->addWidget(periodNote_);
    // Takes up the free width, which moves the export actions to the bar's right end.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    exportPng_ = bar->addAction(tr("Export PNG…"), this, &StepAnalysisWindow::exportPng);
    exportPng_->setObjectName(QStringLiteral("ExportPng"));
    exportPng_->setToolTip(tr("The plot as drawn, with the metrics table below it, as a PNG image"));
    exportCsv_ = bar->addAction(tr("Export CSV…"), this, &StepAnalysisWindow::exportCsv);
    exportCsv_->setObjectName(QStringLiteral("ExportCsv"));
    exportCsv_->setToolTip(tr("The samples of the shown captures, one column each, with their settings"));
    exportHistory_ = bar->addAction(tr("Export history…"), this, &StepAnalysisWindow::exportHistory);
    exportHistory_->setObjectName(QStringLiteral("ExportHistoryCsv"));
    exportHistory_->setToolTip(tr("The figures of every capture kept, one row each, as CSV"));
}

void StepAnalysisWindow::setUpMetricsTable()
{
    // Filters the session's captures down to the shown ones. tableImage() puts the same model
    // under a second view, so the exported table has the same rows and columns.
    shown_ = new ShownMetricsModel(session_, this);
    table_ = Form::get<QTableView>(this, "StepMetrics");
    table_->setModel(shown_);
    // A view does not own its delegate, so the table is given as the parent to delete it.
    table_->setItemDelegate(new DeltaDelegate(session_, table_));
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    // A click only moves the list's current row; the refresh follows from that. The table keeps no
    // selection of its own that the rest of the window would have to know.
    connect(table_, &QTableView::clicked, this,
            [this](const QModelIndex &index) { selectCapture(index.data(CaptureHistory::IdRole).toInt()); });
}

// The plot beside the history panel, above the metrics table, the bar on top.
void StepAnalysisWindow::layOut()
{
    auto *upper = new QSplitter(Qt::Horizontal, this);
    upper->addWidget(view_);
    upper->addWidget(Form::get<QWidget>(this, "StepHistoryPanel"));
    // When the window grows, the plot takes the extra width and the history panel keeps its own.
    // The outer splitter does the same with the height, in favour of the plot over the table.
    upper->setStretchFactor(0, 1);
    upper->setStretchFactor(1, 0);
    // Keeps either side from being dragged down to nothing, where it would be hard to find again.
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
    layout->addWidget(Form::get<QToolBar>(this, "StepAnalysisBar"));
    layout->addWidget(split, 1);
}

void StepAnalysisWindow::followSession()
{
    CaptureHistory &history = session_.history();
    // The list comes first, because refreshView() asks it for the selected capture. The second
    // call is needed even though selecting a row refreshes too: when the last capture is removed,
    // no row is left to select, and the plot and buttons must still be cleared.
    const auto changed = [this] {
        rebuildList();
        refreshView();
    };
    connect(&history, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&history, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&history, &QAbstractItemModel::modelReset, this, changed);
    connect(&history, &QAbstractItemModel::dataChanged, this, changed);
    // The list is not rebuilt for this one: ticks are set from within the list's own itemChanged,
    // and a rebuild there could delete the item still being handled.
    connect(&session_, &TuningSession::shownChanged, this, &StepAnalysisWindow::refreshView);
    connect(&session_, &TuningSession::bestChanged, this, changed);
    connect(&session_, &TuningSession::driveGainsChanged, this, &StepAnalysisWindow::refreshWorkbench);
    // The new capture's row must be in the list by now, which the rowsInserted handler sees to;
    // selectCapture() passes over an id it does not find.
    connect(&session_, &TuningSession::captureAdded, this, [this](int id) {
        refreshPeriod();
        selectCapture(id);
    });
}

StepAnalysisWindow::~StepAnalysisWindow()
{
    // The note box loses the focus as it goes: nothing of the window is left to take it.
    disconnect(note_, nullptr, this, nullptr);
    // The entry goes only when it is null or names this window. If another window has been entered
    // for the session meanwhile, its entry stays.
    auto &windows = openWindows();
    const auto held = windows.constFind(&session_);
    if (held != windows.cend() && (held->isNull() || held->data() == this))
        windows.erase(held);
}

// Null when no window is open on the session: value() gives an empty QPointer for an unknown key
// and adds no entry.
StepAnalysisWindow *StepAnalysisWindow::openFor(const TuningSession &session)
{
    return openWindows().value(&session).data();
}

void StepAnalysisWindow::setUpHistoryPanel()
{
    list_ = Form::get<QListWidget>(this, "StepHistory");
    list_->setToolTip(tr("The last captures of this session. Ticked ones are drawn; the selected one gets the "
                         "band and the marks."));
    // itemChanged comes for a new text, font or tooltip as well as for a tick, so filling the list
    // sets it off many times. Without the guard each of these would write a tick back to the
    // session halfway through a rebuild.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        if (!rebuilding_)
            session_.setShown(item->data(IdRole).toInt(), item->checkState() == Qt::Checked);
    });
    // Clearing the list also changes the current item. The guard holds back a refresh with no
    // selection, which would make the focus and the note jump during a rebuild.
    connect(list_, &QListWidget::currentItemChanged, this, [this] {
        if (!rebuilding_)
            refreshView();
    });

    baseline_ = Form::get<QPushButton>(this, "SetBaseline");
    baseline_->setToolTip(tr("The table gives every capture's change against the baseline."));
    connect(baseline_, &QPushButton::clicked, this, &StepAnalysisWindow::toggleBaseline);
    remove_ = Form::get<QPushButton>(this, "RemoveCapture");
    connect(remove_, &QPushButton::clicked, this, &StepAnalysisWindow::removeCurrent);

    keep_ = Form::get<QSpinBox>(this, "HistorySize");
    // The range is set before the value, since a spin box forces a value into the range it has at
    // that moment. The signal is connected after both, so showing the capacity does not set it.
    keep_->setRange(CaptureHistory::MinCapacity, CaptureHistory::MaxCapacity);
    keep_->setValue(session_.capacity());
    // Digits are not passed on one by one: a smaller number met on the way would reach
    // setCapacity() and could cost captures that are still wanted.
    keep_->setKeyboardTracking(false);
    keep_->setToolTip(tr("Beyond this, each capture drops the oldest one that is not the baseline."));
    connect(keep_, &QSpinBox::valueChanged, this, [this](int n) { session_.setCapacity(n); });

    note_ = Form::get<QLineEdit>(this, "CaptureNote");
    note_->setPlaceholderText(tr("A note on the selected capture"));
    note_->setMaxLength(200);
    note_->setToolTip(tr("Kept with the capture, also in the history of later sessions."));
    // Comes with Return or when the box loses the focus, which may be because another row was
    // clicked. The text therefore goes to noteFor_, the capture it was loaded for, and not to
    // whichever is selected by then.
    connect(note_, &QLineEdit::editingFinished, this, [this] {
        if (!rebuilding_)
            session_.setNote(noteFor_, note_->text().trimmed());
    });

    driveGains_ = Form::get<QLabel>(this, "DriveGains");
    driveGains_->setWordWrap(true);
    apply_ = Form::get<QPushButton>(this, "ApplyCaptureGains");
    connect(apply_, &QPushButton::clicked, this, &StepAnalysisWindow::applyCaptureGains);
    revert_ = Form::get<QPushButton>(this, "RevertGains");
    connect(revert_, &QPushButton::clicked, this, &StepAnalysisWindow::revertGains);
    layOutHistoryPanel();
}

void StepAnalysisWindow::layOutHistoryPanel()
{
    // The row starts without a parent; the panel's layout takes it over in addLayout() and places
    // its widgets in the panel.
    const auto row = [this](std::initializer_list<const char *> names) {
        auto *row = new QHBoxLayout;
        for (const char *name : names)
            row->addWidget(Form::get<QWidget>(this, name));
        return row;
    };
    auto *keep = row({"HistorySizeCaption", "HistorySize"});
    keep->addStretch(1);

    auto *layout = new QVBoxLayout(Form::get<QWidget>(this, "StepHistoryPanel"));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Form::get<QLabel>(this, "StepHistoryCaption"));
    // The list alone has a stretch, so it gets the panel's spare height.
    layout->addWidget(list_, 1);
    layout->addLayout(row({"SetBaseline", "RemoveCapture"}));
    layout->addWidget(note_);
    layout->addLayout(keep);
    layout->addSpacing(kGap);
    layout->addWidget(driveGains_);
    layout->addLayout(row({"ApplyCaptureGains", "RevertGains"}));
}

StepAnalysisWindow *StepAnalysisWindow::showBeside(QWidget *anchor, AppContext &ctx)
{
    return showBeside(anchor, ctx, TuningSession::of(ctx));
}

// There is one window per session. An open one is returned where it stands, and its writer changes
// only if the anchor is a Current Tuning window; a new one is placed beside the anchor.
StepAnalysisWindow *StepAnalysisWindow::showBeside(QWidget *anchor, AppContext &ctx, TuningSession &session)
{
    if (StepAnalysisWindow *open = openFor(session)) {
        if (auto *writer = qobject_cast<CurrentTuningWindow *>(anchor))
            open->setGainWriter(writer);
        return open;
    }
    auto *window = new StepAnalysisWindow(ctx, session);
    // Null for another kind of anchor: the window then opens with both gain buttons disabled.
    window->setGainWriter(qobject_cast<CurrentTuningWindow *>(anchor));
    // In a workspace the anchor's parent is its frame. An anchor without one, or no anchor at all,
    // leaves the area null, and the window opens on its own.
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
    // The frame has to be in the area first, as its minimum size goes into the request, and is
    // placed before it is shown, so that it does not appear elsewhere and jump.
    frame->setGeometry(besideRect(anchorFrame, frame, area));
    frame->show();
    // Showing a frame can make it the active one; this hands the front back to the anchor.
    area->setActiveSubWindow(anchorFrame);
    return window;
}

// The given object stays the caller's and must outlive its use here; null goes back to the
// window's own dialogs.
void StepAnalysisWindow::setFileDialogs(FileDialogs *dialogs)
{
    dialogs_ = dialogs ? dialogs : ownDialogs_.get();
}

void StepAnalysisWindow::setGainWriter(CurrentTuningWindow *writer)
{
    if (writer_ == writer)
        return;
    // Cuts the earlier writer's destroyed() signal, so that only the present writer's end leads to
    // a refresh.
    if (writer_)
        disconnect(writer_, nullptr, this, nullptr);
    // The pointer turns null by itself when the writer is destroyed. The refresh queued on
    // destroyed() then finds it null and disables both buttons.
    writer_ = writer;
    // Gone with its window: the buttons wait for the next Current Tuning.
    if (writer)
        connect(writer, &QObject::destroyed, this, &StepAnalysisWindow::refreshWorkbench, Qt::QueuedConnection);
    refreshWorkbench();
}

// Brings the gains line and the two gain buttons up to date. It is called when the drive's gains,
// the writer or the selection change, and only reads the session.
void StepAnalysisWindow::refreshWorkbench()
{
    // The opening gains are those first read this session. With 1000/200 at first and 1200/200
    // now, the line gives both pairs and Revert is enabled; with equal pairs it gives one, and
    // there is nothing to revert.
    const std::optional<TuneGains> now = session_.driveGains();
    const std::optional<TuneGains> opening = session_.openingGains();
    if (session_.driveGainsUnknown())
        driveGains_->setText(TuningTexts::DriveUnknown);
    else if (!now || !opening)
        driveGains_->setText(TuningTexts::DriveNotRead);
    else if (*now == *opening)
        driveGains_->setText(TuningTexts::DriveHolds.arg(now->kp).arg(now->ki));
    else
        driveGains_->setText(
            TuningTexts::DriveHoldsChanged.arg(now->kp).arg(now->ki).arg(opening->kp).arg(opening->ki));

    const bool canWrite = !writer_.isNull();
    const Capture *current = session_.history().find(currentId());
    apply_->setEnabled(canWrite && current);
    // Two optionals are compared here: when the present gains are not known but the opening ones
    // are, they differ, so Revert stays available.
    revert_->setEnabled(canWrite && opening && now != opening);
    // Added to both tooltips on a line of its own, so that a disabled button tells why; it is
    // empty when there is a writer.
    const QString why = canWrite ? QString() : TuningTexts::NeedsCurrentTuning;
    apply_->setToolTip(current ? tr("Writes Kp %1, Ki %2 of capture #%3 to the drive (RAM).%4")
                                     .arg(Numbers::shortest(current->kp), Numbers::shortest(current->ki))
                                     .arg(current->id)
                                     .arg(why.isEmpty() ? QString() : QStringLiteral("\n") + why)
                               : why);
    revert_->setText(opening ? tr("Revert to %1/%2").arg(opening->kp).arg(opening->ki) : tr("Revert gains"));
    revert_->setToolTip(opening ? tr("Writes back Kp %1, Ki %2, which the drive held when its gains were first read "
                                     "this session.%3")
                                      .arg(opening->kp)
                                      .arg(opening->ki)
                                      .arg(why.isEmpty() ? QString() : QStringLiteral("\n") + why)
                                : why);
}

void StepAnalysisWindow::applyCaptureGains()
{
    // Looked up again at the click, as the button may still be enabled for a moment after the
    // writer has gone: its refresh is queued.
    const Capture *c = session_.history().find(currentId());
    if (c && writer_)
        writer_->writeGains(c->kp, c->ki);
}

void StepAnalysisWindow::revertGains()
{
    const std::optional<TuneGains> opening = session_.openingGains();
    if (opening && writer_)
        writer_->writeGains(opening->kp, opening->ki);
}

// 0 means that no row is selected, so it can never serve as a capture's id. The baseline and the
// plot's focus use 0 for none in the same way.
int StepAnalysisWindow::currentId() const
{
    const QListWidgetItem *item = list_->currentItem();
    return item ? item->data(IdRole).toInt() : 0;
}

// An id that is not in the list leaves the selection alone. A real change of row goes through
// currentItemChanged and so refreshes the view.
void StepAnalysisWindow::selectCapture(int id)
{
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->data(IdRole).toInt() == id)
            list_->setCurrentRow(row);
}

void StepAnalysisWindow::rebuildList()
{
    // Read before clear(), which deletes the items and the selection with them.
    const int current = currentId();
    const CaptureHistory &history = session_.history();
    const int best = session_.sessionBestId();
    rebuilding_ = true;
    list_->clear();
    for (const Capture &c : history.captures()) {
        QString text =
            tr("#%1  %2  Kp %3  Ki %4")
                .arg(c.id)
                .arg(c.time.toString(QStringLiteral("HH:mm:ss")), Numbers::shortest(c.kp), Numbers::shortest(c.ki));
        // A long note is cut to 24 characters with the ellipsis: one of 24 is shown whole, one of
        // 25 as its first 23 and "…". The tooltip has the full text.
        if (!c.note.isEmpty())
            text += QStringLiteral("  “%1”").arg(c.note.size() > 24 ? c.note.left(23) + QStringLiteral("…") : c.note);
        // The session's best may be the one a guided tuning found or just the shortest settling;
        // the two ids being equal tells which words apply.
        if (c.id == best)
            text += c.id == session_.bestId() ? tr("  ★ (best of tuning)") : tr("  ★ (best)");
        const bool isBaseline = c.id == history.baseline();
        if (isBaseline)
            text += tr("  (baseline)");
        // Giving the list as the parent appends the item and hands it over, so a later clear()
        // deletes it.
        auto *item = new QListWidgetItem(swatch(c.colour), text, list_);
        item->setData(IdRole, c.id);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(session_.isShown(c.id) ? Qt::Checked : Qt::Unchecked);
        QString tip = tr("I-test %1 A, taken %2")
                          .arg(Numbers::shortest(c.iTest), c.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // Either part may be empty: the join then leaves a space at one end, which trimmed()
        // removes.
        if (!c.driveModel.isEmpty() || !c.firmware.isEmpty())
            tip += tr(" on %1").arg(QStringList{c.driveModel, c.firmware}.join(QLatin1Char(' ')).trimmed());
        if (c.id == best)
            tip += c.id == session_.bestId() ? tr("\nThe best of the guided tuning.")
                                             : tr("\nThe shortest settling of the session.");
        if (!c.note.isEmpty())
            tip += QStringLiteral("\n") + c.note;
        if (!c.metrics.problem.isEmpty())
            tip += QStringLiteral("\n") + c.metrics.problem;
        item->setToolTip(tip);
        if (isBaseline) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
    // Cleared before the selection is restored, so that the change of row refreshes the view as a
    // click would.
    rebuilding_ = false;
    if (current != 0)
        selectCapture(current);
    // Reached without a current row when nothing was selected or the selected capture has gone;
    // the last row takes over.
    if (!list_->currentItem() && list_->count() > 0)
        list_->setCurrentRow(list_->count() - 1);
}

void StepAnalysisWindow::refreshView()
{
    const QList<Capture> shown = session_.shownCaptures();
    // The focus must be a capture that is drawn. With #5 selected but not ticked, and #2 and #4
    // shown, the band and marks go to #4; with none shown it is 0.
    int focus = currentId();
    if (!session_.isShown(focus))
        focus = shown.isEmpty() ? 0 : shown.last().id;
    view_->setCaptures(shown, focus, session_.history().baseline());
    view_->setBest(session_.sessionBestId());
    // The header sizes its columns to the rows it saw first; a wider figure
    // (Kp 65535 under Kp 600) would be cut short without this.
    table_->horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);

    // The buttons and the note follow the selected row, not the plot's focus: a capture that is
    // not ticked can still be removed, noted or made the baseline.
    const int current = currentId();
    const bool isBaseline = current != 0 && current == session_.history().baseline();
    baseline_->setText(isBaseline ? tr("Clear baseline") : tr("Set as baseline"));
    baseline_->setEnabled(current != 0);
    remove_->setEnabled(current != 0);
    const Capture *held = session_.history().find(current);
    note_->setEnabled(held != nullptr);
    // A note being typed stays while its capture stays selected.
    if (current != noteFor_ || !note_->hasFocus())
        note_->setText(held ? held->note : QString());
    // Updated only after the test above, which needs the capture the box was last filled for.
    noteFor_ = current;
    refreshWorkbench();
    exportPng_->setEnabled(!shown.isEmpty());
    exportCsv_->setEnabled(!shown.isEmpty());
    exportHistory_->setEnabled(!session_.history().captures().isEmpty());
}

// Shows the period the drive states, read-only, or else the engineer's setting. The drive is asked
// afresh each time, since what it states can change between captures.
void StepAnalysisWindow::refreshPeriod()
{
    // Without a recording function an empty record stands in, which states no period, so the box
    // stays editable.
    const StepRecording drive = ctx_.tuning.recording ? ctx_.tuning.recording() : StepRecording{};
    // Showing a value must not count as entering one: unblocked, setValue() would call
    // applyPeriod(), which calls this function again.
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
    // A period stated by the drive is never stored as the engineer's own setting.
    if (period_->isReadOnly())
        return;
    const double ms = period_->value();
    // 0 is passed on as no period, which puts the times back into samples.
    session_.setPeriodSetting(ms > 0 ? std::optional(ms) : std::nullopt);
    // Shows what the session holds now, with the note beside the box, rather than what was typed.
    refreshPeriod();
}

void StepAnalysisWindow::toggleBaseline()
{
    const int id = currentId();
    CaptureHistory &history = session_.history();
    // 0 clears the baseline. With #3 as the baseline, a click on #3 gives 0 and a click on #5
    // gives 5. The list and button texts follow from the history's signals.
    history.setBaseline(history.baseline() == id ? 0 : id);
}

void StepAnalysisWindow::removeCurrent()
{
    session_.history().remove(currentId());
}

void StepAnalysisWindow::exportPng()
{
    saveAs(tr("PNG image (*.png)"), QStringLiteral("png"), pngOf(exportImage()));
}

QImage StepAnalysisWindow::tableImage() const
{
    // A copy of the table at the size that shows every row and column,
    // wherever the window's own one is scrolled to.
    QTableView copy;
    // The copy has to be shown for its headers to be laid out and measured; this attribute lets
    // that happen without a window appearing.
    copy.setAttribute(Qt::WA_DontShowOnScreen);
    copy.setModel(shown_);
    copy.setItemDelegate(new DeltaDelegate(session_, &copy));
    copy.verticalHeader()->hide();
    copy.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    copy.verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    copy.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    copy.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    copy.setWordWrap(false);
    copy.setFont(table_->font());
    // Starts large, because the headers measure the cells in view before others; the copy is cut
    // down to its contents below.
    copy.resize(2000, 2000);
    copy.show();
    copy.horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
    copy.verticalHeader()->resizeSections(QHeaderView::ResizeToContents);
    const int frame = 2 * copy.frameWidth();
    // With columns 600 wide in all, a header of 40, three rows of 30 and a frame of 1, the copy
    // becomes 602 x 132. The hidden row header adds no width.
    copy.resize(copy.horizontalHeader()->length() + frame,
                copy.horizontalHeader()->height() + copy.verticalHeader()->length() + frame);
    return copy.grab().toImage();
}

QImage StepAnalysisWindow::exportImage() const
{
    const QImage plot = view_->image();
    const QImage table = tableImage();
    const qreal ratio = plot.devicePixelRatio();
    const QSize plotSize = plot.deviceIndependentSize().toSize();
    const QSize tableSize = table.deviceIndependentSize().toSize();
    // Sizes are added in logical pixels and then scaled. A plot of 800 x 400 over a table of 602 x
    // 132 gives 800 x 538 with the gap, or 1600 x 1076 real pixels at a ratio of 2.
    QImage out(QSize(std::max(plotSize.width(), tableSize.width()), plotSize.height() + kGap + tableSize.height()) *
                   ratio,
               QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts, so that the drawing positions below are in logical pixels
    // too.
    out.setDevicePixelRatio(ratio);
    // A new image holds undefined pixels, and the gap and the strip beside the narrower part are
    // not drawn over.
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), plot);
    p.drawImage(QPoint(0, plotSize.height() + kGap), table);
    return out;
}

void StepAnalysisWindow::exportCsv()
{
    saveAs(tr("CSV file (*.csv)"), QStringLiteral("csv"), CaptureCsv::captures(session_.shownCaptures()));
}

void StepAnalysisWindow::exportHistory()
{
    saveAs(tr("CSV file (*.csv)"), QStringLiteral("csv"), CaptureCsv::history(session_.history()));
}

// The bytes are complete before the dialog opens, so a capture that arrives while a name is being
// chosen does not change what is saved. An empty path ends it without a message.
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
