/*
 * Builds the port form and drives the opening of the serial port. A click goes through
 * openPortClicked(), which closes an open port at once; otherwise it waits for the first look at
 * the host's devices if the chosen entry has none yet, then for a free link, and ends in
 * openAndProbe(). The open button is turned off at the click and back on where an attempt ends, so
 * two attempts cannot overlap. Choices in the lists are copied into PortNo and PortSettings, which
 * the open reads when it runs, not when it was asked for.
 */
#include "shell/ComConfigWindow.h"

#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/OpenFailure.h"
#include "link/Registers.h"
#include "link/SerialPort.h"
#include "link/WhenLinkFree.h"
#include "shell/AppContext.h"
#include "shell/ConnectionTexts.h"
#include "shell/DeviceWatch.h"
#include "shell/FormTable.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "shell/Twips.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

namespace
{
// The button's text doubles as the window's record of the port: showPortState() compares it with
// kClose to notice a port that was closed elsewhere.
const QString kOpen = QStringLiteral("Open");
const QString kClose = QStringLiteral("Close");
// The drive's line settings after the baud rate: no parity, 8 data bits, 2 stop bits.
const QString kLineTail = QStringLiteral(",n,8,2");
// An entry's device in the drop-down, beside its name.
constexpr int kSummaryRole = Qt::UserRole + 1;

// The port list's drop-down: each entry's name, then its device, paler, so
// that the list tells which entry is which adapter without hovering.
class PortListDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The style draws the row without its text, then the name and the summary are painted over it
    // in two columns.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QString name = opt.text;
        // The name was copied out first; with the text empty, the style draws only the row's
        // background, selection and the like.
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        const bool selected = opt.state & QStyle::State_Selected;
        const int nameWidth = nameColumn(opt.fontMetrics);
        // In a row narrower than the name column the width left would be negative, so it stops at
        // 0.
        const QString summary = opt.fontMetrics.elidedText(index.data(kSummaryRole).toString(), Qt::ElideMiddle,
                                                           std::max(0, area.width() - nameWidth));
        painter->save();
        painter->setPen(opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, name);
        // The placeholder colour is meant for the normal background; a selected row takes the
        // highlight's own text colour at 80 % opacity instead.
        QColor dim = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
        if (selected)
            dim.setAlphaF(0.8f);
        painter->setPen(dim);
        painter->drawText(area.adjusted(nameWidth, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, summary);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics fm(option.font);
        // With a font height of 16, "COM12" 45 wide and a summary 200 wide, this asks for 61 + 200
        // + 32 = 293.
        const int wanted = nameColumn(fm) + fm.horizontalAdvance(index.data(kSummaryRole).toString()) + 2 * fm.height();
        size.setWidth(std::max(size.width(), wanted));
        return size;
    }

private:
    // One width for every row, so that the summaries line up; paint() and sizeHint() must both use
    // it or the summary would be cut short.
    static int nameColumn(const QFontMetrics &fm)
    {
        return fm.horizontalAdvance(QStringLiteral("COM12")) + fm.height();
    }
};

// The window's controls; Image1 spans the window's width.
constexpr Form::Control kForm[] = {
    {"Image1", Form::make<QLabel>, "", 0, 0, 4950, 1200},
    {"Frame1", Form::make<QGroupBox>, "Com Config", 240, 1320, 4470, 2280},
    {"Label1_0", Form::make<QLabel>, "Serial Port:", 360, 420, 1500, 330, "Frame1"},
    {"Combo1_0", Form::make<QComboBox>, "", 1920, 360, 2160, 390, "Frame1"},
    {"Label1_1", Form::make<QLabel>, "Baud   Rate:", 360, 1020, 1500, 330, "Frame1"},
    {"Combo1_1", Form::make<QComboBox>, "", 1920, 960, 2160, 390, "Frame1"},
    {"openPort", Form::make<QPushButton>, "Open", 1680, 1620, 1200, 450, "Frame1"},
    {"FastLink", Form::make<QCheckBox>, "Fast link", 360, 1680, 1260, 330, "Frame1"},
    {"DeviceFrame", Form::make<QGroupBox>, "Device", 240, 3660, 4470, 1620},
    {"PortDetails", Form::make<QLabel>, "", 180, 300, 4170, 1260, "DeviceFrame"},
};
} // namespace

// fastForAll_ is read from the link once, here, because openAndProbe() later changes the link's
// profile. The lists are filled and the other controls fetched before the signals are connected,
// since selectPort() already writes to the details label and the fast link box.
ComConfigWindow::ComConfigWindow(AppContext &ctx, DeviceWatch &devices, QWidget *parent)
    : ShellWindow(&ctx.link, parent), ctx_(ctx), devices_(devices), watchAlive_(&devices),
      fastForAll_(ctx.link.fastProfile())
{
    setObjectName(QStringLiteral("ComConfig"));
    setWindowTitle(QStringLiteral("Com Config"));
    // Taller than the window always was, by the device panel below the frame.
    setFixedSize(twips(4950), twips(5400));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    Form::build(this, kForm);
    auto *image = Form::get<QLabel>(this, "Image1");
    image->setPixmap(QPixmap(QStringLiteral(":/pictures/comconfig.svg")));
    image->setScaledContents(true);

    portList_ = Form::get<QComboBox>(this, "Combo1_0");
    portList_->setItemDelegate(new PortListDelegate(portList_));
    for (int com = 1; com <= PortMap::Count; ++com)
        portList_->addItem(QStringLiteral("COM%1").arg(com), com);
    baudList_ = Form::get<QComboBox>(this, "Combo1_1");
    for (const int baud : {9600, 19200, 38400})
        baudList_->addItem(QString::number(baud), baud);
    openPort_ = Form::get<QPushButton>(this, "openPort");
    setDefaultButton(openPort_);
    fastLink_ = Form::get<QCheckBox>(this, "FastLink");
    fastLink_->setToolTip(QStringLiteral("Sends each request in one piece and takes the reply as soon as it is "
                                         "whole, for drives and adapters that need no byte pacing. Kept for each "
                                         "device."));
    details_ = Form::get<QLabel>(this, "PortDetails");
    details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details_->setWordWrap(true);
    details_->setTextFormat(Qt::PlainText);
    // A serial number is something to copy.
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    connect(portList_, &QComboBox::currentIndexChanged, this, &ComConfigWindow::selectPort);
    connect(baudList_, &QComboBox::currentIndexChanged, this, &ComConfigWindow::selectBaud);
    connect(openPort_, &QPushButton::clicked, this, &ComConfigWindow::openPortClicked);
    connect(&devices_, &DeviceWatch::looked, this, &ComConfigWindow::showDevices);

    // Loading: the window's place, COM1 at 38400, the baud list fixed.
    move(twips(4500), twips(1500));
    // Filling the list has already made entry 0 current, and setting it again would emit nothing.
    // Going through -1 makes the change real, so selectPort() runs once for COM1; its call for -1
    // returns at once.
    portList_->setCurrentIndex(-1);
    portList_->setCurrentIndex(0);
    baudList_->setCurrentIndex(-1);
    baudList_->setCurrentIndex(baudList_->findText(QStringLiteral("38400")));
    portList_->setEnabled(true);
    baudList_->setEnabled(false);
    setFocusProxy(portList_);
    showPortState();
    showDevices();
}

// devices_ is a reference and cannot tell that its object is gone; watchAlive_ points to the same
// object and turns null then.
ComConfigWindow::~ComConfigWindow()
{
    // The main window's watch may have gone before its windows.
    if (watchAlive_)
        devices_.watch(this, false);
}

void ComConfigWindow::selectPort(int index)
{
    if (index < 0)
        return;
    PortNo = quint8(portList_->itemData(index).toInt());
    // An offer lasts only while its entry stays chosen: with COM3 offered, picking COM5 drops it.
    if (reopenOffer_ != PortNo)
        reopenOffer_ = 0;
    showDevices();
    showFastChoice();
}

// Made afresh for each call from the settings and the choice the program started with, so there is
// no copy here to keep in step.
LinkProfileMemory ComConfigWindow::fastMemory() const
{
    return {ctx_.settings, fastForAll_};
}

// Empty when nothing is known behind the entry, either because there is no device or because the
// first look has not finished; hasLooked() tells the two apart.
QString ComConfigWindow::chosenDevice() const
{
    return devices_.entry(PortNo).info.device;
}

void ComConfigWindow::showFastChoice()
{
    // While the port is open the box shows the profile in use.
    if (!ctx_.port.isOpen())
        fastLink_->setChecked(fastMemory().fastFor(chosenDevice()));
}

// Choosing 38400 gives "38400,n,8,2", the text openAndProbe() parses. An index of -1 leaves the
// last settings standing.
void ComConfigWindow::selectBaud(int index)
{
    if (index >= 0)
        PortSettings = baudList_->itemText(index) + kLineTail;
}

// Rewrites every entry's summary, then the details of the chosen one. It runs after each look, on
// a change of entry and on an offer to reopen.
void ComConfigWindow::showDevices()
{
    QStyleOptionViewItem option;
    option.initFrom(portList_->view());
    int widest = 0;
    for (int com = 1; com <= PortMap::Count; ++com) {
        // An entry that already has a device is shown as it is, even before the first look; only
        // an empty one says that the look is still going on.
        const bool unknown = !devices_.hasLooked() && devices_.entry(com).info.device.isEmpty();
        const QString summary =
            unknown ? ConnectionTexts::lookingSummary() : ConnectionTexts::entrySummary(devices_.entry(com));
        portList_->setItemData(com - 1, summary, kSummaryRole);
        portList_->setItemData(com - 1, summary, Qt::ToolTipRole);
        const QModelIndex index = portList_->model()->index(com - 1, 0);
        widest = std::max(widest, portList_->itemDelegate()->sizeHint(option, index).width());
    }
    // The drop-down is as wide as its longest line, wider than the list's box.
    portList_->view()->setMinimumWidth(widest + portList_->view()->verticalScrollBar()->sizeHint().width());
    // The closed box shows the tip of its current entry, so this follows the loop that writes the
    // tips.
    portList_->setToolTip(portList_->itemData(portList_->currentIndex(), Qt::ToolTipRole).toString());

    QString text = !devices_.hasLooked() && chosenDevice().isEmpty()
                       ? ConnectionTexts::looking(PortNo)
                       : ConnectionTexts::details(PortNo, devices_.entry(PortNo));
    // If the offered device goes away again the line disappears, while the offer itself stands and
    // the line returns with the device.
    if (reopenOffer_ == PortNo && devices_.entry(PortNo).present)
        text += QLatin1Char('\n') + ConnectionTexts::backAgain();
    details_->setText(text);
}

// During an open the port is already open before the probe has its answer, and showPortState()
// would then offer Close too early; hence the check for a running sequence.
void ComConfigWindow::showEvent(QShowEvent *event)
{
    // The port may have gone since the window was hidden (an unplugged
    // adapter closes itself): the button tells the port's real state.
    if (!busy())
        showPortState();
    devices_.watch(this, true);
    devices_.refresh();
    showFastChoice();
    ShellWindow::showEvent(event);
}

void ComConfigWindow::hideEvent(QHideEvent *event)
{
    if (watchAlive_)
        devices_.watch(this, false);
    ShellWindow::hideEvent(event);
}

// A closed port under a button that still reads "Close" was closed by something other than this
// button, and that is when portClosed() goes out.
void ComConfigWindow::showPortState()
{
    const bool open = ctx_.port.isOpen();
    if (!open && openPort_->text() == kClose)
        emit portClosed();
    openPort_->setText(open ? kClose : kOpen);
    portList_->setEnabled(!open);
    fastLink_->setEnabled(!open);
}

void ComConfigWindow::offerReopen(int com)
{
    if (ctx_.port.isOpen() || com < 1 || com > PortMap::Count)
        return;
    // Set before the entry changes: selectPort() then finds the offer equal to PortNo and keeps
    // it.
    reopenOffer_ = com;
    portList_->setCurrentIndex(com - 1);
    // When the entry was current already, setCurrentIndex() emits nothing, so the panel has to be
    // refreshed here.
    showDevices();
    openPort_->setFocus(Qt::OtherFocusReason);
}

void ComConfigWindow::openPortClicked()
{
    // The command can also be called without a click, and a button that is off means an attempt is
    // still under way.
    if (!openPort_->isEnabled())
        return;
    openPort_->setEnabled(false);
    if (ctx_.port.isOpen()) {
        ctx_.port.close();
        // The text changes before portClosed() goes out, so a handler that leads back to
        // showPortState() finds "Open" and the close is not told twice.
        openPort_->setText(kOpen);
        portList_->setEnabled(true);
        fastLink_->setEnabled(true);
        emit portClosed();
        openPort_->setEnabled(true);
        return;
    }
    if (!devices_.hasLooked() && chosenDevice().isEmpty()) {
        // The host's devices are not known yet: the entry's device is, once
        // the look under way lands (Open stays off until then).
        connect(&devices_, &DeviceWatch::looked, this, &ComConfigWindow::openWhenFree, Qt::SingleShotConnection);
        // The connection is made before the look is asked for, so that even a look that finishes
        // at once is caught. A look already under way serves as well.
        if (!devices_.looking())
            devices_.refresh();
        return;
    }
    openWhenFree();
}

void ComConfigWindow::openWhenFree()
{
    // The probe is a transaction: it waits for any window sequence that holds the link.
    whenLinkFree(ctx_.link, this, [this] { openAndProbe(); });
}

// Runs as a busy sequence that does not hold the link itself. Each step that handles events goes
// through s.wait(), which leaves the whole body if the window was deleted meanwhile; plain member
// access after such a step relies on that.
void ComConfigWindow::openAndProbe()
{
    run(
        [this](Sequence &s) {
            const auto settings = LineSettings::parse(PortSettings);
            // The link takes the rate in whole thousands: 38400 becomes 38, and 9600 becomes 9.
            ctx_.link.setBaudK(qint16(int(Numbers::leadingNumber(PortSettings)) / 1000));
            const QString device = chosenDevice();
            // The settings are dereferenced below, so text that did not parse has to end here too.
            if (device.isEmpty() || !settings) {
                failed(s, ConnectionTexts::noDevice(PortNo));
                return;
            }
            if (!ctx_.port.open(device, *settings)) {
                qWarning("cannot open %s: %s", qPrintable(device), qPrintable(ctx_.port.errorText()));
                // The context may carry no source of facts; an empty one stands in for it.
                const OpenFailure::FactSource facts = ctx_.openFacts ? *ctx_.openFacts : OpenFailure::FactSource{};
                failed(s, OpenFailure::explain(device, ctx_.port.lastOpenError(), facts, ctx_.port.errorText()));
                return;
            }

            // Read once and kept, because events are handled during the probe: what is remembered
            // afterwards is the profile the probe really used. The link must have it before the
            // probe goes out.
            const bool fast = fastLink_->isChecked();
            ctx_.link.setProfile(fast ? LinkProfile::Fast : LinkProfile::Prescribed);
            Exchange::Policy probe;
            probe.wait = Exchange::Wait::None;
            const Exchange::Result answer =
                s.wait([&] { return Exchange::run(ctx_.link, Exchange::Request::read(Reg::Kp), probe); });
            // Only a missing or incomplete reply fails the probe: a reply that
            // failed its checks still shows that a drive is there.
            if (answer.errCount > 10) {
                // Has to be read before close(), after which the port is closed in either case and
                // a lost adapter would look like a silent drive.
                const bool lost = !ctx_.port.isOpen();
                ctx_.port.close();
                QString cause = lost ? ConnectionTexts::lostWhileProbing(device)
                                     : ConnectionTexts::noAnswer(device, settings->baud);
                if (fast && !lost)
                    cause += QLatin1Char('\n') + ConnectionTexts::noAnswerFast();
                failed(s, cause);
                return;
            }
            // Remembered only after an answer, so a profile that got none is not stored for the
            // device.
            fastMemory().remember(device, fast);

            reopenOffer_ = 0;
            openPort_->setText(kClose);
            portList_->setEnabled(false);
            showDevices();
            hide();
            // Handlers of portOpened() may handle events or delete this window; going through
            // wait() keeps the next line from touching a button that is gone.
            s.wait([&] { emit portOpened(); });
            openPort_->setEnabled(true);
        },
        Hold::None);
}

// Uses the caller's sequence, so if the window goes while the message is up, both this function
// and the caller's body are left. Otherwise the button comes back on only once the message has
// been answered.
void ComConfigWindow::failed(Sequence &s, const QString &cause)
{
    const QString text = cause.isEmpty() ? Texts::ComNotFound : Texts::ComNotFound + QLatin1Char('\n') + cause;
    s.wait([&] { ctx_.prompter.show(text, Texts::ComErrPlainTitle, MsgButtons::Ok, MsgIcon::Exclamation); });
    openPort_->setEnabled(true);
}
