#include "config/SystemConfigWindow.h"

#include "config/ConfigTables.h"
#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/Prompter.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/StatusText.h"
#include "shell/AppContext.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <algorithm>
#include <cmath>

using ConfigTables::Resonance;
using ConfigTables::Settings;

namespace
{
const QString kPrompt = QStringLiteral("Prompt!");
constexpr int kAttempts = 12;
constexpr int kSliderAttempts = 5;
constexpr quint16 kMaxWord = 65535;

double numberIn(const QLineEdit *box)
{
    return Numbers::leadingNumber(box->text());
}

// Focus that moves because another window (a message box, a menu) takes
// over is not a move within the form: it neither commits nor selects.
bool movesWithinForm(Qt::FocusReason reason)
{
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

// True when the text is one plain number and nothing else.
bool isPlainNumber(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^\\s*(\\d+\\.?\\d*|\\.\\d+)\\s*$"));
    return plain.match(text).hasMatch();
}

bool hasNumber(const QString &text)
{
    static const QRegularExpression leading(QStringLiteral("^\\s*(\\d|\\.\\d)"));
    return leading.match(text).hasMatch();
}

// The peak current in amperes with two decimals, unless those would commit
// as another register value (two decimals step by 10.24): then with as many
// digits as it takes, so that committing the shown text writes `value` again.
QString peakText(quint16 value, float amps)
{
    const QString text = QString::number(double(amps), 'f', 2);
    const double sent = Numbers::roundHalfEven(double(float(Numbers::leadingNumber(text)) * 1024.0f)); // as ToQ10
    return sent == value ? text : Numbers::shortest(double(amps));
}

// A value goes on the wire rounded, halves to even, as one 16-bit word.
bool fitsWord(float value)
{
    const double r = Numbers::roundHalfEven(double(value));
    return r >= 0 && r <= kMaxWord;
}
} // namespace

SystemConfigWindow::SystemConfigWindow(AppContext &ctx, QWidget *parent) : TaskWindow(ctx.link, parent), ctx_(ctx)
{
    buildForm();

    // Enter and the loss of focus commit a box; its keys are filtered.
    const auto commitsBy = [this](QLineEdit *b, std::function<void()> work) {
        commits_.insert(b, [this, b, work = std::move(work)] { post(b, work); });
        b->installEventFilter(this);
    };
    for (size_t r = 0; r < Settings.size(); ++r)
        commitsBy(Text1[size_t(Settings[r].element)], [this, r] { commitSetting(int(r)); });
    for (size_t r = 0; r < Resonance.size(); ++r) {
        commitsBy(Text2[size_t(Resonance[r].box)], [this, r] { commitResonance(int(r)); });
        connect(Slider1[size_t(Resonance[r].slider)], &QSlider::valueChanged, this,
                [this, r] { resonanceMoved(int(r)); });
    }
    commitsBy(Text3, [this] { commitTime(); });

    connect(Check2, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::PartiallyChecked)
            return;
        // Grayed only until the drive's state is known; a click then toggles.
        Check2->setTristate(false);
        post(Check2, [this] { filterSwitch(); });
    });
    connect(Text3, &QLineEdit::textChanged, this, [this] { timeTextChanged(); });
    connect(Slider4, &QSlider::valueChanged, this, [this] { post(Slider4, [this] { speedWrite(); }); });
    connect(Command4[0], &QPushButton::clicked, this, [this] { post(Command4[0], [this] { startPulser(); }); });
    connect(Command4[1], &QPushButton::clicked, this, [this] { post(Command4[1], [this] { stopPulser(); }); });
    setCloseTalksToDrive(true);
    // A new handler: a lost link it meets is news.
    connect(this, &ChildWindow::busyChanged, this, [this](bool busy) {
        if (busy)
            lossReported_ = false;
    });

    // The first focus goes to Start, never to a box, so that opening the
    // window commits nothing.
    Command4[0]->setFocus(Qt::OtherFocusReason);
}

SystemConfigWindow::~SystemConfigWindow() = default;

// ---------------------------------------------------------------------------
// Exchanges

bool SystemConfigWindow::exchange(const Exchange::Request &request, int attempts, Settle settle, OnFail onFail)
{
    if (isClosed())
        return false;
    QPointer<SystemConfigWindow> self(this);
    Exchange::Policy policy;
    policy.attempts = attempts;
    policy.settle = settle == Settle::Yes;
    const Exchange::Result result = Exchange::run(ctx_.link, request, policy, this);
    if (result.outcome == Exchange::Outcome::OwnerGone)
        return false;
    if (result.ok()) {
        lossReported_ = false;
        lastSent_ = result.data;
        if (request.function == Reg::FnRead)
            lastRead_ = result.word();
        return true;
    }
    ComFailClose();
    if (self && onFail == OnFail::SetCommOver)
        CommOver = true;
    return false;
}

bool SystemConfigWindow::writeReg(quint16 reg, float value, Settle settle, OnFail onFail)
{
    return exchange(Exchange::Request::write(reg, value), kAttempts, settle, onFail);
}

bool SystemConfigWindow::readReg(quint16 reg, quint16 &value)
{
    if (!exchange(Exchange::Request::read(reg), kAttempts, Settle::Yes, OnFail::SetCommOver))
        return false;
    value = lastRead_;
    return true;
}

bool SystemConfigWindow::sliderWrite(QSlider *slider, quint16 reg)
{
    return exchange(Exchange::Request::writeLatest(reg, [slider] { return float(slider->value()); }), kSliderAttempts,
                    Settle::No, OnFail::KeepCommOver);
}

// ---------------------------------------------------------------------------
// Load, lost connection, close

void SystemConfigWindow::load()
{
    ctx_.tasks.windowLoaded(kind());
    post(this, [this] {
        QPointer<SystemConfigWindow> self(this);
        ctx_.status.setText(StatusTexts::Busy);
        CommOver = false;
        quint16 value = 0;
        for (size_t r = 0; r < Settings.size(); ++r) {
            if (!readReg(Settings[r].reg, value))
                return;
            showSetting(int(r), value);
        }
        // The resonance rows write back what they move their slider to; a
        // failed write is reported and the load goes on.
        for (size_t r = 0; r < Resonance.size(); ++r) {
            if (!readReg(Resonance[r].reg, value))
                return;
            showResonance(int(r), value);
            if (!self)
                return;
        }
        if (!readReg(Reg::PulseInputMode, value))
            return;
        PulseInputMode = float(value);
        modeKnown_ = true;
        showInputMode(value);
        if (!readReg(Reg::PulseFilter, value))
            return;
        setFilterFromDrive(value);
        if (!self)
            return;
        if (!readReg(Reg::PulseFilterTime, value))
            return;
        Text3->setText(timeText(value));
        timeShown_ = Text3->text();
        Command4[0]->setFocus(Qt::OtherFocusReason);
        CommOver = true;
        ctx_.status.setText(StatusTexts::ReadOver);
    });
}

void SystemConfigWindow::ComFailClose()
{
    QPointer<SystemConfigWindow> self(this);
    // Told once per handler: a load that goes on after a failed write-back,
    // or the pulser's stop in the close this report asks for, meets the same
    // lost link (an unplugged adapter fails every later attempt at once) and
    // must not report it again. A good exchange in between makes a later
    // failure news again.
    if (!lossReported_) {
        lossReported_ = true;
        ctx_.prompter.show(QStringLiteral("Please check connection and restart！"), QStringLiteral("Com Error！"));
        if (!self)
            return;
    }
    if (isClosed())
        return;
    comFailClosing_ = true;
    closeWindow();
    if (self)
        comFailClosing_ = false;
}

ChildWindow::CloseAnswer SystemConfigWindow::closeRequested()
{
    if (!comFailClosing_ && (busy() || linkTaken())) {
        // Asked from outside while an exchange waits: the stop command of the
        // close handling would interleave with it. Refused during a sequence,
        // otherwise done as soon as the exchange has ended.
        return CommOver ? CloseAnswer::Defer : CloseAnswer::Refuse;
    }
    return CloseAnswer::Accept;
}

bool SystemConfigWindow::closing()
{
    if (!closeHandling())
        return false;
    ctx_.tasks.windowClosed(kind());
    return true;
}

bool SystemConfigWindow::closeHandling()
{
    QPointer<SystemConfigWindow> self(this);
    if (pulserShowing()) {
        const MsgResult answer = ctx_.prompter.show(QStringLiteral("Close the InternerPulser?"),
                                                    QStringLiteral("Tips!"), MsgButtons::YesNo, MsgIcon::Information);
        if (!self)
            return false;
        // A failed stop is reported; its own close request is dropped, as
        // this close is already running, and the window then closes.
        if (answer == MsgResult::Yes &&
            exchange(Exchange::Request::write(Reg::PulserRun, 0), kAttempts, Settle::No, OnFail::SetCommOver))
            showRunning(false);
        if (!self)
            return false;
    }
    return CommOver;
}

// ---------------------------------------------------------------------------
// Boxes: key filter, Enter and loss of focus; option buttons on focus

bool SystemConfigWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto commit = commits_.constFind(watched);
        if (commit == commits_.cend())
            break;
        auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: (*commit)(); return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return false;
        default: break;
        }
        if (key->matches(QKeySequence::Paste))
            return true;
        const QString text = key->text();
        if (text.isEmpty())
            return false; // cursor movement, no character
        const QChar c = text.at(0);
        const bool passes =
            text.size() == 1 && (c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
        return !passes;
    }
    case QEvent::FocusOut: {
        const auto commit = commits_.constFind(watched);
        if (commit != commits_.cend() && movesWithinForm(static_cast<QFocusEvent *>(event)->reason()))
            (*commit)();
        break;
    }
    case QEvent::FocusIn: {
        auto *button = qobject_cast<QRadioButton *>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (!button || !movesWithinForm(reason))
            break;
        if (QRadioButton *selected = selectedSibling(button);
            selected && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
            // Tab enters a group at its selected button: passing through
            // the form must not choose another option.
            selected->setFocus(reason);
            break;
        }
        optionFocused(button);
        break;
    }
    default: break;
    }
    return TaskWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// StepperConfig: setting boxes and pulse-input options

void SystemConfigWindow::commitSetting(int r)
{
    const ConfigTables::SettingRule &rule = Settings[size_t(r)];
    QLineEdit *box = Text1[size_t(rule.element)];
    QPointer<SystemConfigWindow> self(this);
    double x = numberIn(box);
    const bool high = x > rule.upper;
    const bool low = !high && (x < rule.lower || (rule.lowerIncluded && x == rule.lower));
    if (high || low) {
        box->setText(QString::fromUtf8(high ? rule.upperText : rule.lowerText));
        ctx_.prompter.show(QString::fromUtf8(rule.message), kPrompt);
        if (!self)
            return;
    }
    x = numberIn(box);
    const float value = rule.q10 ? ctx_.access.ToQ10(float(x)) : float(x);
    if (!writeReg(rule.reg, value) || !rule.readBack)
        return;
    quint16 read = 0;
    if (readReg(rule.reg, read))
        showSetting(r, read);
}

void SystemConfigWindow::showSetting(int r, quint16 value)
{
    const ConfigTables::SettingRule &rule = Settings[size_t(r)];
    Text1[size_t(rule.element)]->setText(rule.q10 ? peakText(value, ctx_.access.FromQ10(value))
                                                  : QString::number(value));
}

void SystemConfigWindow::showInputMode(quint16 mode)
{
    for (size_t pair = 0; pair < ConfigTables::OptionBits.size(); ++pair)
        Option1[pair * 2 + ((mode & ConfigTables::OptionBits[pair]) ? 1 : 0)]->setChecked(true);
}

QRadioButton *SystemConfigWindow::selectedSibling(QRadioButton *button) const
{
    const auto at = std::find(Option1.cbegin(), Option1.cend(), button);
    if (at == Option1.cend() || button->isChecked())
        return nullptr;
    QRadioButton *other = Option1[size_t(at - Option1.cbegin()) ^ 1];
    return other->isChecked() && other->isEnabled() ? other : nullptr;
}

void SystemConfigWindow::optionFocused(QRadioButton *button)
{
    const auto at = std::find(Option1.cbegin(), Option1.cend(), button);
    if (at == Option1.cend() || !button->isEnabled())
        return;
    button->setChecked(true);
    // One waiting write per group: the last button chosen wins.
    const size_t pair = size_t(at - Option1.cbegin()) / 2;
    post(&Option1[pair * 2], [this, button] { writeOption(button); });
}

void SystemConfigWindow::writeOption(QRadioButton *button)
{
    const size_t e = size_t(std::find(Option1.cbegin(), Option1.cend(), button) - Option1.cbegin());
    const quint16 bit = ConfigTables::OptionBits[e / 2];
    ctx_.status.setText(StatusTexts::Busy);
    CommOver = false;
    if (!modeKnown_) {
        // The other bits are written back as read, so they are read first.
        quint16 mode = 0;
        if (!readReg(Reg::PulseInputMode, mode))
            return;
        PulseInputMode = float(mode);
        modeKnown_ = true;
        showInputMode(mode);
    }
    button->setChecked(true);
    auto mode = quint16(PulseInputMode);
    mode = (e % 2) ? quint16(mode | bit) : quint16(mode & ~bit);
    PulseInputMode = float(mode);
    if (!writeReg(Reg::PulseInputMode, PulseInputMode))
        return;
    ctx_.status.setText(StatusTexts::ReadOver);
    CommOver = true;
}

// ---------------------------------------------------------------------------
// Pulse smoother

void SystemConfigWindow::setFilterFromDrive(quint16 value)
{
    {
        const QSignalBlocker quiet(Check2);
        Check2->setTristate(false);
        Check2->setCheckState((value & 1) ? Qt::Checked : Qt::Unchecked);
    }
    // Part of the load, which is still running: a failed write must not end
    // its busy state (the load does that when it ends or stops).
    filterSwitch(OnFail::KeepCommOver);
}

void SystemConfigWindow::filterSwitch(OnFail onFail)
{
    if (Check2->checkState() == Qt::Checked) {
        setTimeBoxEnabled(true);
        writeReg(Reg::PulseFilter, 1, Settle::No, onFail);
        return;
    }
    // Switched off only once the drive has taken it.
    if (writeReg(Reg::PulseFilter, 0, Settle::No, onFail))
        setTimeBoxEnabled(false);
}

void SystemConfigWindow::setTimeBoxEnabled(bool on)
{
    Text3->setEnabled(on);
    QPalette pal = Text3->palette();
    const QColor base = on ? QGuiApplication::palette().color(QPalette::Active, QPalette::Base) : QColor(200, 200, 200);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, base);
    Text3->setPalette(pal);
}

void SystemConfigWindow::timeTextChanged()
{
    const double v = numberIn(Text3);
    if (v >= 0 && v <= ConfigTables::FilterTimeMax)
        return;
    Text3->setText(v < 0 ? QStringLiteral("0") : QStringLiteral("6.4"));
    ctx_.prompter.show(QStringLiteral("Filtering time range is 0 to 6.4 ms"), kPrompt);
}

void SystemConfigWindow::commitTime()
{
    const QString text = Text3->text();
    if (!hasNumber(text)) {
        // Nothing to send: the box shows the drive's time again.
        Text3->setText(timeShown_);
        return;
    }
    // Text that is more than one number shows the number it reads as, and
    // that shown number is what goes out: committing it again sends the same.
    if (!isPlainNumber(text))
        Text3->setText(Numbers::shortest(numberIn(Text3)));
    const double ms = numberIn(Text3);
    if (!writeReg(Reg::PulseFilterTime, float(ms) * 1000.0f))
        return;
    timeShown_ = Text3->text();
}

QString SystemConfigWindow::timeText(quint16 micros)
{
    // Tenths of a millisecond, halves to even: 6400 -> 6.4, 500 -> 0.5, 3000 -> 3.
    const double tenths = Numbers::roundHalfEven(micros / 100.0);
    return Numbers::shortest(tenths / 10.0);
}

// ---------------------------------------------------------------------------
// Resonance compensation

void SystemConfigWindow::setSliderQuietly(QSlider *slider, int position)
{
    const QSignalBlocker quiet(slider);
    slider->setValue(position);
}

void SystemConfigWindow::resonanceMoved(int row)
{
    const ConfigTables::ResonanceRow &r = Resonance[size_t(row)];
    Text2[size_t(r.box)]->setText(QString::number(Slider1[size_t(r.slider)]->value()));
    post(Slider1[size_t(r.slider)], [this, row] { resonanceWrite(row); });
}

void SystemConfigWindow::resonanceWrite(int row)
{
    const ConfigTables::ResonanceRow &r = Resonance[size_t(row)];
    QSlider *slider = Slider1[size_t(r.slider)];
    Text2[size_t(r.box)]->setText(QString::number(slider->value()));
    if (sliderWrite(slider, r.reg))
        driveResonance_[size_t(row)] = int(lastSent_);
}

void SystemConfigWindow::commitResonance(int row)
{
    const ConfigTables::ResonanceRow &r = Resonance[size_t(row)];
    QSlider *slider = Slider1[size_t(r.slider)];
    QLineEdit *box = Text2[size_t(r.box)];
    const double p = Numbers::roundHalfEven(numberIn(box));
    // The drive's own value beyond the slider's range, as read at load: kept.
    if (p > r.maximum && p == driveResonance_[size_t(row)])
        return;
    const int target = int(std::clamp(p, 0.0, double(r.maximum)));
    if (target != slider->value()) {
        setSliderQuietly(slider, target);
        resonanceWrite(row);
        return;
    }
    box->setText(QString::number(target));
    // The slider already stands at the bound an entry beyond it asks for,
    // but the drive holds something else.
    if (driveResonance_[size_t(row)] != target)
        resonanceWrite(row);
}

void SystemConfigWindow::showResonance(int row, quint16 value)
{
    const ConfigTables::ResonanceRow &r = Resonance[size_t(row)];
    QSlider *slider = Slider1[size_t(r.slider)];
    driveResonance_[size_t(row)] = value;
    Text2[size_t(r.box)]->setText(QString::number(value));
    if (value > r.maximum) {
        // The slider cannot take it: it stands at its end, the box shows the
        // drive's value, and nothing is written back.
        setSliderQuietly(slider, r.maximum);
        return;
    }
    if (value != slider->value()) {
        setSliderQuietly(slider, value);
        resonanceWrite(row);
    }
}

// ---------------------------------------------------------------------------
// Internal pulser

void SystemConfigWindow::speedWrite()
{
    if (sliderWrite(Slider4, Reg::PulserSpeed))
        Label2->setText(QString::number(int(lastSent_)));
}

bool SystemConfigWindow::pulserShowing() const
{
    return !Command4[1]->isHidden();
}

void SystemConfigWindow::showRunning(bool running)
{
    QPushButton *shown = Command4[running ? 1 : 0];
    QPushButton *hidden = Command4[running ? 0 : 1];
    const bool hadFocus = hidden->hasFocus();
    shown->show();
    hidden->hide();
    if (hadFocus)
        shown->setFocus(Qt::OtherFocusReason);
}

void SystemConfigWindow::startPulser()
{
    const float bidirectional = Check1[0]->isChecked() ? 1 : 0;
    const float positive = Check1[1]->isChecked() ? 1 : 0;
    const float repeats = float(numberIn(Text4[5]));
    const float distance = float(numberIn(Text4[4])) * 100.0f;
    const float interval = float(numberIn(Text4[6]));
    // A value that does not fit a register word is not sent at all (never
    // wrapped or cut): the moves are not started, and the box says which.
    const struct {
        float value;
        QLineEdit *box;
        const char *message;
    } checks[] = {{repeats, Text4[5], "Repeats range is 0 to 65535"},
                  {distance, Text4[4], "Distance range is 0 to 655.35 r"},
                  {interval, Text4[6], "Interval range is 0 to 65535 ms"}};
    for (const auto &check : checks) {
        if (fitsWord(check.value))
            continue;
        QPointer<SystemConfigWindow> self(this);
        ctx_.prompter.show(QLatin1String(check.message), kPrompt);
        if (self) {
            check.box->setFocus(Qt::OtherFocusReason);
            check.box->selectAll();
        }
        return;
    }

    ctx_.status.setText(StatusTexts::Busy);
    CommOver = false;
    showRunning(true);
    if (!writeReg(Reg::PulserBidirectional, bidirectional) || !writeReg(Reg::PulserDirection, positive) ||
        !writeReg(Reg::PulserRepeats, repeats) || !writeReg(Reg::PulserDistance, distance) ||
        !writeReg(Reg::PulserPause, interval) || !writeReg(Reg::PulserSpeed, float(Slider4->value())) ||
        !writeReg(Reg::PulserRun, 1))
        return;
    CommOver = true;
    ctx_.status.setText(StatusTexts::ReadOver);
}

void SystemConfigWindow::stopPulser()
{
    ctx_.status.setText(StatusTexts::Busy);
    CommOver = false;
    showRunning(false);
    if (!writeReg(Reg::PulserRun, 0))
        return;
    CommOver = true;
    ctx_.status.setText(StatusTexts::ReadOver);
}
