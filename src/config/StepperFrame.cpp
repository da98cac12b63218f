/*
 * Builds the box for each drive setting and the three option pairs, then carries values between
 * them and the drive's registers through the shared ConfigDrive. A committed box is checked
 * against its table range, converted and written, and some settings are read back into the box.
 * Focus reaching an option button selects it and posts a write of register 255, which changes that
 * pair's bit in the kept copy. That copy has to come from the drive before a bit can be changed,
 * so the first option write reads it unless a load already has.
 */
#include "config/StepperFrame.h"

#include "config/ConfigTables.h"
#include "link/Numbers.h"
#include "link/RegisterAccess.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <algorithm>

using ConfigTables::Settings;

namespace
{
QString element(const char *control, int i)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(control)).arg(i);
}

// The peak current in amperes with two decimals, unless those would commit
// as another register value (two decimals step by 10.24): then with as many
// digits as it takes, so that committing the shown text writes `value` again.
QString peakText(quint16 value, float amps)
{
    // With 0.9765625 A for register value 1000, two decimals give 0.98, which commits as 1004, so
    // the full digits are shown. 1.5 A for 1536 survives as 1.50.
    const QString text = QString::number(double(amps), 'f', 2);
    const double sent = Numbers::roundHalfEven(double(float(Numbers::leadingNumber(text)) * 1024.0f)); // as ToQ10
    return sent == value ? text : Numbers::shortest(double(amps));
}
} // namespace

StepperFrame::StepperFrame(ConfigDrive &drive, QWidget *window)
    : ConfigFrame(QStringLiteral("StepperConfig"), QStringLiteral("StepperConfig"), true, drive, window)
{
    QGridLayout *g = grid();
    // First row: PeakCur, MircoStep, Elec Damp; second row: Idle Current, Idle time.
    for (size_t r = 0; r < Settings.size(); ++r) {
        const ConfigTables::SettingRule &rule = Settings[r];
        QLineEdit *b = box(element("Text1", rule.element), QString::fromUtf8(rule.designText), 56);
        settingBoxes_[r] = b;
        const int row = r < 3 ? 0 : 1;
        // Setting 4 lands in row 1 as the second pair, with its label in grid column 2 and its box
        // in column 3.
        const int col = r < 3 ? int(r) : int(r) - 3;
        g->addWidget(label(QString::fromUtf8(rule.label)), row, col * 2);
        g->addWidget(b, row, col * 2 + 1);
    }
    buildOptions(g);
    // Each handler captures its own index by value, since r is gone by the time a box commits.
    for (size_t r = 0; r < Settings.size(); ++r)
        commitsOn(settingBoxes_[r], [this, r] { commitSetting(int(r)); });
}

void StepperFrame::buildOptions(QGridLayout *g)
{
    // Left to right: CommandType, ActiveEdge, DirectionDef; each pair of
    // buttons is one exclusive group inside its own frame.
    struct Group {
        const char *caption;
        int first;
        int selected;
    };
    // These selections only fill the form until register 255 is read. The numbers index
    // optionButtons_, so the order on screen may differ from the bit order.
    const Group groups[] = {{"CommandType", 2, 3}, {"ActiveEdge", 0, 1}, {"DirectionDef", 4, 4}};
    auto *options = new QHBoxLayout;
    options->setSpacing(6);
    for (const Group &grp : groups) {
        auto *gb = new QGroupBox(QLatin1String(grp.caption), inner());
        gb->setObjectName(QLatin1String(grp.caption));
        auto *h = new QHBoxLayout(gb);
        h->setContentsMargins(6, 0, 6, 2);
        for (int e = grp.first; e < grp.first + 2; ++e) {
            auto *rb = new QRadioButton(QLatin1String(ConfigTables::OptionTexts[size_t(e)]), gb);
            rb->setObjectName(element("Option1", e));
            rb->setChecked(e == grp.selected);
            rb->installEventFilter(this);
            optionButtons_[size_t(e)] = rb;
            h->addWidget(rb);
        }
        options->addWidget(gb);
    }
    // Command type is shown but never changed from here.
    optionButtons_[2]->parentWidget()->setEnabled(false);
    // Disabling the buttons themselves keeps them off even if their group box is enabled again,
    // and selectedSibling() relies on their own state.
    optionButtons_[2]->setEnabled(false);
    optionButtons_[3]->setEnabled(false);
    g->addLayout(options, 2, 0, 1, 6);
}

// Focus itself is the choice here: no click signal is used. The result is false for handled focus
// events too, so the button still receives them.
bool StepperFrame::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QRadioButton *>(watched);
    if (!button || event->type() != QEvent::FocusIn)
        return ConfigFrame::eventFilter(watched, event);
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (!movesWithinForm(reason))
        return false;
    // If button 4 is selected and Tab lands on 5, focus goes to 4. That raises a nested FocusIn
    // for 4, which posts its write, so the outer call must not post one for 5.
    if (QRadioButton *selected = selectedSibling(button);
        selected && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
        // Tab enters a pair at its selected button: passing through the
        // form must not choose another option.
        selected->setFocus(reason);
        return false;
    }
    optionFocused(button);
    return false;
}

void StepperFrame::commitSetting(int r)
{
    const ConfigTables::SettingRule &rule = Settings[size_t(r)];
    QLineEdit *box = settingBoxes_[size_t(r)];
    const SettingRanges::Range &range = *rule.range;
    double x = numberIn(box);
    const bool high = range.above(x);
    const bool low = !high && range.below(x);
    if (high || low) {
        // The box is corrected before the prompt, and the value is read from it again afterwards,
        // so what is sent is what the box shows.
        box->setText(Numbers::shortest(high ? range.max : range.lowReplacement));
        if (!drive_.prompt(QString::fromUtf8(rule.message), Texts::PromptBangTitle))
            return;
    }
    x = numberIn(box);
    const float value = rule.q10 ? drive_.access().ToQ10(float(x)) : float(x);
    if (!drive_.writeReg(range.reg, value) || !rule.readBack)
        return;
    quint16 read = 0;
    if (drive_.readReg(range.reg, read))
        showSetting(r, read);
}

void StepperFrame::showSetting(int r, quint16 value)
{
    const ConfigTables::SettingRule &rule = Settings[size_t(r)];
    settingBoxes_[size_t(r)]->setText(rule.q10 ? peakText(value, drive_.access().FromQ10(value))
                                               : QString::number(value));
}

void StepperFrame::setInputMode(quint16 mode)
{
    // A float holds every 16-bit value exactly, so the casts back and forth lose no bits.
    PulseInputMode = float(mode);
    modeKnown_ = true;
    showInputMode(mode);
}

void StepperFrame::showInputMode(quint16 mode)
{
    // A set bit selects the odd button of its pair and a clear bit the even one. Checking a button
    // in code moves no focus, so showing a mode posts no write.
    for (size_t pair = 0; pair < ConfigTables::OptionBits.size(); ++pair)
        optionButtons_[pair * 2 + ((mode & ConfigTables::OptionBits[pair]) ? 1 : 0)]->setChecked(true);
}

QRadioButton *StepperFrame::selectedSibling(QRadioButton *button) const
{
    const auto at = std::find(optionButtons_.cbegin(), optionButtons_.cend(), button);
    if (at == optionButtons_.cend() || button->isChecked())
        return nullptr;
    // Flipping the lowest bit of the index gives the partner: 4 becomes 5 and 5 becomes 4.
    QRadioButton *other = optionButtons_[size_t(at - optionButtons_.cbegin()) ^ 1];
    return other->isChecked() && other->isEnabled() ? other : nullptr;
}

void StepperFrame::optionFocused(QRadioButton *button)
{
    const auto at = std::find(optionButtons_.cbegin(), optionButtons_.cend(), button);
    if (at == optionButtons_.cend() || !button->isEnabled())
        return;
    button->setChecked(true);
    // One waiting write per pair: the last button chosen wins.
    const size_t pair = size_t(at - optionButtons_.cbegin()) / 2;
    // The even button's address serves as the queue key for both buttons, so 4 and 5 replace each
    // other while other pairs keep their own waiting write.
    drive_.post(optionButtons_[pair * 2], [this, button] { writeOption(button); });
}

void StepperFrame::writeOption(QRadioButton *button)
{
    const size_t e =
        size_t(std::find(optionButtons_.cbegin(), optionButtons_.cend(), button) - optionButtons_.cbegin());
    const quint16 bit = ConfigTables::OptionBits[e / 2];
    drive_.sequenceStarts();
    if (!modeKnown_) {
        // The other bits are written back as read, so they are read first.
        quint16 mode = 0;
        if (!drive_.readReg(Reg::PulseInputMode, mode))
            return;
        setInputMode(mode);
    }
    // Showing the mode just read may have selected the other button, so the choice is put back.
    button->setChecked(true);
    auto mode = quint16(PulseInputMode);
    // With a bit of 4 and a mode of 5, the odd button leaves 5 and the even button gives 1; the
    // other bits are untouched.
    mode = (e % 2) ? quint16(mode | bit) : quint16(mode & ~bit);
    PulseInputMode = float(mode);
    if (!drive_.writeReg(Reg::PulseInputMode, PulseInputMode))
        return;
    drive_.sequenceDone();
}
