/*
 * Pulls frames from the traffic log into a bounded table and shows them, with the link's counters,
 * through a register filter. The timer drives tick, which decides whether pull may run now or has
 * to wait for the link; pull then moves everything newer than lastSeq_ into the model and
 * refreshes counters and status. lastSeq_ is the one mark shared between log and view, so pausing
 * simply leaves it standing and clearing moves it forward. Display, status and CSV all go through
 * the same filter, so they agree on which rows count.
 */
#include "shell/TrafficMonitorWindow.h"

#include "link/ModbusLink.h"
#include "link/TrafficLog.h"
#include "link/WhenLinkFree.h"
#include "shell/FileDialogs.h"
#include "shell/FormTable.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "shell/TrafficModel.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace
{
// Frames taken from the log in one go.
constexpr int kBatch = 2000;

// Quotes a field only when it holds a comma, a quote or a line feed, and doubles the quotes
// inside: 5" becomes "5""".
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString ms(double value)
{
    return QStringLiteral("%1 ms").arg(value, 0, 'f', 1);
}

// The counters' places: object name, caption, grid row and column.
struct CounterPlace {
    const char *name;
    const char *caption;
    int row, column;
};
// The order is that of the texts array in showCounters, which fills the labels by index; a row
// added or moved here needs the same change there. Columns are those of the captions, each value
// taking the column after, and the "latency" prefix of a name selects the wider value field in
// buildCounters.
const CounterPlace kCounters[] = {
    {"countRequests", "Requests:", 0, 0},
    {"countReplies", "Replies:", 0, 2},
    {"countRetries", "Retries:", 0, 4},
    {"countTimeouts", "Timeouts:", 1, 0},
    {"countCrcErrors", "CRC errors:", 1, 2},
    {"countOtherErrors", "Other errors:", 1, 4},
    {"latencyMean", "Reply mean:", 0, 6},
    {"latencyP99", "p99:", 1, 6},
    {"latencyMax", "max:", 0, 8},
};

// The window's controls, in tab order; the layout places them.
constexpr Form::Control kForm[] = {
    {"trafficPause", Form::make<QPushButton>, "&Pause"},
    {"trafficClear", Form::make<QPushButton>, "C&lear"},
    {"trafficFilterLabel", Form::make<QLabel>, "&Registers:"},
    {"trafficFilter", Form::make<QLineEdit>, ""},
    {"trafficSave", Form::make<QPushButton>, "&Save CSV…"},
    {"trafficStatus", Form::make<QLabel>, ""},
    {"TrafficFrames", Form::make<QTableView>, ""},
    {"LinkCounters", Form::make<QGroupBox>, "Link health"},
};

// The frame list's look. Fixed row heights and column widths: a view that
// measured its rows would cost time with every batch.
void setUpFrameView(QTableView *view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One text line plus four pixels, the same for each row.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    const int digit = view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    QHeaderView *header = view->horizontalHeader();
    header->resizeSection(TrafficModel::Time, digit * 10);
    header->resizeSection(TrafficModel::Direction, digit * 4);
    header->resizeSection(TrafficModel::Hex, digit * 26);
    header->resizeSection(TrafficModel::Decoded, digit * 34);
    header->setStretchLastSection(true);
}

// The window's layout: the tool row, the frames, the counters.
void layOut(QWidget *window)
{
    const auto get = [window](const char *name) { return Form::get<QWidget>(window, name); };
    auto *tools = new QHBoxLayout;
    tools->addWidget(get("trafficPause"));
    tools->addWidget(get("trafficClear"));
    tools->addSpacing(12);
    tools->addWidget(get("trafficFilterLabel"));
    tools->addWidget(get("trafficFilter"), 1);
    tools->addWidget(get("trafficSave"));
    tools->addSpacing(12);
    tools->addWidget(get("trafficStatus"));
    auto *layout = new QVBoxLayout(window);
    layout->addLayout(tools);
    layout->addWidget(get("TrafficFrames"), 1);
    layout->addWidget(get("LinkCounters"));
}
} // namespace

// The order matters: the form creates the controls before they are looked up, the model and filter
// are chained before the view takes them, and the first pull comes last because it uses the view,
// the counter labels and the status label.
TrafficMonitorWindow::TrafficMonitorWindow(TrafficLog &log, Prompter &prompter, QWidget *parent)
    : ShellWindow(nullptr, parent), log_(log), prompter_(prompter)
{
    setObjectName(QStringLiteral("TrafficMonitor"));
    setWindowTitle(QStringLiteral("Traffic Monitor"));

    Form::build(this, kForm);
    pause_ = Form::get<QPushButton>(this, "trafficPause");
    pause_->setCheckable(true);
    auto *clear = Form::get<QPushButton>(this, "trafficClear");
    auto *filterLabel = Form::get<QLabel>(this, "trafficFilterLabel");
    filterBox_ = Form::get<QLineEdit>(this, "trafficFilter");
    filterBox_->setPlaceholderText(QStringLiteral("all, or 31, 5-204, 192,251"));
    filterBox_->setClearButtonEnabled(true);
    filterLabel->setBuddy(filterBox_);
    auto *save = Form::get<QPushButton>(this, "trafficSave");
    status_ = Form::get<QLabel>(this, "trafficStatus");

    model_ = new TrafficModel(Capacity, this);
    filter_ = new TrafficFilter(this);
    filter_->setSourceModel(model_);
    view_ = Form::get<QTableView>(this, "TrafficFrames");
    view_->setModel(filter_);
    setUpFrameView(view_);

    auto *counters = Form::get<QGroupBox>(this, "LinkCounters");
    buildCounters(counters);

    layOut(this);

    connect(pause_, &QPushButton::toggled, this, &TrafficMonitorWindow::setPaused);
    connect(clear, &QPushButton::clicked, this, &TrafficMonitorWindow::clearFrames);
    connect(filterBox_, &QLineEdit::textChanged, this, &TrafficMonitorWindow::filterEdited);
    connect(save, &QPushButton::clicked, this, &TrafficMonitorWindow::save);

    // The default chooser; setFileChooser can replace it, for instance to answer without a dialog.
    chooser_ = [](QWidget *parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save frames"), QStringLiteral("traffic.csv"),
                                            QStringLiteral("CSV files (*.csv)"));
    };

    // What the log holds from before the window opened is shown too.
    lastSeq_ = log_.firstSeq() - 1;
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("trafficPull"));
    connect(timer_, &QTimer::timeout, this, &TrafficMonitorWindow::tick);
    timer_->start(PullIntervalMs);

    // Never smaller than its layout needs: squeezed, the counters' values
    // would run into their captions.
    layout()->setSizeConstraint(QLayout::SetMinimumSize);
    // The preferred size follows the font, about 118 characters by 26 lines, but never falls below
    // what the layout asks for.
    resize(QSize(fontMetrics().averageCharWidth() * 118, fontMetrics().height() * 26).expandedTo(minimumSizeHint()));
    move(8, 8);
    // Fills the window at once instead of leaving it empty until the first tick.
    pull();
}

void TrafficMonitorWindow::buildCounters(QWidget *box)
{
    // Each caption stands right-aligned against its value with a blank's
    // room between them, and each pair has a wider gap before the next, so
    // that "Reply mean: 13.6 ms" never reads as one word whatever the font.
    auto *grid = new QGridLayout(box);
    grid->setHorizontalSpacing(0);
    const int blank = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const int em = fontMetrics().horizontalAdvance(QLatin1Char('M'));
    for (const CounterPlace &c : kCounters) {
        auto *caption = new QLabel(QLatin1String(c.caption), box);
        caption->setObjectName(QLatin1String(c.name) + QLatin1String("Caption"));
        caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setContentsMargins(c.column == 0 ? 0 : em, 0, blank, 0);
        // sizeHint includes the contents margins, so they have to be set before this line.
        caption->setMinimumWidth(caption->sizeHint().width()); // captions never clip
        auto *value = new QLabel(box);
        value->setObjectName(QLatin1String(c.name));
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const bool latency = QByteArray(c.name).startsWith("latency");
        value->setMinimumWidth(
            fontMetrics().horizontalAdvance(latency ? QStringLiteral("00000.0 ms") : QStringLiteral("0000000")));
        grid->addWidget(caption, c.row, c.column);
        grid->addWidget(value, c.row, c.column + 1);
        // Appended in table order, which gives each label the index that showCounters uses.
        counters_ << value;
    }
    // The last pair ends in column 9; the empty column 10 takes the spare width and pushes the
    // Reset button, which spans both rows, to the right edge.
    grid->setColumnStretch(10, 1);
    auto *reset = new QPushButton(QStringLiteral("Rese&t"), box);
    reset->setObjectName(QStringLiteral("countersReset"));
    grid->addWidget(reset, 0, 11, 2, 1);
    // The labels are refreshed here so that the reset shows at once, even while paused, when pull
    // leaves the counters alone.
    connect(reset, &QPushButton::clicked, this, [this] {
        log_.resetCounters();
        showCounters();
    });
}

// Null is allowed and returns the window to the timer alone. The pointer is held without ownership
// and used on each tick, so the link must outlive the window or be replaced by null first.
void TrafficMonitorWindow::followLink(ModbusLink *link)
{
    link_ = link;
}

// Chooses between three cases: a link that is absent or idle is pulled at once, a held link
// between transactions is pulled if the last look is old enough, and otherwise one look is booked
// for when the link is free.
void TrafficMonitorWindow::tick()
{
    if (!link_ || (!link_->inTransaction() && !link_->isHeld())) {
        pull();
        return;
    }
    // Between two transactions of a long sequence, now and then.
    if (!link_->inTransaction() && sincePull_.isValid() && sincePull_.elapsed() >= busyPullMs_) {
        pull();
        return;
    }
    // One booked look is enough, since it takes in everything logged by then; without this check
    // each tick of a long transaction would book another.
    if (pullPending_)
        return;
    pullPending_ = true;
    // The flag is tested again because another pull may have run in the meantime and cleared it,
    // leaving this callback nothing to do.
    whenLinkFree(*link_, this, [this] {
        if (pullPending_)
            pull();
    });
}

void TrafficMonitorWindow::pull()
{
    pullPending_ = false;
    // Restarted even when paused, so that tick measures from the last attempt.
    sincePull_.start();
    // lastSeq_ stays where it is, so the first pull after the pause takes up whatever the log
    // still holds.
    if (paused_)
        return;
    // 4500 waiting frames come as 2000, 2000 and 500, and the short batch ends the loop. A backlog
    // of exactly 2000 needs a second round, which ends on an empty batch.
    for (;;) {
        const QList<TrafficRecord> batch = log_.since(lastSeq_, kBatch);
        if (batch.isEmpty())
            break;
        // Counts the gap between the last frame taken and the first one still available: after
        // 100, a batch starting at 151 means 50 were lost. This must precede the update of
        // lastSeq_.
        dropped_ += batch.first().seq - lastSeq_ - 1;
        lastSeq_ = batch.last().seq;
        const QScrollBar *bar = view_->verticalScrollBar();
        // Has to be read before the append, which can move the maximum. The view follows new
        // frames only if it stood at the bottom, so a user who has scrolled up keeps their place.
        const bool following = bar->value() == bar->maximum();
        model_->append(batch);
        if (following)
            view_->scrollToBottom();
        if (batch.size() < kBatch)
            break;
    }
    showCounters();
    showStatus();
}

void TrafficMonitorWindow::showCounters()
{
    // The latency figures mean nothing until one has been recorded, so a dash stands in for them
    // until then.
    const LinkCounters c = log_.counters();
    const bool timed = c.latencies > 0;
    const QString none = QStringLiteral("–");
    const QString texts[] = {
        QString::number(c.requests),        QString::number(c.replies),        QString::number(c.retries),
        QString::number(c.timeouts),        QString::number(c.crcErrors),      QString::number(c.otherErrors),
        timed ? ms(c.latencyMeanMs) : none, timed ? ms(c.latencyP99Ms) : none, timed ? ms(c.latencyMaxMs) : none};
    // Unchanged labels are left alone, which saves layout and repaint work on each pull.
    for (int i = 0; i < counters_.size(); ++i)
        if (counters_[i]->text() != texts[i])
            counters_[i]->setText(texts[i]);
}

void TrafficMonitorWindow::showStatus()
{
    QString text = QStringLiteral("%1 frames").arg(model_->rowCount());
    // With a filter hiding rows this reads, for example, "12 of 300 frames".
    if (filter_->rowCount() != model_->rowCount())
        text = QStringLiteral("%1 of %2").arg(filter_->rowCount()).arg(text);
    if (dropped_)
        text += QStringLiteral(", %1 dropped while paused").arg(dropped_);
    if (paused_)
        text += QStringLiteral(" (paused)");
    if (status_->text() != text)
        status_->setText(text);
}

void TrafficMonitorWindow::setPaused(bool paused)
{
    paused_ = paused;
    // Keeps the button in step if the call did not come from it. When it did, the states already
    // match and toggled is not emitted again.
    if (pause_->isChecked() != paused)
        pause_->setChecked(paused);
    // Catches up at once on what was logged during the pause, instead of waiting for the next tick
    // or for the link.
    if (!paused)
        pull();
    showStatus();
}

// The log is cleared before its last number is read, so the next pull asks only for later frames
// and does not count the cleared ones as dropped.
void TrafficMonitorWindow::clearFrames()
{
    log_.clear();
    model_->clear();
    lastSeq_ = log_.lastSeq();
    dropped_ = 0;
    showStatus();
}

void TrafficMonitorWindow::filterEdited()
{
    // A filter still being typed ("5-") keeps the one before, and says so.
    const bool valid = filter_->setRegisters(filterBox_->text());
    // Valid text takes its colour from the window's palette, not the box's own, which may still be
    // red from an earlier entry.
    QPalette pal = filterBox_->palette();
    pal.setColor(QPalette::Text, valid ? palette().color(QPalette::Text) : QColor(Qt::red));
    filterBox_->setPalette(pal);
    showStatus();
}

QString TrafficMonitorWindow::csv() const
{
    QStringList lines{
        QStringLiteral("seq,time_ms,direction,function,register,count_or_value,frame,meaning,outcome,latency_ms")};
    for (int row = 0; row < filter_->rowCount(); ++row) {
        // Filter rows are mapped back to model rows, because record counts rows in the unfiltered
        // model.
        const TrafficRecord &r = model_->record(filter_->mapToSource(filter_->index(row, 0)).row());
        // False only for a refused request without bytes; its function, register and value columns
        // stay empty, while its outcome is written although it is not a reply.
        const bool sent = !r.bytes.isEmpty() || r.outcome != ReplyOutcome::Refused;
        // The fields follow the header line's order. For a secret frame the raw count_or_value is
        // left empty, since it would reveal what the frame and meaning columns mask.
        const QStringList fields{
            QString::number(r.seq),
            TrafficModel::timeText(r),
            TrafficModel::directionText(r),
            sent ? QString::number(r.function) : QString(),
            sent ? QString::number(r.reg) : QString(),
            sent && !r.secret ? QString::number(r.countOrValue) : QString(),
            r.hex(),
            TrafficModel::decodedText(r),
            r.dir == TrafficRecord::Direction::Rx || !sent ? TrafficLog::outcomeText(r.outcome) : QString(),
            r.latencyMs >= 0 ? QString::number(r.latencyMs, 'f', 2) : QString(),
        };
        QStringList quoted;
        for (const QString &f : fields)
            quoted << csvField(f);
        lines << quoted.join(QLatin1Char(','));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void TrafficMonitorWindow::save()
{
    // A chooser that is not set counts as a cancelled one: both pass on an empty name.
    const QString path = FileDialogs::withSuffix(chooser_ ? chooser_(this) : QString(), QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    QSaveFile file(path);
    const QByteArray bytes = csv().toUtf8();
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failure at
    // any of the three steps leaves an earlier file as it was, as the message says. A short write
    // counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        prompter_.show(Texts::FileNotSaved.arg(path, file.errorString()), Texts::PromptTitle, MsgButtons::Ok,
                       MsgIcon::Exclamation);
}
