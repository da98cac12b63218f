#include "shell/ComConfigWindow.h"

#include "link/Exchange.h"
#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/Prompter.h"
#include "link/Registers.h"
#include "link/SerialPort.h"
#include "link/Texts.h"
#include "link/WhenLinkFree.h"
#include "shell/AppContext.h"
#include "shell/Twips.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace
{
const QString kOpen = QStringLiteral("Open");
const QString kClose = QStringLiteral("Close");
// The drive's line settings after the baud rate: no parity, 8 data bits, 2 stop bits.
const QString kLineTail = QStringLiteral(",n,8,2");
} // namespace

ComConfigWindow::ComConfigWindow(AppContext &ctx, const PortMap &ports, QWidget *parent)
    : ShellWindow(&ctx.link, parent), ctx_(ctx), ports_(ports)
{
    setObjectName(QStringLiteral("ComConfig"));
    setWindowTitle(QStringLiteral("Com Config"));
    setFixedSize(twips(4950), twips(3840));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *image = new QLabel(this);
    image->setObjectName(QStringLiteral("Image1"));
    image->setGeometry(0, 0, width(), twips(1200));
    image->setPixmap(QPixmap(QStringLiteral(":/pictures/comconfig.svg")));
    image->setScaledContents(true);

    auto *frame = new QGroupBox(QStringLiteral("Com Config"), this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(twipsRect(240, 1320, 4470, 2280));

    auto *portLabel = new QLabel(QStringLiteral("Serial Port:"), frame);
    portLabel->setObjectName(QStringLiteral("Label1_0"));
    portLabel->setGeometry(twipsRect(360, 420, 1500, 330));
    portList_ = new QComboBox(frame);
    portList_->setObjectName(QStringLiteral("Combo1_0"));
    portList_->setGeometry(twipsRect(1920, 360, 2160, 390));
    for (int com = 1; com <= PortMap::Count; ++com) {
        portList_->addItem(QStringLiteral("COM%1").arg(com), com);
        const QString device = ports_.device(com);
        const QString description = ports_.description(com);
        QString tip = device.isEmpty() ? QStringLiteral("no device") : device;
        if (!description.isEmpty())
            tip += QStringLiteral(" (%1)").arg(description);
        portList_->setItemData(com - 1, tip, Qt::ToolTipRole);
    }

    auto *baudLabel = new QLabel(QStringLiteral("Baud   Rate:"), frame);
    baudLabel->setObjectName(QStringLiteral("Label1_1"));
    baudLabel->setGeometry(twipsRect(360, 1020, 1500, 330));
    baudList_ = new QComboBox(frame);
    baudList_->setObjectName(QStringLiteral("Combo1_1"));
    baudList_->setGeometry(twipsRect(1920, 960, 2160, 390));
    for (const int baud : {9600, 19200, 38400})
        baudList_->addItem(QString::number(baud), baud);

    openPort_ = new QPushButton(kOpen, frame);
    openPort_->setObjectName(QStringLiteral("openPort"));
    openPort_->setGeometry(twipsRect(1680, 1620, 1200, 450));

    connect(portList_, &QComboBox::currentIndexChanged, this, &ComConfigWindow::selectPort);
    connect(baudList_, &QComboBox::currentIndexChanged, this, &ComConfigWindow::selectBaud);
    connect(openPort_, &QPushButton::clicked, this, &ComConfigWindow::openPortClicked);

    // Loading: the window's place, COM1 at 38400, the baud list fixed.
    move(twips(4500), twips(1500));
    portList_->setCurrentIndex(-1);
    portList_->setCurrentIndex(0);
    baudList_->setCurrentIndex(-1);
    baudList_->setCurrentIndex(baudList_->findText(QStringLiteral("38400")));
    portList_->setEnabled(true);
    baudList_->setEnabled(false);
    showPortState();
}

void ComConfigWindow::selectPort(int index)
{
    if (index < 0)
        return;
    PortNo = quint8(portList_->itemData(index).toInt());
    portList_->setToolTip(portList_->itemData(index, Qt::ToolTipRole).toString());
}

void ComConfigWindow::selectBaud(int index)
{
    if (index >= 0)
        PortSettings = baudList_->itemText(index) + kLineTail;
}

void ComConfigWindow::showEvent(QShowEvent *event)
{
    // The port may have gone since the window was hidden (an unplugged
    // adapter closes itself): the button tells the port's real state.
    if (!busy())
        showPortState();
    ShellWindow::showEvent(event);
}

void ComConfigWindow::showPortState()
{
    const bool open = ctx_.port.isOpen();
    if (!open && openPort_->text() == kClose)
        emit portClosed();
    openPort_->setText(open ? kClose : kOpen);
    portList_->setEnabled(!open);
}

void ComConfigWindow::openPortClicked()
{
    if (!openPort_->isEnabled())
        return;
    openPort_->setEnabled(false);
    if (ctx_.port.isOpen()) {
        ctx_.port.close();
        openPort_->setText(kOpen);
        portList_->setEnabled(true);
        emit portClosed();
        openPort_->setEnabled(true);
        return;
    }
    // The probe is a transaction: it waits for any window sequence that holds the link.
    whenLinkFree(ctx_.link, this, [this] { openAndProbe(); });
}

void ComConfigWindow::openAndProbe()
{
    Sequence sequence(*this, Hold::None);
    const auto settings = LineSettings::parse(PortSettings);
    ctx_.link.BaudK = qint16(int(Numbers::leadingNumber(PortSettings)) / 1000);
    const QString device = ports_.device(PortNo);
    if (device.isEmpty() || !settings || !ctx_.port.open(device, *settings)) {
        if (!device.isEmpty())
            qWarning("cannot open %s: %s", qPrintable(device), qPrintable(ctx_.port.errorText()));
        failed();
        return;
    }

    Exchange::Policy probe;
    probe.wait = Exchange::Wait::None;
    const Exchange::Result answer = Exchange::run(ctx_.link, Exchange::Request::read(Reg::Kp), probe);
    // Only a missing or incomplete reply fails the probe: a reply that
    // failed its checks still shows that a drive is there.
    if (answer.errCount > 10) {
        ctx_.port.close();
        failed();
        return;
    }

    openPort_->setText(kClose);
    portList_->setEnabled(false);
    hide();
    QPointer<ComConfigWindow> self(this);
    emit portOpened();
    if (self)
        openPort_->setEnabled(true);
}

void ComConfigWindow::failed()
{
    ctx_.prompter.show(Texts::ComNotFound, Texts::ComErrPlainTitle, MsgButtons::Ok, MsgIcon::Exclamation);
    openPort_->setEnabled(true);
}
