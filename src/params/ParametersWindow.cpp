#include "params/ParametersWindow.h"

#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/Prompter.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "params/FileDialogs.h"
#include "params/FillFlag.h"
#include "params/ParamDatabase.h"
#include "params/ParamFile.h"
#include "shell/AppContext.h"
#include "shell/Twips.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

namespace
{
// Texts of Label1 while a transfer runs.
const QString kLabelReading = QStringLiteral("Data from the drive returns, please wait...");
const QString kLabelWriting = QStringLiteral("Writing drive chip, please wait...");
const QString kLabelStoring = QStringLiteral("Writing driver EEPROM, please wait…");
const QString kLabelResetting = QStringLiteral(" Write drivers, please wait... ");

const QString kComErrorText = QStringLiteral("Please check if the communication cable or the drive is ok！");
const QString kComErrorTitle = QStringLiteral("Com Err！");

// Direct transactions: the first attempt and up to eleven repeats.
constexpr int kAttempts = 12;
// The store command takes the drive a while: extra waits before and after its reply.
constexpr int kStoreBeforeReplyMs = 1000;
constexpr int kStoreAfterReplyMs = 500;
// Pause between consecutive writes of a parameter sequence.
constexpr int kWritePacingMs = 50;

// Grid column widths in twips: the hidden record id, then the four fields.
constexpr std::array<int, 5> kColumnTwips{0, 1900, 1200, 1800, 1800};
} // namespace

const QString ParametersWindow::LabelStart = QStringLiteral("Read and Write Parameters to Driver");
const QString ParametersWindow::LabelIdle = QStringLiteral("Read and Write Parameters to Drive");
// "*.kvd" is both the entry's text and its pattern: with a pattern in
// parentheses after it the dialog would list the entry as "*.kvd (*.kvd)".
const QStringList ParametersWindow::OpenFilters{QStringLiteral("*.kvd"), QStringLiteral("All Files (*.*)")};
const QStringList ParametersWindow::SaveFilters{QStringLiteral("*.kvd")};

ParametersWindow::ParametersWindow(AppContext &ctx, QWidget *parent)
    : TaskWindow(ctx.link, parent), ctx_(ctx), ownDialogs_(std::make_unique<QtFileDialogs>()),
      dialogs_(ownDialogs_.get())
{
    ComFailed = false;
    FilesLoaded = 0;
    buildForm();
    move(twips(2000), twips(500));

    db_ = new ParamDatabase(ctx_.dataDir, this);
    db_->setObjectName(QStringLiteral("Data1"));
    grid_->setModel(db_->model());
    connect(db_->model(), &QAbstractItemModel::modelReset, this, &ParametersWindow::applyGridLayout);
    db_->open();
    applyGridLayout();

    const FillFlag::State flag = FillFlag::read(ctx_.dataDir);
    if (flag.filling) {
        staleFrom_ = flag.fillFrom;
        dele_->start();
    }
    DataShown = false;
}

ParametersWindow::~ParametersWindow()
{
    // Torn down without a close (the program ending): the records still go.
    if (!isClosed())
        releaseTable();
    // The database goes now, while this is still a whole ParametersWindow. Left to
    // ~QWidget it would die after this body has run, and the model reset it
    // sends on its way out would reach applyGridLayout() on a half-destroyed
    // window whose grid is already gone.
    disconnect(db_->model(), nullptr, this, nullptr);
    grid_->setModel(nullptr);
    delete db_;
    db_ = nullptr;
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
    for (const auto &t : tools) {
        QAction *a = toolbar_->addAction(style()->standardIcon(t.icon), QString::fromLatin1(t.text));
        a->setObjectName(QStringLiteral("Toolbar1_%1").arg(++n));
        if (t.slot)
            connect(a, &QAction::triggered, this, t.slot);
        else
            connect(a, &QAction::triggered, this, &QWidget::close);
    }

    label_ = new QLabel(LabelStart, this);
    label_->setObjectName(QStringLiteral("Label1"));
    label_->setTextFormat(Qt::PlainText); // it shows the path of a loaded file
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(14.25);
    label_->setFont(font);
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    label_->setPalette(pal);
    label_->setAlignment(Qt::AlignCenter);
    label_->move(twips(720), twips(720));
    label_->adjustSize();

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
        buttons_ << b;
    }

    dele_ = new QTimer(this);
    dele_->setObjectName(QStringLiteral("dele"));
    dele_->setInterval(10);
    dele_->setSingleShot(true);
    connect(dele_, &QTimer::timeout, this, &ParametersWindow::CleanUpStaleRecords);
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
    if (db_->inMemory())
        warnDatabase();
}

void ParametersWindow::setFileDialogs(FileDialogs *dialogs)
{
    dialogs_ = dialogs ? dialogs : ownDialogs_.get();
}

void ParametersWindow::setLabel(const QString &text)
{
    label_->setText(text);
    label_->adjustSize();
}

void ParametersWindow::warnDatabase()
{
    if (databaseWarned_)
        return;
    databaseWarned_ = true;
    ctx_.prompter.show(tr("The parameter database %1 cannot be used:\n%2\n"
                          "The parameters are shown, but not kept in it.")
                           .arg(db_->filePath(), db_->lastError()),
                       QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Exclamation);
}

// ---- the table and the grid -------------------------------------------------

void ParametersWindow::FillTable()
{
    // A closed window has let its table go and never takes it up again.
    if (isClosed())
        return;
    // A clean-up still pending would take these records for leftovers.
    if (dele_->isActive())
        CleanUpStaleRecords();
    const bool inFile = !db_->inMemory();
    if (inFile)
        FillFlag::writeFilling(ctx_.dataDir, std::max<qint64>(db_->lastId(), 0));
    QList<qint64> ids = db_->append(table_);
    if (ids.isEmpty() && inFile) {
        // The file refused (locked, read-only, damaged): keep it as it is and
        // show the values from a table in memory.
        db_->switchToMemory();
        FillFlag::writeDone(ctx_.dataDir);
        ids = db_->append(table_);
        warnDatabase();
    }
    db_->refresh();
    if (inFile && !db_->inMemory())
        FillFlag::writeDone(ctx_.dataDir);
    shownIds_ = ids;
    DataShown = true;
}

void ParametersWindow::RemoveShownRecords()
{
    if (!DataShown)
        return;
    if (!shownIds_.isEmpty() && !db_->remove(shownIds_) && !db_->inMemory()) {
        // They could not go now: the next opening removes them.
        FillFlag::writeFilling(ctx_.dataDir, shownIds_.first() - 1);
    }
    shownIds_.clear();
    DataShown = false;
}

void ParametersWindow::CleanUpStaleRecords()
{
    dele_->stop();
    if (isClosed() || db_->inMemory() || !db_->isOpen())
        return;
    const int removed = db_->removeLast(ParamTable::Size, staleFrom_);
    db_->refresh();
    // Once the leftovers are gone the flag no longer describes the table;
    // left at 1 it would take older records at every later opening.
    if (removed >= 0)
        FillFlag::writeDone(ctx_.dataDir);
}

// ---- closing --------------------------------------------------------------

void ParametersWindow::releaseTable()
{
    dele_->stop();
    RemoveShownRecords();
    db_->close();
}

bool ParametersWindow::closing()
{
    releaseTable();
    ctx_.tasks.windowClosed(kind());
    return true;
}

// ---- transfers ------------------------------------------------------------

void ParametersWindow::beginTransfer(const QString &label)
{
    setLabel(label);
    for (QPushButton *b : std::as_const(buttons_))
        b->setEnabled(false);
    setEnabled(false);
}

void ParametersWindow::endTransfer()
{
    setEnabled(true);
    for (QPushButton *b : std::as_const(buttons_))
        b->setEnabled(true);
}

void ParametersWindow::transferDone(const QString &text, const QString &title, MsgIcon icon)
{
    QPointer<ParametersWindow> self(this);
    setLabel(LabelIdle);
    ctx_.prompter.show(text, title, MsgButtons::Ok, icon);
    if (self)
        endTransfer();
}

void ParametersWindow::writesFailed()
{
    QPointer<ParametersWindow> self(this);
    ctx_.prompter.show(kComErrorText, kComErrorTitle, MsgButtons::Ok, MsgIcon::None);
    if (self)
        closeWindow();
}

void ParametersWindow::ReportComFailure()
{
    ctx_.prompter.show(kComErrorText, kComErrorTitle, MsgButtons::Ok, MsgIcon::None);
    ComFailed = true;
}

ParametersWindow::Outcome ParametersWindow::directTransaction(const Exchange::Request &request, Exchange::Result *reply)
{
    QPointer<ParametersWindow> self(this);
    Exchange::Policy policy;
    policy.attempts = kAttempts;
    policy.settle = true;
    if (request.function == Reg::FnWrite && request.reg == Reg::Store) {
        policy.extraBeforeLookMs = kStoreBeforeReplyMs;
        policy.extraAfterLookMs = kStoreAfterReplyMs;
    }
    const Exchange::Result result = Exchange::run(ctx_.link, request, policy, this);
    if (result.outcome == Exchange::Outcome::OwnerGone)
        return Outcome::Gone;
    if (result.ok()) {
        if (reply)
            *reply = result;
        return Outcome::Done;
    }
    ReportComFailure();
    return self ? Outcome::GaveUp : Outcome::Gone;
}

ParametersWindow::Outcome ParametersWindow::ReadParameters()
{
    for (ParamEntry &e : table_) {
        Exchange::Result reply;
        const Outcome o = directTransaction(Exchange::Request::read(e.Register), &reply);
        if (o != Outcome::Done)
            return o;
        e.Value = e.fromRegister(reply.word());
    }
    return Outcome::Done;
}

ParametersWindow::Outcome ParametersWindow::writeSequence(const std::array<float, ParamTable::Size> &values,
                                                          bool &failed)
{
    QPointer<ParametersWindow> self(this);
    RegisterAccess &access = ctx_.access;
    ModbusLink &link = ctx_.link;
    failed = false;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const ParamEntry &e = table_[i];
        const float word = e.toRegister(values[size_t(i)]);
        const quint16 reg = e.Register;
        access.WriteReg(Reg::DriveAddress, reg, word);
        if (access.WriteFail)
            failed = true;
        if (i + 1 < ParamTable::Size)
            link.DelayMs(kWritePacingMs);
        if (!self)
            return Outcome::Gone;
    }
    return Outcome::Done;
}

ParametersWindow::Outcome ParametersWindow::StoreToEeprom()
{
    return directTransaction(Exchange::Request::write(Reg::Store, 1));
}

void ParametersWindow::readRam()
{
    if (busy())
        return;
    Sequence transfer(*this, Hold::None);
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(kLabelReading);
    if (DataShown)
        RemoveShownRecords();
    const Outcome o = ReadParameters();
    if (o == Outcome::Gone)
        return;
    hold.reset();
    if (ComFailed) {
        closeWindow(); // once the transfer has ended
        return;
    }
    FillTable();
    transferDone(QStringLiteral("Read finish successfully!"), QStringLiteral(" Prompt"), MsgIcon::Information);
}

void ParametersWindow::writeRam()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    if (!DataShown) {
        ctx_.prompter.show(QStringLiteral("Please read the data from the drive to open the preservation or already！"),
                           QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Information);
        return;
    }
    // A value its register cannot hold would go out wrapped or not at all:
    // nothing is written while any row has one.
    std::array<float, ParamTable::Size> values{};
    QStringList unfit;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const ParamEntry &e = table_[i];
        values[size_t(i)] = e.Value;
        if (!e.wireWord(e.Value))
            unfit << tr("%1 = %2 does not fit register %3.")
                         .arg(e.Name, Numbers::shortest(double(e.Value)))
                         .arg(e.Register);
    }
    if (!unfit.isEmpty()) {
        ctx_.prompter.show(unfit.join(QLatin1Char('\n')) + tr("\nNothing was written to the drive."),
                           QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Exclamation);
        return;
    }
    Sequence transfer(*this, Hold::None); // the notice below is modal: no second transfer, no close meanwhile
    ctx_.prompter.show(QStringLiteral("Please read RAM before saving configuration to a file.！"),
                       QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Information);
    if (!self)
        return;
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(kLabelWriting);
    bool failed = false;
    if (writeSequence(values, failed) == Outcome::Gone)
        return;
    hold.reset();
    setLabel(LabelIdle);
    if (failed)
        writesFailed();
    else
        transferDone(QStringLiteral("Write drive finish!"), QStringLiteral("Prompt"), MsgIcon::None);
}

void ParametersWindow::writeEeprom()
{
    if (busy())
        return;
    QPointer<ParametersWindow> self(this);
    Sequence transfer(*this, Hold::None);
    const MsgResult answer =
        ctx_.prompter.show(QStringLiteral("Please confirm whether the parameters for the driver existing parameters！"),
                           QStringLiteral("Prompt"), MsgButtons::YesNo, MsgIcon::Information);
    if (!self)
        return;
    if (answer != MsgResult::Yes) {
        endTransfer();
        return;
    }
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(kLabelStoring);
    if (StoreToEeprom() == Outcome::Gone)
        return;
    hold.reset();
    if (ComFailed)
        closeWindow();
    else
        transferDone(QStringLiteral("Write EEprom action is finished!"), QStringLiteral("Prompt！"), MsgIcon::None);
}

void ParametersWindow::resetDriver()
{
    if (busy())
        return;
    Sequence transfer(*this, Hold::None);
    std::optional<LinkHold> hold(std::in_place, ctx_.link);
    beginTransfer(kLabelResetting);
    std::array<float, ParamTable::Size> defaults{};
    for (int i = 0; i < ParamTable::Size; ++i)
        defaults[size_t(i)] = table_[i].DefaultValue;
    bool failed = false;
    if (writeSequence(defaults, failed) == Outcome::Gone)
        return;
    if (failed) {
        // Storing now would make a half-reset set permanent.
        hold.reset();
        writesFailed();
        return;
    }
    if (StoreToEeprom() == Outcome::Gone)
        return;
    hold.reset();
    if (ComFailed)
        closeWindow();
    else
        transferDone(QStringLiteral("Reset finish successfully!"), QStringLiteral("prompt！"), MsgIcon::None);
}

// ---- parameter files --------------------------------------------------------

bool ParametersWindow::LoadParameterFile()
{
    QPointer<ParametersWindow> self(this);
    const QString path = dialogs_->openFileName(this, OpenFilters);
    if (!self || path.isEmpty())
        return false;
    const QString before = label_->text();
    setLabel(path);
    const ParamFile::LoadResult result = ParamFile::load(path);
    if (!result.set) {
        setLabel(before);
        ctx_.prompter.show(
            tr("The file could not be loaded:\n%1\n%2\nThe parameters were not changed.").arg(path, result.reason),
            QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Exclamation);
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
        ctx_.prompter.show(
            tr("The file could not be saved:\n%1\n%2\nAny earlier file of that name is unchanged.").arg(path, error),
            QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Exclamation);
}

void ParametersWindow::saveToDisk()
{
    if (busy())
        return;
    if (!DataShown) {
        ctx_.prompter.show(QStringLiteral("Please read the drives or open has save the file！"),
                           QStringLiteral("Prompt"), MsgButtons::Ok, MsgIcon::Information);
        return;
    }
    Sequence transfer(*this, Hold::None); // the dialog and any message are modal
    SaveParameterFile();
}
