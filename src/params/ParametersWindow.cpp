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
#include "shell/FormTable.h"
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

// The window's controls; the toolbar spans the window's width, the
// progress label takes the size of its text.
constexpr Form::Control kForm[] = {
    {"Toolbar1", Form::make<QToolBar>, "", 0, 0, 10260, 555},
    {"Label1", Form::make<QLabel>, "", 720, 720},
    {"MSFlexGrid1", Form::make<QTableView>, "", 240, 1080, 6735, 3735},
    {"readdata", Form::make<QPushButton>, "Read RAM", 8040, 1080, 2055, 735},
    {"writedata", Form::make<QPushButton>, "Write RAM", 8040, 2040, 2055, 735},
    {"EEProm", Form::make<QPushButton>, "Write EEprom", 8040, 3000, 2055, 735},
    {"reset", Form::make<QPushButton>, "Reset Driver", 8040, 4080, 2055, 735},
};

void styleProgressLabel(QLabel *label)
{
    label->setTextFormat(Qt::PlainText); // it shows the path of a loaded file
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(14.25);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label->setPalette(pal);
    label->setAlignment(Qt::AlignCenter);
    label->adjustSize();
}

void styleGrid(QTableView *grid)
{
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // The grid's widths were laid out for a small dialog font; at 8 pt the
    // header and most names fit them.
    QFont gridFont = grid->font();
    gridFont.setPointSizeF(8);
    grid->setFont(gridFont);
    grid->horizontalHeader()->setFont(gridFont);
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->setWordWrap(false);
}
} // namespace

// "*.kvd" is both the entry's text and its pattern: with a pattern in
// parentheses after it the dialog would list the entry as "*.kvd (*.kvd)".
const QStringList ParametersWindow::OpenFilters{QStringLiteral("*.kvd"), QStringLiteral("All Files (*.*)")};
const QStringList ParametersWindow::SaveFilters{QStringLiteral("*.kvd")};

ParametersWindow::ParametersWindow(AppContext &ctx, QWidget *parent)
    : TaskWindow(ctx.link, parent), ctx_(ctx), ownDialogs_(std::make_unique<QtFileDialogs>()),
      dialogs_(ownDialogs_.get()), ownPreviewer_(std::make_unique<DialogWritePreviewer>()),
      previewer_(ownPreviewer_.get()), session_(ctx.link, ctx.access, this)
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
    hooks.rangeNote = [this](int row) { return session_.table()[row].rangeNote(); };
    gridModel_ = new PendingGridModel(std::move(hooks), this);
    gridModel_->setSourceModel(records_->database().model());
    grid_->setModel(gridModel_);
    connect(records_->database().model(), &QAbstractItemModel::modelReset, this, &ParametersWindow::applyGridLayout);
    connect(records_, &ParamRecords::switchedToMemory, this, &ParametersWindow::warnDatabase);
    records_->open();
    applyGridLayout();
    session_.onDriveValuesChanged([this] { driveValuesChanged(); });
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
    Form::build(this, kForm);

    toolbar_ = Form::get<QToolBar>(this, "Toolbar1");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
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

    progressLabel_ = Form::get<QLabel>(this, "Label1");
    progressLabel_->setText(Texts::ParamsLabelStart);
    styleProgressLabel(progressLabel_);

    grid_ = Form::get<QTableView>(this, "MSFlexGrid1");
    styleGrid(grid_);
    // A value is edited by double-click, F2 or Enter on its row, whichever cell was hit.
    connect(grid_, &QTableView::doubleClicked, this, &ParametersWindow::editCurrentRow);
    grid_->installEventFilter(this);

    const std::pair<const char *, void (ParametersWindow::*)()> commands[] = {
        {"readdata", &ParametersWindow::readRam},
        {"writedata", &ParametersWindow::writeRam},
        {"EEProm", &ParametersWindow::writeEeprom},
        {"reset", &ParametersWindow::resetDriver}};
    for (const auto &[name, slot] : commands) {
        auto *b = Form::get<QPushButton>(this, name);
        connect(b, &QPushButton::clicked, this, slot);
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
    records_->FillTable(session_.table());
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
        sources.table = [this]() -> const ParamTable & { return session_.table(); };
        sources.drive = [this] { return session_.driveValues(); };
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
    ParamEntry &e = session_.table()[row];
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
    return session_.pending(row);
}

void ParametersWindow::driveValuesChanged()
{
    // Only the window's own records carry marks: the table's last rows.
    const int shown = int(records_->shownIds().size());
    if (shown > 0)
        gridModel_->marksChanged(gridModel_->rowCount() - shown, gridModel_->rowCount() - 1);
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

void ParametersWindow::transferDone(Sequence &s, const QString &text, const QString &title, MsgIcon icon)
{
    setLabel(Texts::ParamsLabelIdle);
    s.wait([&] { ctx_.prompter.show(text, title, MsgButtons::Ok, icon); });
    endTransfer();
}

void ParametersWindow::writesFailed(Sequence &s)
{
    s.wait([&] { ctx_.prompter.show(Texts::CheckCable, Texts::ComErrTitle, MsgButtons::Ok, MsgIcon::None); });
    closeWindow();
}

void ParametersWindow::ReportComFailure(Sequence &s)
{
    s.wait([&] { ctx_.prompter.show(Texts::CheckCable, Texts::ComErrTitle, MsgButtons::Ok, MsgIcon::None); });
    ComFailed = true;
}

void ParametersWindow::runTransfer(const QString &label, const std::function<bool(Sequence &)> &ask,
                                   const std::function<ParameterSession::Outcome()> &transfer,
                                   const std::function<void(Sequence &, const ParameterSession::Outcome &)> &report)
{
    if (busy())
        return;
    // Not holding the link yet: the questions are modal, and the sequence
    // alone keeps a second transfer and a close away meanwhile.
    run(
        [&](Sequence &s) {
            if (ask && !ask(s))
                return;
            std::optional<LinkHold> hold(std::in_place, ctx_.link);
            beginTransfer(label);
            const ParameterSession::Outcome outcome = s.wait(transfer);
            if (outcome.gone())
                return;
            toldAtOnce(s, outcome);
            hold.reset();
            report(s, outcome);
        },
        Hold::None);
}

void ParametersWindow::toldAtOnce(Sequence &s, const ParameterSession::Outcome &outcome)
{
    // A read, read-back or store that gave up is told while the link is
    // still held; a write that failed is told once the label is back.
    if (outcome.end == ParameterSession::Outcome::End::Failed && outcome.step != ParameterSession::Step::Write)
        ReportComFailure(s);
}

void ParametersWindow::writeReported(Sequence &s, const ParameterSession::Outcome &outcome, const QString &doneText,
                                     const QString &doneTitle)
{
    using End = ParameterSession::Outcome::End;
    if (outcome.end == End::Failed && outcome.step == ParameterSession::Step::Store) {
        closeWindow(); // told already
        return;
    }
    setLabel(Texts::ParamsLabelIdle);
    if (outcome.ok())
        transferDone(s, doneText, doneTitle, MsgIcon::None);
    else if (outcome.end == End::Mismatch)
        transferDone(s, session_.mismatchText(outcome, ParameterSession::MismatchForm::Message),
                     Texts::VerifyMismatchTitle, MsgIcon::Exclamation);
    else if (outcome.step == ParameterSession::Step::Write)
        writesFailed(s); // the communication error, then the window goes
    else
        closeWindow(); // the read-back gave up: told already
}

bool ParametersWindow::tableShown(const QString &otherwise)
{
    if (records_->shown())
        return true;
    ctx_.prompter.show(otherwise, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
    return false;
}

bool ParametersWindow::previewed(const ParameterTransfer::Values &target, const QString &note)
{
    WritePlan plan = WritePlan::between(session_.table(), session_.driveValues(), target);
    plan.note = note;
    return previewer_->confirm(this, plan);
}

void ParametersWindow::readRam()
{
    runTransfer(
        Texts::ParamsLabelReading, {},
        [this] {
            if (records_->shown())
                RemoveShownRecords();
            return session_.read();
        },
        [this](Sequence &s, const ParameterSession::Outcome &outcome) {
            if (!outcome.ok()) {
                closeWindow(); // told already; once the transfer has ended
                return;
            }
            session_.takeSnapshot(Texts::SnapshotRead);
            FillTable();
            transferDone(s, Texts::ReadDone, Texts::PromptBlankTitle, MsgIcon::Information);
        });
}

void ParametersWindow::writeRam()
{
    if (busy() || !tableShown(Texts::ReadBeforeWriting))
        return;
    // A value its register cannot hold would go out wrapped or not at all:
    // nothing is written while any row has one.
    const ParameterTransfer::Values values = ParameterTransfer::valuesOf(session_.table());
    QStringList unfit;
    for (const ParameterTransfer::Unfit &u : ParameterTransfer::unfitValues(session_.table(), values))
        unfit << Texts::ValueDoesNotFit.arg(u.name, Numbers::shortest(double(u.value))).arg(u.reg);
    if (!unfit.isEmpty()) {
        ctx_.prompter.show(unfit.join(QLatin1Char('\n')) + Texts::NothingWritten, Texts::PromptTitle, MsgButtons::Ok,
                           MsgIcon::Exclamation);
        return;
    }
    runTransfer(
        Texts::ParamsLabelWriting,
        [this, values](Sequence &s) {
            s.wait([&] {
                ctx_.prompter.show(Texts::ReadBeforeSaving, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
            });
            return s.wait([&] { return previewed(values, QString()); });
        },
        [this, values] {
            session_.takeSnapshot(Texts::SnapshotBeforeWrite);
            return session_.write(values);
        },
        [this](Sequence &s, const ParameterSession::Outcome &outcome) {
            writeReported(s, outcome, Texts::WriteDone, Texts::PromptTitle);
        });
}

void ParametersWindow::writeEeprom()
{
    runTransfer(
        Texts::ParamsLabelStoring,
        [this](Sequence &s) {
            // After a write whose read-back did not match, the question says so.
            const QString question = session_.ramState() == ParameterSession::RamState::Unverified
                                         ? Texts::ConfirmEeprom + Texts::EepromRamUnverified
                                         : Texts::ConfirmEeprom;
            const MsgResult answer = s.wait([&] {
                return ctx_.prompter.show(question, Texts::PromptTitle, MsgButtons::YesNo, MsgIcon::Information);
            });
            if (answer != MsgResult::Yes)
                endTransfer();
            return answer == MsgResult::Yes;
        },
        [this] { return session_.store(); },
        [this](Sequence &s, const ParameterSession::Outcome &outcome) {
            if (!outcome.ok())
                closeWindow(); // told already
            else
                transferDone(s, Texts::EepromDone, Texts::PromptFullBangTitle, MsgIcon::None);
        });
}

void ParametersWindow::resetDriver()
{
    // It overwrites the drive and stores to EEPROM: nothing goes without a
    // yes, and a half-reset or unverified set is never made permanent.
    runTransfer(
        Texts::ParamsLabelResetting,
        [this](Sequence &s) {
            return s.wait(
                [&] { return previewed(ParameterTransfer::defaultsOf(session_.table()), Texts::ResetPreviewNote); });
        },
        [this] {
            session_.takeSnapshot(Texts::SnapshotBeforeReset);
            return session_.reset();
        },
        [this](Sequence &s, const ParameterSession::Outcome &outcome) {
            writeReported(s, outcome, Texts::ResetDone, Texts::PromptLowerFullBangTitle);
        });
}

void ParametersWindow::restoreSnapshot()
{
    int chosen = -1;
    runTransfer(
        Texts::ParamsLabelWriting,
        [this, &chosen](Sequence &s) {
            const QList<Snapshot> &snapshots = session_.snapshots();
            if (snapshots.isEmpty()) {
                s.wait([&] {
                    ctx_.prompter.show(Texts::NoSnapshot, Texts::PromptTitle, MsgButtons::Ok, MsgIcon::Information);
                });
                return false;
            }
            QStringList labels;
            for (const Snapshot &snapshot : snapshots)
                labels << snapshot.label;
            chosen = s.wait([&] { return previewer_->chooseSnapshot(this, labels); });
            if (chosen < 0 || chosen >= session_.snapshots().size())
                return false;
            const Snapshot snapshot = session_.snapshots()[chosen];
            return s.wait([&] { return previewed(snapshot.values, Texts::RestoreNote.arg(snapshot.label)); });
        },
        [this, &chosen] {
            session_.takeSnapshot(Texts::SnapshotBeforeRestore);
            return session_.restore(chosen);
        },
        [this](Sequence &s, const ParameterSession::Outcome &outcome) {
            // Read back in full: the grid shows what was restored, as after a file load.
            if (outcome.readBackAsWritten) {
                if (records_->shown())
                    RemoveShownRecords();
                FillTable();
            }
            writeReported(s, outcome, Texts::WriteDone, Texts::PromptTitle);
        });
}

// ---- parameter files --------------------------------------------------------

bool ParametersWindow::LoadParameterFile(Sequence &s)
{
    const QString path = s.wait([&] { return dialogs_->openFileName(this, OpenFilters); });
    if (path.isEmpty())
        return false;
    const QString before = progressLabel_->text();
    setLabel(path);
    const ParamFile::LoadResult result = ParamFile::load(path);
    if (!result.set) {
        setLabel(before);
        s.wait([&] {
            ctx_.prompter.show(Texts::FileNotLoaded.arg(path, result.reason), Texts::PromptTitle, MsgButtons::Ok,
                               MsgIcon::Exclamation);
        });
        return false;
    }
    for (int i = 0; i < ParamTable::Size; ++i) {
        session_.table()[i].Name = result.set->names[size_t(i)];
        session_.table()[i].Value = result.set->values[size_t(i)];
    }
    ++FilesLoaded;
    return true;
}

void ParametersWindow::readFromDisk()
{
    if (busy())
        return;
    // The dialog and any message are modal.
    run(
        [this](Sequence &s) {
            LoadParameterFile(s);
            if (FilesLoaded == 0)
                return;
            RemoveShownRecords();
            FillTable();
        },
        Hold::None);
}

void ParametersWindow::SaveParameterFile(Sequence &s)
{
    const QString path = s.wait([&] { return dialogs_->saveFileName(this, SaveFilters); });
    if (path.isEmpty())
        return;
    QString error;
    if (!ParamFile::save(path, session_.table(), &error))
        s.wait([&] {
            ctx_.prompter.show(Texts::FileNotSaved.arg(path, error), Texts::PromptTitle, MsgButtons::Ok,
                               MsgIcon::Exclamation);
        });
}

void ParametersWindow::saveToDisk()
{
    if (busy() || !tableShown(Texts::ReadOrOpenBeforeSaving))
        return;
    // The dialog and any message are modal.
    run([this](Sequence &s) { SaveParameterFile(s); }, Hold::None);
}
