#include "faults/ErrCheckWindow.h"

#include "faults/Shapes.h"
#include "faults/Texts.h"
#include "link/FaultKinds.h"
#include "link/ModbusLink.h"
#include "link/Registers.h"
#include "shell/AppContext.h"
#include "shell/FormTable.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "shell/Twips.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

const QColor ErrCheckWindow::Red{255, 0, 0};
const QColor ErrCheckWindow::Green{0, 255, 0};

namespace
{

// The list beside the lamps, in twips: it shows by name what the hidden rows
// paint where no one sees it.
constexpr int kListLeft = 5985;
constexpr int kListWidth = 2820;
constexpr int kClientWidth = kListLeft + kListWidth + 60;

// Top edge of each lamp row, in twips. Rows 5 and 7..15 lie below the client
// area and are never painted.
constexpr int rowTop(int row)
{
    switch (row) {
    case 0: return 120;
    case 1: return 480;
    case 2:
    case 3: return 840;
    case 4: return 1200;
    case 5: return 3480;
    case 6: return 1920;
    default: return 3840 + 360 * (row - 7);
    }
}
constexpr bool rowHidden(int row)
{
    return row == 2 || row == 4 || row == 6;
}
constexpr int columnLeft(int record)
{
    return 1200 + 480 * record;
}
constexpr int kLampSize = 255;

QString indexed(const char *name, int index)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(index);
}

QPalette withColour(QPalette pal, QPalette::ColorRole role, const QColor &colour)
{
    pal.setColor(role, colour);
    return pal;
}

// The row labels, at their own size.
constexpr Form::Control kRowLabels[] = {
    {"Label1_0", Form::make<QLabel>, "OverCurrent", 90, 120}, {"Label1_1", Form::make<QLabel>, "OverVoltage", 90, 480},
    {"Label1_3", Form::make<QLabel>, "PhaseErr", 105, 840},   {"Label1_2", Form::make<QLabel>, "欠  压", 120, 840},
    {"Label1_4", Form::make<QLabel>, "编码器", 120, 1560},    {"Label1_5", Form::make<QLabel>, "跟踪误差", 120, 1920},
};
// The counter row's title; the record numbers follow it, under the lamp columns.
constexpr Form::Control kCounterTitle[] = {
    {"Label2_10", Form::make<QLabel>, "ErrCounter:", 120, 1200, 975, 255},
};
constexpr Form::Control kButtonsAndList[] = {
    {"Command1_0", Form::make<QPushButton>, "Clear Current Error", 840, 1520, 2175, 375},
    {"Command1_1", Form::make<QPushButton>, "Clear All", 3600, 1520, 1695, 375},
    {"FaultListTitle", Form::make<QLabel>, "Faults by record:", kListLeft, 120, kListWidth, 255},
    {"FaultList", Form::make<QListWidget>, "", kListLeft, 420, kListWidth, 1395},
};

// The lines between the lamp columns and under the rows; the two lowest
// rows' lines are hidden with their rows.
void makeGridLines(QWidget *window)
{
    for (int j = 0; j < ErrCheckWindow::Records - 1; ++j) {
        auto *line = new LineShape(window);
        line->setObjectName(indexed("Line1", j));
        line->setGeometry(twips(1560 + 480 * j), twips(120), 1, twips(1480) - twips(120));
    }
    const int lineTops[] = {1860, 1500, 1140, 780, 420};
    for (int j = 0; j < 5; ++j) {
        auto *line = new LineShape(window);
        line->setObjectName(indexed("Line2", j));
        line->setGeometry(twips(1080), twips(lineTops[j]), twips(5880) - twips(1080), 1);
        line->setHidden(j < 2);
    }
}
} // namespace

ErrCheckWindow::ErrCheckWindow(AppContext &ctx, QWidget *parent) : TaskWindow(ctx.link, parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Err Check"));
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The lamps keep their places; the fault list takes a strip to their right.
    setFixedSize(twips(kClientWidth), twips(1875));
    // The grid is laid out for the small dialog font: at the desktop's usual
    // size the row labels would run into the first column of lamps.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);
    buildForm();

    blinkTimer_ = new QTimer(this);
    blinkTimer_->setObjectName(QStringLiteral("Timer1"));
    blinkTimer_->setInterval(BlinkMs);
    connect(blinkTimer_, &QTimer::timeout, this, &ErrCheckWindow::blinkPass);
    // The clear buttons are off while a refresh or clear has the link.
    connect(this, &ChildWindow::busyChanged, this, [this](bool busy) {
        for (QPushButton *b : clearButtons_)
            b->setEnabled(!busy);
    });
}

void ErrCheckWindow::buildForm()
{
    // Made in stacking order: the lamps come last, so their mask-mode fill
    // lies over the labels and lines beneath.
    Form::build(this, kRowLabels);
    for (const Form::Control &row : kRowLabels) {
        auto *label = Form::get<QLabel>(this, row.name);
        label->setFrameShape(QFrame::Box);
        label->setAlignment(Qt::AlignCenter);
        label->setPalette(withColour(label->palette(), QPalette::WindowText, Red));
        label->adjustSize(); // with its frame
    }
    // Rows the drive reports but the lamp grid shows no row for.
    for (const char *name : {"Label1_2", "Label1_4", "Label1_5"})
        Form::get<QLabel>(this, name)->hide();

    const auto counterLabel = [](QLabel *label) {
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        label->setPalette(withColour(label->palette(), QPalette::Window, QColor(128, 255, 255)));
    };
    Form::build(this, kCounterTitle);
    counterLabel(Form::get<QLabel>(this, "Label2_10"));
    for (int k = 0; k < Records; ++k) {
        auto *label = new QLabel(QString::number(k), this);
        label->setObjectName(indexed("Label2", k));
        label->setGeometry(twipsRect(columnLeft(k), 1200, kLampSize, kLampSize));
        counterLabel(label);
    }

    makeGridLines(this);

    Form::build(this, kButtonsAndList);
    const QColor buttonColours[] = {QColor(255, 255, 128), QColor(255, 192, 128)};
    for (int i = 0; i < 2; ++i) {
        auto *button = Form::get<QPushButton>(this, qPrintable(indexed("Command1", i)));
        button->setPalette(withColour(button->palette(), QPalette::Button, buttonColours[i]));
        connect(button, &QPushButton::clicked, this, [this, i] { clearClicked(i); });
        clearButtons_[size_t(i)] = button;
    }
    faultList_ = Form::get<QListWidget>(this, "FaultList");
    faultList_->setSelectionMode(QAbstractItemView::NoSelection);
    faultList_->setFocusPolicy(Qt::NoFocus);
    faultList_->setWordWrap(true);
    faultList_->setToolTip(QStringLiteral("Every fault each record holds, under-voltage, encoder and tracking error "
                                          "included (the lamp grid has no visible row for those three)."));
    faultList_->addItem(QStringLiteral("The records have not been read."));

    for (int k = 0; k < Records; ++k) {
        for (int r = 0; r < RowsPerRecord; ++r) {
            const int index = RowsPerRecord * k + r;
            auto *lamp = new CircleShape(this);
            lamp->setObjectName(indexed("Shape1", index));
            lamp->setGeometry(twipsRect(columnLeft(k), rowTop(r), kLampSize, kLampSize));
            lamp->setHidden(rowHidden(r));
            lamps_[size_t(index)] = lamp;
        }
    }
}

void ErrCheckWindow::load()
{
    ctx_.tasks.windowLoaded(kind());
    run([this](Sequence &s) { refresh(s); });
}

Exchange::Result ErrCheckWindow::exchange(const Exchange::Request &request)
{
    Exchange::Policy policy;
    policy.attempts = Attempts;
    return Exchange::run(ctx_.link, request, policy, this);
}

void ErrCheckWindow::refresh(Sequence &s)
{
    BlinkGuard = true;
    const Exchange::Result records =
        s.wait([&] { return exchange(Exchange::Request::read(Reg::FaultHistory, Reg::FaultRecordCount)); });
    if (!records.ok()) {
        s.wait([&] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); });
        // The lamps keep their colours and the guard stays set: the next
        // close is turned away, the one after closes.
        blinkTimer_->stop();
        return;
    }
    paintRecords(records.words);
    blinkTimer_->start(BlinkMs);
}

void ErrCheckWindow::paintRecords(const QVector<quint16> &records)
{
    for (int k = 0; k < Records; ++k) {
        // Only the low byte of register 16 + k counts.
        const quint16 record = records.value(k);
        for (const FaultKinds::Kind &kind : FaultKinds::All)
            lamps_[size_t(RowsPerRecord * k + kind.bit)]->setFillColor(FaultKinds::has(record, kind) ? Red : Green);
    }
    faultList_->clear();
    faultList_->addItems(faultLines(records));
}

QStringList ErrCheckWindow::faultLines(const QVector<quint16> &records)
{
    QStringList lines;
    QList<int> clear;
    for (int k = 0; k < Records; ++k) {
        const QStringList labels = FaultKinds::labels(records.value(k));
        if (labels.isEmpty())
            clear << k;
        else
            lines << QStringLiteral("%1: %2").arg(k).arg(labels.join(QStringLiteral(", ")));
    }
    if (clear.isEmpty())
        return lines;
    // The records without a fault on one line, runs of three or more
    // shortened: "0, 1, 3-9".
    QStringList runs;
    for (qsizetype i = 0; i < clear.size();) {
        qsizetype j = i;
        while (j + 1 < clear.size() && clear[j + 1] == clear[j] + 1)
            ++j;
        if (j - i >= 2)
            runs << QStringLiteral("%1-%2").arg(clear[i]).arg(clear[j]);
        else
            for (qsizetype m = i; m <= j; ++m)
                runs << QString::number(clear[m]);
        i = j + 1;
    }
    lines << QStringLiteral("No fault: %1").arg(runs.join(QStringLiteral(", ")));
    return lines;
}

bool ErrCheckWindow::clearAllConfirmed()
{
    MsgResult answer = MsgResult::No;
    // The question is modal: no pass and no second click meanwhile.
    const bool stayed = run(
        [&](Sequence &asking) {
            answer = asking.wait([&] {
                return ctx_.prompter.show(Texts::ConfirmClearAll, Texts::ConfirmClearAllTitle, MsgButtons::YesNo,
                                          MsgIcon::Question);
            });
        },
        Hold::None);
    // A close asked for meanwhile, or another window on the link, wins over the yes.
    return stayed && answer == MsgResult::Yes && !isClosed() && !closePending() && !linkTaken();
}

void ErrCheckWindow::clearClicked(int index)
{
    // One transaction at a time: a click during the window's own exchange,
    // while another window holds the link, or during a transaction outside
    // any hold (such as the connection probe), is dropped (the buttons are
    // off during this window's exchanges anyway).
    if (busy() || linkTaken() || isClosed())
        return;
    if (index == 1 && !clearAllConfirmed())
        return;
    bool failed = false;
    const bool stayed = run([&](Sequence &s) {
        const bool ok =
            s.wait([&] { return exchange(Exchange::Request::write(Reg::FaultClear, index == 0 ? 0 : 1)); }).ok();
        if (!ok) {
            s.wait([&] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); });
            blinkTimer_->stop();
            failed = true;
        } else if (!closePending()) {
            // A close that came while the command was on the line makes
            // this read pointless: the window goes as soon as it can.
            refresh(s);
        }
    });
    if (stayed && failed && !isClosed())
        closeWindow();
}

void ErrCheckWindow::blinkPass()
{
    // A tick while a pass is still running, or while an exchange sequence
    // runs, starts nothing: the next tick comes soon enough.
    if (inPass_ || busy() || isClosed())
        return;
    inPass_ = true;
    passCloseWanted_ = false;
    BlinkGuard = true;
    // The pass is no sequence: a close during its waits is turned away
    // (BlinkGuard) or carried out by the pass itself.
    watch([this](Sequence &pass) {
        for (int i = 0; i < RowsPerRecord; ++i) {
            CircleShape *lamp = lamps_[size_t(i)];
            // Hidden rows stay hidden: showing one would put it over the lamp or
            // column number that lies in its place.
            if (lamp->fillColor() == Red && !lamp->isHidden()) {
                lamp->hide();
                pass.wait([&] { ctx_.link.DelayMs(BlinkMs); });
                lamp->show();
            }
            if (passCloseWanted_ || isClosed()) {
                // Either a close came during the wait (carried out here, now that
                // the lamp shows again), or the window already closed for good.
                inPass_ = false;
                closeNow();
                return;
            }
        }
        BlinkGuard = false;
        inPass_ = false;
    });
}

ChildWindow::CloseAnswer ErrCheckWindow::closeRequested()
{
    if (BlinkGuard) {
        // Turned away once. A pass that is waiting carries the close out
        // itself, once its lamp shows again.
        BlinkGuard = false;
        if (inPass_)
            passCloseWanted_ = true;
        return CloseAnswer::Refuse;
    }
    // An exchange is on the line: the window goes when it ends.
    return TaskWindow::closeRequested();
}

void ErrCheckWindow::deferredCloseDue()
{
    if (inPass_)
        passCloseWanted_ = true; // the pass that the sequence interrupted closes the window
    else
        closeNow();
}

bool ErrCheckWindow::closing()
{
    blinkTimer_->stop();
    ctx_.tasks.windowClosed(kind());
    return true;
}
