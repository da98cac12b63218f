#include "params/ParametersWindow.h"

#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "params/ParamCompare.h"
#include "params/ParamDatabase.h"
#include "params/ParamFile.h"
#include "params/ParamRecords.h"
#include "params/PendingGridModel.h"
#include "params/Texts.h"
#include "params/WritePreview.h"
#include "shell/AppContext.h"
#include "shell/FileDialogs.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "shell/Twips.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

namespace
{
// Grid column widths in twips: the hidden record id, then the four fields.
constexpr std::array<int, 5> kColumnTwips{0, 1900, 1200, 1800, 1800};
} // namespace

// "*.kvd" is both the entry's text and its pattern: with a pattern in
// parentheses after it the dialog would list the entry as "*.kvd (*.kvd)".
const QStringList ParametersWindow::OpenFilters{QStringLiteral("*.kvd"), QStringLiteral("All Files (*.*)")};
const QStringList ParametersWindow::SaveFilters{QStringLiteral("*.kvd")};

ParametersWindow::ParametersWindow(AppContext &ctx, QWidget *parent)
    : TaskWindow(ctx.link, parent), ctx_(ctx), ownDialogs_(std::make_unique<QtFileDialogs>()),
      dialogs_(ownDialogs_.get()), ownPreviewer_(std::make_unique<DialogWritePreviewer>()),
      previewer_(ownPreviewer_.get())
{
    ComFailed = false;
    FilesLoaded = 0;
    buildForm();
    move(twips(2000), twips(500));

    records_ = new ParamRecords(ctx_.dataDir, this);
    PendingGridModel::Hooks hooks;
    hooks.rowOfRecord = [this](qint64 id) { return int(records_->shownIds().indexOf(id)); };
    hooks.pending = [this](int row) { return pending(row); };
    hooks.edit = [this](int row, const QString &text) { return editValue(row, text); };
    hooks.rangeNote = [this](int row) { return table_[row].rangeNote(); };
    gridModel_ = new PendingGridModel(std::move(hooks), this);
    gridModel_->setSourceModel(records_->database().model());
    grid_->setModel(gridModel_);
    connect(records_->database().model(), &QAbstractItemModel::modelReset, this, &ParametersWindow::applyGridLayout);
    connect(records_, &ParamRecords::switchedToMemory, this, &ParametersWindow::warnDatabase);
    records_->open();
    applyGridLayout();
}

ParametersWindow::~ParametersWindow()
{
    // Torn down without a close (the program ending): the records still go.
    if (!isClosed())
        records_->release();
    // The records and their database go now, while this is still a whole
    // ParametersWindow. Left to ~QWidget they would die after this body has
    // run, and the model reset the database sends on its way out would reach
    // applyGridLayout() on a half-destroyed window whose grid is already gone.
    disconnect(records_->database().model(), nullptr, this, nullptr);
    grid_->setModel(nullptr);
    gridModel_->setSourceModel(nullptr);
    delete records_;
    records_ = nullptr;
}

void ParametersWindow::buildForm()
{
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Parameters Configuration "));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(twips(10260), twips(4920));

    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("Toolbar1"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar_->setGeometry(0, 0, width(), twips(555));
    const struct {
        const char *text;
        QStyle::StandardPixmap icon;
        void (ParametersWindow::*slot)();
    } tools[] = {{"Read From Disk", QStyle::SP_DialogOpenButton, &ParametersWindow::readFromDisk},
                 {"Save To Disk", QStyle::SP_DialogSaveButton, &ParametersWindow::saveToDisk},
                 {"Exit", QStyle::SP_DialogCloseButton, nullptr}};
    int n = 0;
    QAction *restore =
        new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Restore"), toolbar_);
    restore->setObjectName(QStringLiteral("RestoreSnapshot"));
    connect(restore, &QAction::triggered, this, &ParametersWindow::restoreSnapshot);
    QAction *compare =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("Compare"), toolbar_);
    compare->setObjectName(QStringLiteral("ShowCompare"));
    connect(compare, &QAction::triggered, this, &ParametersWindow::showCompare);
    for (const auto &t : tools) {
        if (!t.slot) // before Exit
            toolbar_->addActions({compare, restore});
        QAction *a = toolbar_->addAction(style()->standardIcon(t.icon), QString::fromLatin1(t.text));
        a->setObjectName(QStringLiteral("Toolbar1_%1").arg(++n));
        if (t.slot)
            connect(a, &QAction::triggered, this, t.slot);
        else
            connect(a, &QAction::triggered, this, &QWidget::close);
    }

    progressLabel_ = new QLabel(Texts::ParamsLabelStart, this);
    progressLabel_->setObjectName(QStringLiteral("Label1"));
    progressLabel_->setTextFormat(Qt::PlainText); // it shows the path of a loaded file
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(14.25);
    progressLabel_->setFont(font);
    QPalette pal = progressLabel_->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    progressLabel_->setPalette(pal);
    progressLabel_->setAlignment(Qt::AlignCenter);
    progressLabel_->move(twips(720), twips(720));
    progressLabel_->adjustSize();

    grid_ = new QTableView(this);
    grid_->setObjectName(QStringLiteral("MSFlexGrid1"));
    grid_->setGeometry(twipsRect(240, 1080, 6735, 3735));
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The grid's widths were laid out for a small dialog font; at 8 pt the
    // header and most names fit them.
    QFont gridFont = grid_->font();
    gridFont.setPointSizeF(8);
    grid_->setFont(gridFont);
    grid_->horizontalHeader()->setFont(gridFont);
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->horizontalHeader()->setStretchLastSection(false);
    grid_->setWordWrap(false);
    // A value is edited by double-click, F2 or Enter on its row, whichever cell was hit.
    connect(grid_, &QTableView::doubleClicked, this, &ParametersWindow::editCurrentRow);
    grid_->installEventFilter(this);

    const struct {
        const char *name;
        const char *text;
        int top;
        void (ParametersWindow::*slot)();
    } commands[] = {{"readdata", "Read RAM", 1080, &ParametersWindow::readRam},
                    {"writedata", "Write RAM", 2040, &ParametersWindow::writeRam},
                    {"EEProm", "Write EEprom", 3000, &ParametersWindow::writeEeprom},
                    {"reset", "Reset Driver", 4080, &ParametersWindow::resetDriver}};
    for (const auto &c : commands) {
        auto *b = new QPushButton(QString::fromLatin1(c.text), this);
        b->setObjectName(QString::fromLatin1(c.name));
        b->setGeometry(twipsRect(8040, c.top, 2055, 735));
        connect(b, &QPushButton::clicked, this, c.slot);
        transferButtons_ << b;
    }
}

void ParametersWindow::applyGridLayout()
{
    QHeaderView *h = grid_->horizontalHeader();
    for (int c = 0; c < int(kColumnTwips.size()) && c < h->count(); ++c)
        grid_->setColumnWidth(c, twips(kColumnTwips[size_t(c)]));
    grid_->setColumnHidden(0, true);
}

void ParametersWindow::load()
{
    ctx_.tasks.windowLoaded(kind());
    if (records_->database().inMemory())
        warnDatabase();
}

void ParametersWindow::setFileDialogs(FileDialogs *dialogs)
{
    dialogs_ = dialogs ? dialogs : ownDialogs_.get();
}

void ParametersWindow::setWritePreviewer(WritePreviewer *previewer)
{
    previewer_ = previewer ? previewer : ownPreviewer_.get();
}

void ParametersWindow::setLabel(const QString &text)
{
    progressLabel_->setText(text);
    progressLabel_->adjustSize();
}

void ParametersWindow::warnDatabase()
{
    if (databaseWarned_)
        return;
    databaseWarned_ = true;
    const ParamDatabase &db = records_->database();
    ctx_.prompter.show(Texts::DatabaseUnusable.arg(db.filePath(), db.lastError()), Texts::PromptTitle, MsgButtons::Ok,
                       MsgIcon::Exclamation);
}

// ---- the table and the grid -------------------------------------------------

bool ParametersWindow::dataShown() const
{
    return records_->shown();
}

ParamDatabase &ParametersWindow::database()
{
    return records_->database();
}

void ParametersWindow::FillTable()
{
    records_->FillTable(table_);
    // The fill's records are the table's last: bring them into view from
    // their first (Kp, Ki, PeakCurrent, MircoStep ... at the top), however
    // many older records come before them. The grid shows fewer rows than
    // the sixteen, and the first are the ones most often looked at.
    // (To the bottom first: that lays out the rows the fill added.)
    grid_->scrollToBottom();
    const int first = gridModel_->rowCount() - int(records_->shownIds().size());
    if (first >= 0 && first < gridModel_->rowCount())
        grid_->scrollTo(gridModel_->index(first, 1), QAbstractItemView::PositionAtTop);
    if (compare_)
        compare_->refresh();
}

void ParametersWindow::showCompare()
{
    if (!compare_) {
        ParamCompareDialog::Sources sources;
        sources.table = [this]() -> const ParamTable & { return table_; };
        sources.drive = [this] { return driveValues_; };
        compare_ = new ParamCompareDialog(std::move(sources), *dialogs_, ctx_.prompter, this);
        compare_->setAttribute(Qt::WA_DeleteOnClose);
    }
    compare_->refresh();
    compare_->show();
    compare_->raise();
}

void ParametersWindow::RemoveShownRecords()
{
    records_->RemoveShownRecords();
}

void ParametersWindow::CleanUpStaleRecords()
{
    records_->CleanUpStaleRecords();
}

// ---- editing in the grid ---------------------------------------------------

bool ParametersWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only keys the grid itself gets: while an editor is open it has the focus.
    if (watched == grid_ && event->type() == QEvent::KeyPress && grid_->hasFocus()) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_F2 || key == Qt::Key_Return || key == Qt::Key_Enter) {
            editCurrentRow();
            return true;
        }
    }
    return TaskWindow::eventFilter(watched, event);
}

void ParametersWindow::editCurrentRow()
{
    const QModelIndex current = grid_->currentIndex();
    if (busy() || !current.isValid() || gridModel_->parameterRow(current.row()) < 0)
        return;
    const QModelIndex value = current.siblingAtColumn(PendingGridModel::ValueColumn);
    grid_->setCurrentIndex(value);
    grid_->edit(value);
}

bool ParametersWindow::editValue(int row, const QString &text)
{
    if (busy() || row < 0 || row >= ParamTable::Size)
        return false;
    ParamEntry &e = table_[row];
    const SettingRanges::Range &range = e.range();
    bool number = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &number);
    std::optional<float> held = number && range.contains(v) ? e.asHeld(float(v)) : std::nullopt;
    // What the drive would hold must lie inside too: 0.001 A becomes 0 A.
    // It is judged as shown, so that a bound such as 6.4 ms, held as the
    // nearest float, still counts as inside.
    if (held && !range.contains(QLocale::c().toDouble(Numbers::shortest(double(*held)))))
        held.reset();
    if (!held) {
        // Told once the editor has closed: a box over an open editor would commit it again.
        const QString message = Texts::EditRefused.arg(e.Name, text.trimmed(), range.text());
        QMetaObject::invokeMethod(
            this,
            [this, message] { ctx_.prompter.show(message, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Exclamation); },
            Qt::QueuedConnection);
        return false;
    }
    if (*held == e.Value)
        return true;
    e.Value = *held;
    // As a file load does; the grid is refilled once the editor has let go of it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!records_->shown() || busy())
                return;
            RemoveShownRecords();
            FillTable();
        },
        Qt::QueuedConnection);
    return true;
}

bool ParametersWindow::pending(int row) const
{
    return !driveValues_ || !sameOnDrive(table_[row], (*driveValues_)[size_t(row)], table_[row].Value);
}

void ParametersWindow::setDriveValues(const std::optional<ParameterTransfer::Values> &values)
{
    driveValues_ = values;
    gridModel_->marksChanged();
    if (compare_)
        compare_->refresh();
}

// ---- closing --------------------------------------------------------------

bool ParametersWindow::closing()
{
    records_->release();
    ctx_.tasks.windowClosed(kind());
    return true;
}

// ---- transfers ------------------------------------------------------------

void ParametersWindow::beginTransfer(const QString &label)
{
    setLabel(label);
    for (QPushButton *b : std::as_const(transferButtons_))
        b->setEnabled(false);
    setEnabled(false);
}

void ParametersWindow::endTransfer()
{
    setEnabled(true);
    for (QPushButton *b : std::as_const(transferButtons_))
        b->setEnabled(true);
}

void ParametersWindow::transferDone(const QString &text, const QString &title, MsgIcon icon)
{
    QPointer<ParametersWindow> self(this);
    setLabel(Texts::ParamsLabelIdle);
    ctx_.prompter.show(text, title, MsgButtons::Ok, icon);
    if (self)
        endTransfer();
}

void ParametersWindow::writesFailed()
{
    QPointer<ParametersWindow> self(this);
    ctx_.prompter.show(Texts::CheckCable, Texts::ComErrTitle, MsgButtons::Ok, MsgIcon::None);
    if (self)
        closeWindow();
}

void ParametersWindow::ReportComFailure()
{
    ctx_.prompter.show(Texts::CheckCable, Texts::ComErrTitle, MsgButtons::Ok, MsgIcon::None);
    ComFailed = true;
}

ParameterTransfer ParametersWindow::driveTransfer()
{
    return ParameterTransfer(ctx_.link, ctx_.access, this);
}

ParametersWindow::Outcome ParametersWindow::reported(ParameterTransfer::Status status)
{
    switch (status) {
    case ParameterTransfer::Status::Done: return Outcome::Done;
    case ParameterTransfer::Status::OwnerGone: return Outcome::Gone;
    default: break;
    }
    // A direct transaction gave up (or the link refused it): told once.
    QPointer<ParametersWindow> self(this);
    ReportComFailure();
    return self ? Outcome::GaveUp : Outcome::Gone;
}

ParametersWindow::Outcome ParametersWindow::ReadParameters()
{
    const ParameterTransfer::ReadResult read = driveTransfer().readRam(table_);
    if (read.status == ParameterTransfer::Status::OwnerGone)
        return Outcome::Gone;
    // The registers read before a failure keep their new values.
    read.applyTo(table_);
    return reported(read.status);
}

ParametersWindow::WriteOutcome ParametersWindow::writeAndVerify(const ParameterTransfer::Values &values)
{
    const ParameterTransfer::WriteResult written = driveTransfer().writeRam(table_, values);
    if (written.status == ParameterTransfer::Status::OwnerGone)
        return WriteOutcome::Gone;
    mismatches_.clear();
    ramState_ = RamState::Unverified;
    if (written.status != ParameterTransfer::Status::Done || written.anyFailed()) {
        setDriveValues(std::nullopt); // what the drive holds now is not known
        return WriteOutcome::WriteFailed;
    }
    // A drive can answer a write and keep its old value (a register it
    // guards, a value it clips): only reading back shows what it holds.
    const ParameterTransfer::VerifyResult check = driveTransfer().verify(table_, written.sent);
    if (check.status == ParameterTransfer::Status::OwnerGone)
        return WriteOutcome::Gone;
    if (check.status != ParameterTransfer::Status::Done) {
        setDriveValues(std::nullopt);
        reported(check.status); // the communication error, once
        return WriteOutcome::ReadFailed;
    }
    ParamTable held = table_;
    check.readBack.applyTo(held);
    setDriveValues(ParameterTransfer::valuesOf(held));
    mismatches_ = check.mismatches;
    if (!check.ok())
        return WriteOutcome::Mismatch;
    ramState_ = RamState::Verified;
    return WriteOutcome::Verified;
}

QString ParametersWindow::mismatchText() const
{
    QStringList lines{Texts::VerifyMismatchHead};
    for (const ParameterTransfer::Mismatch &m : mismatches_) {
        const ParamEntry &e = table_[m.row];
        const QString unit = e.range().unitText();
        const auto shown = [&](quint16 word) {
            const QString n = Numbers::shortest(double(e.fromRegister(word)));
            return unit.isEmpty() ? n : n + QLatin1Char(' ') + unit;
        };
        lines << Texts::VerifyMismatchLine.arg(m.name, shown(m.sent), shown(m.read));
    }
    return lines.join(QLatin1Char('\n')) + Texts::VerifyMismatchTail;
}

void ParametersWindow::writeNotVerified(WriteOutcome outcome)
{
    switch (outcome) {
    case WriteOutcome::WriteFailed: writesFailed(); return;
    case WriteOutcome::ReadFailed: closeWindow(); return; // told already
    case WriteOutcome::Mismatch: transferDone(mismatchText(), Texts::VerifyMismatchTitle, MsgIcon::Exclamation); return;
    case WriteOutcome::Verified:
    case WriteOutcome::Gone: return;
    }
}

bool ParametersWindow::previewed(const ParameterTransfer::Values &target, const QString &note)
{
    WritePlan plan = WritePlan::between(table_, driveValues_, target);
    plan.note = note;
    return previewer_->confirm(this, plan);
}

ParametersWindow::Outcome ParametersWindow::StoreToEeprom()
{
    return reported(driveTransfer().storeToEeprom());
}

void ParametersWindow::readRam()
{
    if (busy())
        return;
    Sequence transfer(*this, Hold::None);
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(Texts::ParamsLabelReading);
    if (records_->shown())
        RemoveShownRecords();
    const Outcome o = ReadParameters();
    if (o == Outcome::Gone)
        return;
    hold.reset();
    if (ComFailed) {
        closeWindow(); // once the transfer has ended
        return;
    }
    setDriveValues(ParameterTransfer::valuesOf(table_));
    takeSnapshot(Texts::SnapshotRead);
    FillTable();
    transferDone(Texts::ReadDone, Texts::PromptBlankTitle, MsgIcon::Information);
}

void ParametersWindow::writeRam()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    if (!records_->shown()) {
        ctx_.prompter.show(Texts::ReadBeforeWriting, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
        return;
    }
    // A value its register cannot hold would go out wrapped or not at all:
    // nothing is written while any row has one.
    const ParameterTransfer::Values values = ParameterTransfer::valuesOf(table_);
    QStringList unfit;
    for (const ParameterTransfer::Unfit &u : ParameterTransfer::unfitValues(table_, values))
        unfit << Texts::ValueDoesNotFit.arg(u.name, Numbers::shortest(double(u.value))).arg(u.reg);
    if (!unfit.isEmpty()) {
        ctx_.prompter.show(unfit.join(QLatin1Char('\n')) + Texts::NothingWritten, Texts::PromptTitle, MsgButtons::Ok,
                           MsgIcon::Exclamation);
        return;
    }
    Sequence transfer(*this, Hold::None); // the notice below is modal: no second transfer, no close meanwhile
    ctx_.prompter.show(Texts::ReadBeforeSaving, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
    if (!self)
        return;
    const bool go = previewed(values, QString());
    if (!self || !go)
        return;
    takeSnapshot(Texts::SnapshotBeforeWrite);
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(Texts::ParamsLabelWriting);
    const WriteOutcome outcome = writeAndVerify(values);
    if (outcome == WriteOutcome::Gone || !self)
        return;
    hold.reset();
    setLabel(Texts::ParamsLabelIdle);
    if (outcome == WriteOutcome::Verified)
        transferDone(Texts::WriteDone, Texts::PromptTitle, MsgIcon::None);
    else
        writeNotVerified(outcome);
}

void ParametersWindow::writeEeprom()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    Sequence transfer(*this, Hold::None);
    // After a write whose read-back did not match, the question says so.
    const QString question =
        ramState_ == RamState::Unverified ? Texts::ConfirmEeprom + Texts::EepromRamUnverified : Texts::ConfirmEeprom;
    const MsgResult answer = ctx_.prompter.show(question, Texts::PromptTitle, MsgButtons::YesNo, MsgIcon::Information);
    if (!self)
        return;
    if (answer != MsgResult::Yes) {
        endTransfer();
        return;
    }
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(Texts::ParamsLabelStoring);
    if (StoreToEeprom() == Outcome::Gone)
        return;
    hold.reset();
    if (ComFailed)
        closeWindow();
    else
        transferDone(Texts::EepromDone, Texts::PromptFullBangTitle, MsgIcon::None);
}

void ParametersWindow::resetDriver()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    Sequence transfer(*this, Hold::None);
    // It overwrites the drive and stores to EEPROM: nothing goes without a yes.
    const ParameterTransfer::Values defaults = ParameterTransfer::defaultsOf(table_);
    const bool go = previewed(defaults, Texts::ResetPreviewNote);
    if (!self || !go)
        return;
    takeSnapshot(Texts::SnapshotBeforeReset);
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(Texts::ParamsLabelResetting);
    const WriteOutcome outcome = writeAndVerify(defaults);
    if (outcome == WriteOutcome::Gone || !self)
        return;
    if (outcome != WriteOutcome::Verified) {
        // Storing now would make a half-reset or unverified set permanent.
        hold.reset();
        setLabel(Texts::ParamsLabelIdle);
        writeNotVerified(outcome);
        return;
    }
    if (StoreToEeprom() == Outcome::Gone)
        return;
    hold.reset();
    if (ComFailed)
        closeWindow();
    else
        transferDone(Texts::ResetDone, Texts::PromptLowerFullBangTitle, MsgIcon::None);
}

void ParametersWindow::takeSnapshot(const QString &label)
{
    if (driveValues_)
        snapshots_ << Snapshot{label.arg(snapshots_.size() + 1), *driveValues_};
}

void ParametersWindow::restoreSnapshot()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    Sequence transfer(*this, Hold::None); // the chooser, the preview and any message are modal
    if (snapshots_.isEmpty()) {
        ctx_.prompter.show(Texts::NoSnapshot, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
        return;
    }
    QStringList labels;
    for (const Snapshot &s : std::as_const(snapshots_))
        labels << s.label;
    const int chosen = previewer_->chooseSnapshot(this, labels);
    if (!self || chosen < 0 || chosen >= snapshots_.size())
        return;
    const Snapshot snapshot = snapshots_[chosen];
    const bool go = previewed(snapshot.values, Texts::RestoreNote.arg(snapshot.label));
    if (!self || !go)
        return;
    takeSnapshot(Texts::SnapshotBeforeRestore);
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(Texts::ParamsLabelWriting);
    const WriteOutcome outcome = writeAndVerify(snapshot.values);
    if (outcome == WriteOutcome::Gone || !self)
        return;
    hold.reset();
    setLabel(Texts::ParamsLabelIdle);
    if (outcome == WriteOutcome::Verified || outcome == WriteOutcome::Mismatch) {
        // The grid shows what was restored, as after a file load.
        for (int i = 0; i < ParamTable::Size; ++i)
            table_[i].Value = snapshot.values[size_t(i)];
        if (records_->shown())
            RemoveShownRecords();
        FillTable();
    }
    if (outcome == WriteOutcome::Verified)
        transferDone(Texts::WriteDone, Texts::PromptTitle, MsgIcon::None);
    else
        writeNotVerified(outcome);
}

// ---- parameter files --------------------------------------------------------

bool ParametersWindow::LoadParameterFile()
{
    QPointer<ParametersWindow> self(this);
    const QString path = dialogs_->openFileName(this, OpenFilters);
    if (!self || path.isEmpty())
        return false;
    const QString before = progressLabel_->text();
    setLabel(path);
    const ParamFile::LoadResult result = ParamFile::load(path);
    if (!result.set) {
        setLabel(before);
        ctx_.prompter.show(Texts::FileNotLoaded.arg(path, result.reason), Texts::PromptTitle, MsgButtons::Ok,
                           MsgIcon::Exclamation);
        return false;
    }
    for (int i = 0; i < ParamTable::Size; ++i) {
        table_[i].Name = result.set->names[size_t(i)];
        table_[i].Value = result.set->values[size_t(i)];
    }
    ++FilesLoaded;
    return true;
}

void ParametersWindow::readFromDisk()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    Sequence transfer(*this, Hold::None); // the dialog and any message are modal
    LoadParameterFile();
    if (!self || FilesLoaded == 0)
        return;
    RemoveShownRecords();
    FillTable();
}

void ParametersWindow::SaveParameterFile()
{
    QPointer<ParametersWindow> self(this);
    const QString path = dialogs_->saveFileName(this, SaveFilters);
    if (!self || path.isEmpty())
        return;
    QString error;
    if (!ParamFile::save(path, table_, &error))
        ctx_.prompter.show(Texts::FileNotSaved.arg(path, error), Texts::PromptTitle, MsgButtons::Ok,
                           MsgIcon::Exclamation);
}

void ParametersWindow::saveToDisk()
{
    if (busy())
        return;
    if (!records_->shown()) {
        ctx_.prompter.show(Texts::ReadOrOpenBeforeSaving, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
        return;
    }
    Sequence transfer(*this, Hold::None); // the dialog and any message are modal
    SaveParameterFile();
}
