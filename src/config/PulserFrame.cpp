/*
 * Lays out the controls for test moves and turns slider moves and button clicks into register
 * writes. Each signal posts its handler under its own widget as key, so repeated requests from one
 * control collapse while waiting, but Start and Stop do not replace each other. Starting checks
 * the typed numbers, swaps the buttons, sends the settings and sets the run register last;
 * stopping clears that register. No separate running flag is kept: which button is hidden is the
 * state.
 */
#include "config/PulserFrame.h"

#include "config/ConfigTables.h"
#include "config/Texts.h"
#include "link/Numbers.h"
#include "link/Registers.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace
{
constexpr quint16 kMaxWord = 65535;

// A value goes on the wire rounded, halves to even, as one 16-bit word.
bool fitsWord(float value)
{
    // Rounding comes before the range check, so 65535.4 passes as 65535, while 65535.5 is a tie
    // that goes to the even 65536 and is refused. NaN fails both comparisons and is refused too.
    const double r = Numbers::roundHalfEven(double(value));
    return r >= 0 && r <= kMaxWord;
}

void colour(QPushButton *b, const QColor &c)
{
    QPalette pal = b->palette();
    pal.setColor(QPalette::Button, c);
    pal.setColor(QPalette::ButtonText, Qt::white);
    b->setPalette(pal);
}
} // namespace

PulserFrame::PulserFrame(ConfigDrive &drive, QWidget *window)
    : ConfigFrame(QStringLiteral("InternalPulser"), QStringLiteral("InternalPulser"), true, drive, window)
{
    auto *v = new QVBoxLayout(inner());
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(3);
    buildSpeedRow(v);
    buildMoveRows(v);

    // Connected only after the rows are built, so setting the slider's initial position does not
    // write to the drive.
    connect(speed_, &QSlider::valueChanged, this, [this] { drive_.post(speed_, [this] { writeSpeed(); }); });
    connect(start_, &QPushButton::clicked, this, [this] { drive_.post(start_, [this] { start(); }); });
    connect(stop_, &QPushButton::clicked, this, [this] { drive_.post(stop_, [this] { stop(); }); });
}

void PulserFrame::buildSpeedRow(QVBoxLayout *v)
{
    speed_ = new QSlider(Qt::Horizontal, inner());
    speed_->setObjectName(QStringLiteral("Slider4"));
    speed_->setRange(ConfigTables::SpeedMin, ConfigTables::SpeedMax);
    speed_->setValue(ConfigTables::SpeedMin);
    speed_->setTickInterval(500);
    speed_->setTickPosition(QSlider::TicksBelow);
    speed_->setSingleStep(10);
    speed_->setPageStep(500);
    // valueChanged then comes when a drag is released, not for every position on the way.
    speed_->setTracking(false);
    v->addWidget(speed_);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    speedShown_ = new QLabel(QString::number(ConfigTables::SpeedMin), inner());
    speedShown_->setObjectName(QStringLiteral("Label2"));
    speedShown_->setFrameShape(QFrame::Box);
    speedShown_->setAlignment(Qt::AlignCenter);
    speedShown_->setAutoFillBackground(true);
    QPalette pal = speedShown_->palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    speedShown_->setPalette(pal);
    speedShown_->setFixedWidth(56);
    row->addWidget(speedShown_);
    row->addWidget(new QLabel(QStringLiteral("× 0.01 rps"), inner()));
    row->addStretch(1);
    const auto check = [this, row](const char *text, int element) {
        auto *c = new QCheckBox(QLatin1String(text), inner());
        c->setObjectName(QStringLiteral("Check1_%1").arg(element));
        c->setChecked(true);
        row->addWidget(c);
        return c;
    };
    bidirectional_ = check("Bidirectional", 0);
    positive_ = check("Positive", 1);
    row->addStretch(1);
    row->addWidget(label(QStringLiteral("Interval:(ms):")));
    interval_ = box(QStringLiteral("Text4_6"), QStringLiteral("50"), 56);
    row->addWidget(interval_);
    v->addLayout(row);
}

void PulserFrame::buildMoveRows(QVBoxLayout *v)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(label(QStringLiteral("Repeats:")));
    repeats_ = box(QStringLiteral("Text4_5"), QStringLiteral("5"), 56);
    row->addWidget(repeats_);
    row->addSpacing(12);
    row->addWidget(label(QStringLiteral("Distance(r):")));
    distance_ = box(QStringLiteral("Text4_4"), QStringLiteral("10"), 56);
    row->addWidget(distance_);
    row->addStretch(1);
    // Start and Stop share one place; only one of them shows at a time.
    auto *place = new QGridLayout;
    place->setContentsMargins(0, 0, 0, 0);
    // Both buttons go into cell 0,0 of the same grid, so swapping them does not shift the row.
    const auto button = [this, place](const char *caption, int element, const QColor &c) {
        auto *b = new QPushButton(QLatin1String(caption), inner());
        b->setObjectName(QStringLiteral("Command4_%1").arg(element));
        b->setFixedSize(96, 26);
        colour(b, c);
        place->addWidget(b, 0, 0);
        return b;
    };
    start_ = button("Start", 0, QColor(0, 160, 0));
    stop_ = button("Stop", 1, QColor(208, 0, 0));
    stop_->hide();
    row->addLayout(place);
    v->addLayout(row);
}

// Shows the value that was written, which may differ from the slider's position at the time of the
// request. After a failed write the label keeps its last value.
void PulserFrame::writeSpeed()
{
    if (const std::optional<float> written = drive_.sliderWrite(speed_, Reg::PulserSpeed))
        speedShown_->setText(QString::number(int(*written)));
}

bool PulserFrame::running() const
{
    // isHidden() tells whether the button itself was hidden. isVisible() would also be false while
    // the window is not on screen.
    return !stop_->isHidden();
}

void PulserFrame::focusStart()
{
    start_->setFocus(Qt::OtherFocusReason);
}

void PulserFrame::showRunning(bool running)
{
    QPushButton *shown = running ? stop_ : start_;
    QPushButton *hidden = running ? start_ : stop_;
    // Read before hide(), because hiding the focused button makes Qt move the focus elsewhere.
    const bool hadFocus = hidden->hasFocus();
    shown->show();
    hidden->hide();
    if (hadFocus)
        shown->setFocus(Qt::OtherFocusReason);
}

void PulserFrame::start()
{
    const float bidirectional = bidirectional_->isChecked() ? 1 : 0;
    const float positive = positive_->isChecked() ? 1 : 0;
    const float repeats = float(numberIn(repeats_));
    // The box takes revolutions, the register hundredths of one: 10 becomes 1000. The largest
    // distance that fits is therefore 655.35, and 655.36 gives 65536 and is refused below.
    const float distance = float(numberIn(distance_)) * 100.0f;
    const float interval = float(numberIn(interval_));
    // A value that does not fit a register word is not sent at all (never
    // wrapped or cut): the moves are not started, and the box says which.
    const struct {
        float value;
        QLineEdit *box;
        const QString &message;
    } checks[] = {{repeats, repeats_, Texts::RepeatsRange},
                  {distance, distance_, Texts::DistanceRange},
                  {interval, interval_, Texts::IntervalRange}};
    // Runs before anything is sent or shown as running, so a refused entry leaves the drive and
    // the buttons as they were. The first bad value ends the start, so one message shows at a
    // time.
    for (const auto &check : checks) {
        if (fitsWord(check.value))
            continue;
        // The box is touched only if the window is still there after the message.
        if (drive_.prompt(check.message, Texts::PromptBangTitle)) {
            check.box->setFocus(Qt::OtherFocusReason);
            check.box->selectAll();
        }
        return;
    }

    drive_.sequenceStarts();
    showRunning(true);
    // The order matters: || stops at the first failed write, so the run register is set only after
    // all the settings have been taken. The speed is sent here as well, because the slider's
    // initial position has not been written by any move. A failed write has already reported the
    // lost link, so the return skips only sequenceDone().
    if (!drive_.writeReg(Reg::PulserBidirectional, bidirectional) || !drive_.writeReg(Reg::PulserDirection, positive) ||
        !drive_.writeReg(Reg::PulserRepeats, repeats) || !drive_.writeReg(Reg::PulserDistance, distance) ||
        !drive_.writeReg(Reg::PulserPause, interval) || !drive_.writeReg(Reg::PulserSpeed, float(speed_->value())) ||
        !drive_.writeReg(Reg::PulserRun, 1))
        return;
    drive_.sequenceDone();
}

void PulserFrame::stop()
{
    drive_.sequenceStarts();
    // Start is offered again before the write, without waiting for the drive to answer.
    showRunning(false);
    if (!drive_.writeReg(Reg::PulserRun, 0))
        return;
    drive_.sequenceDone();
}
