#include "config/SystemConfigWindow.h"

#include "config/ConfigTables.h"
#include "config/PulserFrame.h"
#include "config/ResonanceFrame.h"
#include "config/SmootherFrame.h"
#include "config/StepperFrame.h"
#include "config/Texts.h"
#include "link/Registers.h"
#include "link/StatusText.h"
#include "link/Texts.h"
#include "shell/AppContext.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"
#include "shell/Twips.h"

#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

using ConfigTables::Resonance;
using ConfigTables::Settings;

namespace
{
constexpr int kAttempts = 12;
constexpr int kSliderAttempts = 5;
} // namespace

SystemConfigWindow::SystemConfigWindow(AppContext &ctx, QWidget *parent) : TaskWindow(ctx.link, parent), ctx_(ctx)
{
    buildForm();
    setCloseTalksToDrive(true);
    // A new handler: a lost link it meets is news.
    connect(this, &ChildWindow::busyChanged, this, [this](bool busy) {
        if (busy)
            lossReported_ = false;
    });
    // The first focus goes to Start, never to a box, so that opening the
    // window commits nothing.
    pulser_->focusStart();
}

SystemConfigWindow::~SystemConfigWindow() = default;

void SystemConfigWindow::buildForm()
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("SystemConfig"));
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPointSizeF(9.75);
    setFont(f);
    setFixedSize(twips(7920), twips(6435));
    move(twips(3500), twips(500));

    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(6, 4, 6, 6);
    v->setSpacing(3);
    ConfigDrive &drive = *this;
    v->addWidget(stepper_ = new StepperFrame(drive, this));
    v->addWidget(smoother_ = new SmootherFrame(drive, this));
    v->addWidget(resonance_ = new ResonanceFrame(drive, this));
    v->addWidget(pulser_ = new PulserFrame(drive, this));
    setTabOrderChain();
}

void SystemConfigWindow::setTabOrderChain()
{
    const char *const order[] = {
        "Text1_8", "Text1_9", "Text1_5", "Text2_2",   "Text2_3",   "Slider1_0", "Slider1_1", "Command4_0", "Command4_1",
        "Slider4", "Text4_4", "Text4_5", "Option1_5", "Option1_4", "Option1_2", "Option1_3", "Option1_0",  "Option1_1",
        "Text1_0", "Text1_1", "Text4_6", "Check1_1",  "Check1_0",  "Text3",     "Check2"};
    QWidget *previous = nullptr;
    for (const char *name : order) {
        auto *w = findChild<QWidget *>(QLatin1String(name));
        Q_ASSERT(w);
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
}

float SystemConfigWindow::pulseInputMode() const
{
    return stepper_->inputMode();
}

// ---------------------------------------------------------------------------
// Exchanges for the frames

void SystemConfigWindow::post(const void *key, std::function<void()> work)
{
    ChildWindow::post(key, std::move(work));
}

std::optional<Exchange::Result> SystemConfigWindow::exchange(const Exchange::Request &request, int attempts,
                                                             Settle settle, OnFail onFail)
{
    if (isClosed())
        return std::nullopt;
    Exchange::Policy policy;
    policy.attempts = attempts;
    policy.settle = settle == Settle::Yes;
    const Exchange::Result result = Exchange::run(ctx_.link, request, policy, this);
    if (result.outcome == Exchange::Outcome::OwnerGone)
        return std::nullopt;
    if (result.ok()) {
        lossReported_ = false;
        return result;
    }
    if (ComFailClose() && onFail == OnFail::SetCommOver)
        CommOver = true;
    return std::nullopt;
}

bool SystemConfigWindow::writeReg(quint16 reg, float value, Settle settle, OnFail onFail)
{
    return exchange(Exchange::Request::write(reg, value), kAttempts, settle, onFail).has_value();
}

bool SystemConfigWindow::readReg(quint16 reg, quint16 &value)
{
    const std::optional<Exchange::Result> read =
        exchange(Exchange::Request::read(reg), kAttempts, Settle::Yes, OnFail::SetCommOver);
    if (!read)
        return false;
    value = read->word();
    return true;
}

std::optional<float> SystemConfigWindow::sliderWrite(QSlider *slider, quint16 reg)
{
    const std::optional<Exchange::Result> written =
        exchange(Exchange::Request::writeLatest(reg, [slider] { return float(slider->value()); }), kSliderAttempts,
                 Settle::No, OnFail::KeepCommOver);
    if (!written)
        return std::nullopt;
    return written->data;
}

void SystemConfigWindow::sequenceStarts()
{
    ctx_.status.setText(Texts::StatusBusy);
    CommOver = false;
}

void SystemConfigWindow::sequenceDone()
{
    CommOver = true;
    ctx_.status.setText(Texts::StatusReadOver);
}

Prompter &SystemConfigWindow::prompter()
{
    return ctx_.prompter;
}

bool SystemConfigWindow::prompt(const QString &text, const QString &title)
{
    return watch([&](Sequence &s) { s.wait([&] { ctx_.prompter.show(text, title); }); });
}

RegisterAccess &SystemConfigWindow::access()
{
    return ctx_.access;
}

// ---------------------------------------------------------------------------
// Load, lost connection, close

void SystemConfigWindow::load()
{
    ctx_.tasks.windowLoaded(kind());
    post(this, [this] { readAll(); });
}

void SystemConfigWindow::readAll()
{
    // Runs inside the posted work's sequence; watched here for the frames'
    // write-backs, which wait too.
    watch([this](Sequence &s) {
        sequenceStarts();
        quint16 value = 0;
        for (size_t r = 0; r < Settings.size(); ++r) {
            if (!readReg(Settings[r].range->reg, value))
                return;
            stepper_->showSetting(int(r), value);
        }
        // The resonance rows write back what they move their slider to; a
        // failed write is reported and the load goes on.
        for (size_t r = 0; r < Resonance.size(); ++r) {
            if (!readReg(Resonance[r].range->reg, value))
                return;
            s.wait([&] { resonance_->showFromDrive(int(r), value); });
        }
        if (!readReg(Reg::PulseInputMode, value))
            return;
        stepper_->setInputMode(value);
        if (!readReg(Reg::PulseFilter, value))
            return;
        s.wait([&] { smoother_->setFilterFromDrive(value); });
        if (!readReg(Reg::PulseFilterTime, value))
            return;
        smoother_->showTime(value);
        pulser_->focusStart();
        sequenceDone();
    });
}

bool SystemConfigWindow::ComFailClose()
{
    return watch([this](Sequence &s) {
        // Told once per handler: a load that goes on after a failed write-back,
        // or the pulser's stop in the close this report asks for, meets the same
        // lost link (an unplugged adapter fails every later attempt at once) and
        // must not report it again. A good exchange in between makes a later
        // failure news again.
        if (!lossReported_) {
            lossReported_ = true;
            s.wait([&] { ctx_.prompter.show(Texts::CheckConnection, Texts::ComErrorTitle); });
        }
        if (isClosed())
            return;
        comFailClosing_ = true;
        s.wait([&] { closeWindow(); });
        comFailClosing_ = false;
    });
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
    const bool stayed = !pulser_->running() || watch([this](Sequence &s) {
        const MsgResult answer = s.wait([&] {
            return ctx_.prompter.show(Texts::StopPulserFirst, Texts::TipsTitle, MsgButtons::YesNo,
                                      MsgIcon::Information);
        });
        // A failed stop is reported; its own close request is dropped, as
        // this close is already running, and the window then closes.
        if (answer == MsgResult::Yes && s.wait([&] { return writeReg(Reg::PulserRun, 0, Settle::No); }))
            pulser_->showRunning(false);
    });
    if (!stayed)
        return false;
    if (!CommOver)
        return false;
    ctx_.tasks.windowClosed(kind());
    return true;
}
