#include "tuning/CurrentTuningWindow.h"

#include "link/ModbusLink.h"
#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "link/Registers.h"
#include "link/SerialPort.h"
#include "link/SettingRanges.h"
#include "link/StatusText.h"
#include "link/Texts.h"
#include "link/WhenLinkFree.h"
#include "shell/AppContext.h"
#include "shell/FormTable.h"
#include "shell/LinkReporter.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "shell/TuningState.h"
#include "shell/Twips.h"
#include "tuning/GuidedTuneDialog.h"
#include "tuning/StepAnalysisWindow.h"
#include "tuning/StepPlot.h"
#include "tuning/StepTest.h"
#include "tuning/Texts.h"
#include "tuning/TuningSession.h"
#include "tuning/TuningTexts.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr int kAttempts = 12;
constexpr int kRedrawMs = 100;

QFont boxFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("NSimSun")});
    font.setPointSizeF(14.25);
    return font;
}

void paintButton(QPushButton *button, const QColor &colour)
{
    QPalette pal = button->palette();
    pal.setColor(QPalette::Button, colour);
    button->setPalette(pal);
    button->setAutoFillBackground(true);
}

// The range behind each box, which also names its register.
const SettingRanges::Range &rangeOf(int index)
{
    return index == 0 ? SettingRanges::Kp : index == 1 ? SettingRanges::Ki : SettingRanges::TestCurrent;
}

// The value a box commits: at or above the box's max it is the max, a gain
// not above 0 becomes `floor` (Kp's min with Enter, the gain's own min with
// Start), a test current not above 0 becomes 0. The value is the one the box
// then shows, so that committing the shown text again sends the same. A
// gain with a floor of 1 is judged by what goes on the wire: one that rounds
// to 0 would reach the drive as 0, so it takes the floor too.
float bounded(int index, float v, float floor)
{
    const SettingRanges::Range &range = rangeOf(index);
    const auto top = float(range.max);
    if (index == 2)
        floor = float(range.min);
    if (v >= top)
        return top;
    v = Numbers::asShown(v);
    if (v <= 0 || (floor > 0 && Numbers::roundHalfEven(double(v)) <= 0))
        return floor;
    return v;
}

// The window's controls. GuidedTune is an addition to the window's own
// controls, above the plot's right edge.
constexpr Form::Control kForm[] = {
    {"Picture1", Form::make<StepPlot>, "", 840, 360},
    {"Label1_0", Form::make<QLabel>, "Kp:", 600, 4200, 1080 - 600, 315},
    {"Text1_0", Form::make<QLineEdit>, "", 1080, 4200, 1335, 315},
    {"Label1_1", Form::make<QLabel>, "Ki:", 3480, 4200, 4080 - 3480, 315},
    {"Text1_1", Form::make<QLineEdit>, "", 4080, 4200, 1335, 315},
    {"Label1_2", Form::make<QLabel>, "I-test:", 5895, 4200, 6960 - 5895, 315},
    {"Text1_2", Form::make<QLineEdit>, "", 6960, 4200, 1335, 315},
    {"Command1", Form::make<QPushButton>, "Start", 1080, 4800, 3015, 525},
    {"Command2", Form::make<QPushButton>, "Auto", 4800, 4800, 3015, 525},
    {"GuidedTune", Form::make<QPushButton>, "Tune…", 7395, 30, 1200, 300},
};
} // namespace

CurrentTuningWindow::CurrentTuningWindow(AppContext &ctx, QWidget *parent)
    : CurrentTuningWindow(ctx, TuningSession::of(ctx), parent)
{
}

CurrentTuningWindow::CurrentTuningWindow(AppContext &ctx, TuningSession &session, QWidget *parent)
    : TaskWindow(ctx.link, parent), ctx_(ctx), state_(ctx.tuning), session_(session)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Current Tuning"));
    // A title and a close box only; the workspace that hosts the window takes
    // these over for its frame.
    if (!parent)
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(twips(8715), twips(5475));
    setCloseTalksToDrive(true);
    move(twips(3500), twips(500));

    Form::build(this, kForm);
    plot_ = Form::get<StepPlot>(this, "Picture1");
    plot_->setMouseGate([this] { return ctx_.access.LinkIdle() && !engaged(); });

    const QFont font = boxFont();
    for (int i = 0; i < 3; ++i) {
        Form::get<QLabel>(this, qPrintable(QStringLiteral("Label1_%1").arg(i)))->setFont(font);
        QLineEdit *box = Form::get<QLineEdit>(this, qPrintable(QStringLiteral("Text1_%1").arg(i)));
        box->setFont(font);
        box->setAlignment(Qt::AlignCenter);
        box->setTextMargins(0, 0, 0, 0);
        // Only keys reach the text: no paste by menu, mouse or drop, no input
        // method, so the box holds nothing but what the key filter let in.
        box->setContextMenuPolicy(Qt::NoContextMenu);
        box->setAcceptDrops(false);
        box->setAttribute(Qt::WA_InputMethodEnabled, false);
        box->installEventFilter(this);
        boxes_[i] = box;
    }

    start_ = Form::get<QPushButton>(this, "Command1");
    paintButton(start_, QColor(224, 224, 224));
    connect(start_, &QPushButton::clicked, this, &CurrentTuningWindow::startCapture);
    autoTune_ = Form::get<QPushButton>(this, "Command2");
    paintButton(autoTune_, QColor(255, 128, 0));
    connect(autoTune_, &QPushButton::clicked, this, &CurrentTuningWindow::autoTune);
    guided_ = Form::get<QPushButton>(this, "GuidedTune");
    guided_->setToolTip(QStringLiteral("Guided tuning: finds Kp and Ki by step tests with the I-test current."));
    connect(guided_, &QPushButton::clicked, this, &CurrentTuningWindow::openGuidedTuning);

    redrawTimer_ = new QTimer(this);
    redrawTimer_->setObjectName(QStringLiteral("DataSource"));
    redrawTimer_->setInterval(kRedrawMs);
    connect(redrawTimer_, &QTimer::timeout, this, [this] { plot_->redraw(state_.ITest); });
}

template <typename Body> bool CurrentTuningWindow::runSequence(Body body)
{
    if (engaged())
        return true;
    return run([&](Sequence &sequence) {
        // Put off like any close asked for meanwhile: carried out when the sequence ends.
        if (body(sequence) == Then::Close)
            closeWindow();
    });
}

Exchange::Result CurrentTuningWindow::exchange(const Exchange::Request &request, Exchange::Wait wait, Settle settle)
{
    Exchange::Policy policy;
    policy.attempts = kAttempts;
    policy.wait = wait;
    policy.settle = settle == Settle::Yes;
    return Exchange::run(ctx_.link, request, policy, this);
}

float CurrentTuningWindow::boxNumber(int index) const
{
    // A digit run too long for a double reads as the largest double; held to
    // the float range it still lands on the upper bound.
    const double v = Numbers::leadingNumber(boxes_[index]->text());
    return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
}

float &CurrentTuningWindow::kept(int index)
{
    return index == 0 ? state_.KpValue : index == 1 ? state_.KiValue : state_.ITest;
}

void CurrentTuningWindow::showValue(int index, float value)
{
    boxes_[index]->setText(Numbers::shortest(value));
}

void CurrentTuningWindow::showComErr()
{
    ctx_.prompter.show(Texts::CheckCable, Texts::ComErrTitle);
}

void CurrentTuningWindow::load()
{
    StepAnalysisWindow::showBeside(this, ctx_, session_);
    if (engaged()) {
        // Opened from inside another window's exchange: load once it is over.
        whenLinkFree(ctx_.link, this, [this] { load(); });
        return;
    }
    runSequence([this](Sequence &s) {
        ctx_.tasks.windowLoaded(kind());
        ctx_.status.setText(Texts::StatusBusy);
        ctx_.access.setLinkIdle(false);

        const Exchange::Result kp =
            s.wait([&] { return exchange(Exchange::Request::read(Reg::Kp), Exchange::Wait::Reply, Settle::Yes); });
        if (!kp.ok()) {
            s.wait([&] { showComErr(); });
            ctx_.access.setLinkIdle(true);
            return Then::Stay;
        }
        state_.KpValue = kp.word();
        showValue(0, state_.KpValue);

        const Exchange::Result ki =
            s.wait([&] { return exchange(Exchange::Request::read(Reg::Ki), Exchange::Wait::Reply, Settle::Yes); });
        if (!ki.ok()) {
            // No message, and the mouse stays out until the next sequence ends.
            redrawTimer_->stop();
            return Then::Stay;
        }
        state_.KiValue = ki.word();
        showValue(1, state_.KiValue);
        noteGains();

        ctx_.status.setText(Texts::StatusWriteOver);
        ctx_.access.setLinkIdle(true);
        return Then::Stay;
    });
}

int CurrentTuningWindow::keyPress(int index, int code)
{
    int passed = 0;
    const bool stayed = runSequence([&](Sequence &s) {
        ctx_.status.setText(Texts::StatusBusy);
        ctx_.access.setLinkIdle(false);
        passed = code;
        if (code == '\r') {
            if (index == 2) {
                // The test current goes to the drive with Start, not here.
                const float v = bounded(index, boxNumber(index), float(SettingRanges::Kp.min));
                kept(index) = v;
                showValue(index, v);
            } else {
                bool written = false;
                const Then then = commitGain(s, index, boxNumber(index), &written);
                if (!written)
                    return then; // status and LinkIdle stay as a failed link left them
                noteGains();
            }
        } else if (code != '\b' && code != '.' && !(code >= '0' && code <= '9')) {
            passed = 0;
        }
        ctx_.status.setText(Texts::StatusWriteOver);
        ctx_.access.setLinkIdle(true);
        return Then::Stay;
    });
    // A gone window takes its boxes with it: the key must not go on.
    return stayed ? passed : 0;
}

CurrentTuningWindow::Then CurrentTuningWindow::commitGain(Sequence &s, int index, float value, bool *written)
{
    *written = false;
    // Enter never commits a gain of 0: both take Kp's floor.
    const float v = bounded(index, value, float(SettingRanges::Kp.min));
    kept(index) = v;
    showValue(index, v);
    const Exchange::Result result = s.wait(
        [&] { return exchange(Exchange::Request::write(rangeOf(index).reg, v), Exchange::Wait::Reply, Settle::Yes); });
    if (result.ok()) {
        *written = true;
        return Then::Stay;
    }
    // Ends here: status and LinkIdle stay as a failed link left them. The
    // write may have reached the drive all the same.
    session_.noteDriveGainsUnknown();
    s.wait([&] { showComErr(); });
    redrawTimer_->stop();
    return Then::Close;
}

bool CurrentTuningWindow::writeGains(double kp, double ki)
{
    if (engaged() || isClosed() || closePending())
        return false;
    const double gains[2] = {kp, ki};
    for (int index = 0; index < 2; ++index) {
        const SettingRanges::Range &range = rangeOf(index);
        if (!range.contains(gains[index])) {
            ctx_.prompter.show(TuningTexts::GainRefused.arg(index == 0 ? QStringLiteral("Kp") : QStringLiteral("Ki"),
                                                            Numbers::shortest(gains[index]), range.text()),
                               TuningTexts::AnalysisTitle, MsgButtons::Ok, MsgIcon::Exclamation);
            return false;
        }
    }
    bool all = false;
    runSequence([&](Sequence &s) {
        ctx_.status.setText(Texts::StatusBusy);
        ctx_.access.setLinkIdle(false);
        for (int index = 0; index < 2; ++index) {
            bool written = false;
            const Then then = commitGain(s, index, float(gains[index]), &written);
            if (!written)
                return then;
        }
        noteGains();
        ctx_.status.setText(Texts::StatusWriteOver);
        ctx_.access.setLinkIdle(true);
        all = true;
        return Then::Stay;
    });
    return all;
}

void CurrentTuningWindow::noteGains()
{
    session_.noteDriveGains({int(Numbers::roundHalfEven(state_.KpValue)), int(Numbers::roundHalfEven(state_.KiValue))});
}

bool CurrentTuningWindow::testCurrentConfirmed()
{
    // A slip of the cursor turns 2 into 20: the step test would run at the
    // limit, far above what was meant, so the user sees the number first.
    const float typed = boxNumber(2);
    const auto limit = float(SettingRanges::TestCurrent.max);
    if (!(typed > limit))
        return true;
    MsgResult answer = MsgResult::No;
    // The question is modal: no key, click or close starts anything meanwhile.
    const bool stayed = run(
        [&](Sequence &asking) {
            answer = asking.wait([&] {
                return ctx_.prompter.show(
                    Texts::TestCurrentClamped.arg(Numbers::shortest(typed), Numbers::shortest(limit)),
                    Texts::TestCurrentClampedTitle, MsgButtons::YesNo, MsgIcon::Question);
            });
        },
        Hold::None);
    // A close asked for meanwhile, or another window on the link, wins over the yes.
    return stayed && answer == MsgResult::Yes && !isClosed() && !closePending() && !engaged();
}

void CurrentTuningWindow::startCapture()
{
    if (engaged() || !testCurrentConfirmed())
        return;
    runSequence([this](Sequence &s) {
        start_->setEnabled(false);
        ctx_.status.setText(Texts::StatusBusy);
        ctx_.access.setLinkIdle(false);
        const auto failed = [&] {
            s.wait([&] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); });
            ctx_.access.setLinkIdle(true);
            return Then::Close;
        };

        // Each box takes its bounded value as its write starts. Unlike
        // Enter, Start lets Ki be 0, its own min.
        StepTest::Request request;
        request.starting = [this](StepTest::Stage stage) {
            const int index = int(stage);
            if (index > 2)
                return;
            const float v = bounded(index, boxNumber(index), float(rangeOf(index).min));
            kept(index) = v;
            showValue(index, v);
        };
        request.kp = bounded(0, boxNumber(0), float(rangeOf(0).min));
        request.ki = bounded(1, boxNumber(1), float(rangeOf(1).min));
        request.amps = bounded(2, boxNumber(2), 0);
        const StepTest::Result test = s.wait([&] { return StepTest::run(ctx_.link, request, this); });
        // Past the gains' writes the drive holds them, whatever failed after.
        const bool gainsWritten = test.ok() || (test.stage != StepTest::Stage::Kp && test.stage != StepTest::Stage::Ki);
        if (gainsWritten)
            noteGains();
        else
            session_.noteDriveGainsUnknown();
        if (!test.ok())
            return failed();
        const QVector<float> &samples = test.samples;
        plot_->setCapture(state_.ITest, samples);
        recordCapture(samples);

        redrawTimer_->start();
        ctx_.status.setText(Texts::StatusWriteOver);
        ctx_.access.setLinkIdle(true);
        start_->setEnabled(true);
        return Then::Stay;
    });
}

void CurrentTuningWindow::recordCapture(const QVector<float> &samples)
{
    CaptureData data;
    data.samples = QVector<double>(samples.cbegin(), samples.cend());
    // What the drive ran with: the gains as rounded for the wire, the test
    // current in whole steps of 1/1024 A.
    data.kp = Numbers::roundHalfEven(state_.KpValue);
    data.ki = Numbers::roundHalfEven(state_.KiValue);
    data.iTest = Numbers::roundHalfEven(double(state_.ITest) * 1024) / 1024;
    data.time = QDateTime::currentDateTime();
    data.driveModel = state_.driveModel;
    data.firmware = state_.driveFirmware;
    session_.addCapture(data, ctx_.tuning.recording ? ctx_.tuning.recording() : StepRecording{});
    StepAnalysisWindow::showBeside(this, ctx_, session_);
}

void CurrentTuningWindow::autoTune()
{
    runSequence([this](Sequence &s) {
        // Whether the drive took the command or not, the notice follows.
        s.wait([&] { ctx_.access.WriteReg(Reg::DriveAddress, Reg::AutoTune, 1); });
        s.wait([&] { ctx_.prompter.show(Texts::TuningWillClose, Texts::PromptLowerTitle); });
        bool bothRead = true;
        for (int index = 0; index < 2; ++index) {
            const Exchange::Result read = s.wait([&] {
                return ctx_.reporter.ReadRegs(ctx_.access, Reg::DriveAddress, index == 0 ? Reg::Kp : Reg::Ki, 1);
            });
            bothRead = bothRead && read.ok();
            if (read.ok()) {
                const float v = read.word();
                kept(index) = v;
                showValue(index, v);
            } else if (!ctx_.port.isOpen()) {
                // The device is gone (an unplugged adapter closes the port):
                // the other read could only report the same loss again.
                break;
            }
        }
        // The drive chose its gains: only what was read of them is known.
        if (bothRead)
            noteGains();
        else
            session_.noteDriveGainsUnknown();
        return Then::Close;
    });
}

namespace
{
// The dialog is a window of its own: below `anchor` (its frame, where it
// sits in a workspace) where the screen has room, else as far up as it
// must be, and never over a screen edge. Without it, where no window
// manager places windows, it opens at the screen's corner, over the main
// window's menu bar; a window manager may still place it its own way.
void placeBelow(QWidget *window, const QWidget *anchor)
{
    const QWidget *frame = anchor->parentWidget() ? anchor->parentWidget() : anchor;
    const QPoint below = frame->mapToGlobal(QPoint(0, frame->height() + 6));
    // Before it is shown a window has no frame yet: take that of the
    // program's own top-level window.
    const QWidget *top = anchor->window();
    const QRect inner = top->geometry();
    const QRect outer = top->frameGeometry();
    const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
    QRect place(below, window->size().grownBy(margins));
    if (const QScreen *screen = anchor->screen()) {
        const QRect room = screen->availableGeometry();
        place.moveRight(std::min(place.right(), room.right()));
        place.moveBottom(std::min(place.bottom(), room.bottom()));
        place.moveLeft(std::max(place.left(), room.left()));
        place.moveTop(std::max(place.top(), room.top()));
    }
    window->move(place.topLeft());
}
} // namespace

void CurrentTuningWindow::openGuidedTuning()
{
    if (engaged())
        return;
    if (guidedDialog_) {
        guidedDialog_->raise();
        guidedDialog_->activateWindow();
        return;
    }
    const float amps = bounded(2, boxNumber(2), 0);
    if (!(amps > 0)) {
        ctx_.prompter.show(GuidedTuneDialog::NoTestCurrent, GuidedTuneDialog::Title);
        return;
    }
    state_.ITest = amps;
    showValue(2, amps);
    GuidedTuneDialog::Inputs inputs;
    // The drive holds the gains last read or written, within their ranges.
    inputs.start = {
        int(std::clamp<double>(Numbers::roundHalfEven(state_.KpValue), SettingRanges::Kp.min, SettingRanges::Kp.max)),
        int(std::clamp<double>(Numbers::roundHalfEven(state_.KiValue), SettingRanges::Ki.min, SettingRanges::Ki.max))};
    inputs.amps = amps;
    inputs.recording = ctx_.tuning.recording ? ctx_.tuning.recording() : StepRecording{};
    auto *dialog = new GuidedTuneDialog(ctx_, session_, inputs, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &GuidedTuneDialog::gainsWritten, this, [this](int kp, int ki) {
        state_.KpValue = float(kp);
        state_.KiValue = float(ki);
        showValue(0, state_.KpValue);
        showValue(1, state_.KiValue);
        noteGains();
    });
    connect(dialog, &GuidedTuneDialog::gainsUnknown, this, [this] { session_.noteDriveGainsUnknown(); });
    guidedDialog_ = dialog;
    StepAnalysisWindow::showBeside(this, ctx_, session_);
    placeBelow(dialog, this);
    dialog->show();
}

bool CurrentTuningWindow::closing()
{
    redrawTimer_->stop();
    ctx_.tasks.windowClosed(kind());
    // The step test ends with the window; a dead link must not keep it open.
    exchange(Exchange::Request::write(Reg::StepTest, 0), Exchange::Wait::Short, Settle::No);
    return true;
}

bool CurrentTuningWindow::eventFilter(QObject *watched, QEvent *event)
{
    const int index = int(std::find(std::begin(boxes_), std::end(boxes_), watched) - std::begin(boxes_));
    if (index >= 3)
        return TaskWindow::eventFilter(watched, event);

    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        // The middle button pastes the selection on X11.
        return static_cast<QMouseEvent *>(event)->button() == Qt::MiddleButton;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    int code = 0;
    switch (key->key()) {
    case Qt::Key_Backspace: code = '\b'; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: code = '\r'; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete: return false;                                // moving and deleting are not typing
    case Qt::Key_Insert: return key->modifiers() & Qt::ShiftModifier; // Shift+Insert pastes
    default:
        if (key->text().isEmpty())
            return false; // cursor keys, modifiers alone
        code = key->text().size() == 1 ? key->text().at(0).unicode() : 0;
        break;
    }
    // 0 also when the window went during the key's exchange.
    return keyPress(index, code) == 0;
}
