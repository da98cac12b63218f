#include "config/SmootherFrame.h"

#include "config/ConfigTables.h"
#include "config/Texts.h"
#include "link/Numbers.h"
#include "link/Registers.h"
#include "link/SettingRanges.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace
{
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
} // namespace

SmootherFrame::SmootherFrame(ConfigDrive &drive, QWidget *window)
    : ConfigFrame(QStringLiteral("Pulse Smoother"), QStringLiteral("PulseSmoother"), false, drive, window)
{
    auto *h = new QHBoxLayout(inner());
    h->setContentsMargins(0, 0, 0, 0);
    filterEnable_ = new QCheckBox(QStringLiteral("Pulse Filter Enable"), inner());
    filterEnable_->setObjectName(QStringLiteral("Check2"));
    filterEnable_->setTristate(true);
    filterEnable_->setCheckState(Qt::PartiallyChecked);
    h->addWidget(filterEnable_);
    h->addStretch(1);
    h->addWidget(new QLabel(QStringLiteral("Filtering time："), inner()));
    filterTime_ = box(QStringLiteral("Text3"), QStringLiteral("3"), 44);
    filterTime_->setFrame(false);
    filterTime_->setAlignment(Qt::AlignCenter);
    h->addWidget(filterTime_);
    h->addWidget(new QLabel(QStringLiteral("ms"), inner()));
    h->addSpacing(40);

    commitsOn(filterTime_, [this] { commitTime(); });
    connect(filterEnable_, &QCheckBox::stateChanged, this, [this](int state) {
        if (state == Qt::PartiallyChecked)
            return;
        // Grayed only until the drive's state is known; a click then toggles.
        filterEnable_->setTristate(false);
        drive_.post(filterEnable_, [this] { filterSwitch(); });
    });
    connect(filterTime_, &QLineEdit::textChanged, this, [this] { timeTextChanged(); });
}

void SmootherFrame::setFilterFromDrive(quint16 value)
{
    {
        const QSignalBlocker quiet(filterEnable_);
        filterEnable_->setTristate(false);
        filterEnable_->setCheckState((value & 1) ? Qt::Checked : Qt::Unchecked);
    }
    // Part of the load, which is still running: a failed write must not end
    // its busy state (the load does that when it ends or stops).
    filterSwitch(ConfigDrive::OnFail::KeepCommOver);
}

void SmootherFrame::filterSwitch(ConfigDrive::OnFail onFail)
{
    if (filterEnable_->checkState() == Qt::Checked) {
        setTimeBoxEnabled(true);
        drive_.writeReg(Reg::PulseFilter, 1, ConfigDrive::Settle::No, onFail);
        return;
    }
    // Switched off only once the drive has taken it.
    if (drive_.writeReg(Reg::PulseFilter, 0, ConfigDrive::Settle::No, onFail))
        setTimeBoxEnabled(false);
}

void SmootherFrame::setTimeBoxEnabled(bool on)
{
    filterTime_->setEnabled(on);
    QPalette pal = filterTime_->palette();
    const QColor base = on ? QGuiApplication::palette().color(QPalette::Active, QPalette::Base) : QColor(200, 200, 200);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, QPalette::Base, base);
    filterTime_->setPalette(pal);
}

void SmootherFrame::timeTextChanged()
{
    const double v = numberIn(filterTime_);
    const SettingRanges::Range &range = SettingRanges::PulseFilterTime;
    if (range.contains(v))
        return;
    filterTime_->setText(Numbers::shortest(range.below(v) ? range.min : range.max));
    drive_.prompter().show(Texts::FilterTimeRange, Texts::PromptBangTitle);
}

void SmootherFrame::commitTime()
{
    const QString text = filterTime_->text();
    if (!hasNumber(text)) {
        // Nothing to send: the box shows the drive's time again.
        filterTime_->setText(timeShown_);
        return;
    }
    // Text that is more than one number shows the number it reads as, and
    // that shown number is what goes out: committing it again sends the same.
    if (!isPlainNumber(text))
        filterTime_->setText(Numbers::shortest(numberIn(filterTime_)));
    const double ms = numberIn(filterTime_);
    if (!drive_.writeReg(Reg::PulseFilterTime, float(ms) * 1000.0f))
        return;
    timeShown_ = filterTime_->text();
}

void SmootherFrame::showTime(quint16 micros)
{
    filterTime_->setText(timeText(micros));
    timeShown_ = filterTime_->text();
}

QString SmootherFrame::timeText(quint16 micros)
{
    // Tenths of a millisecond, halves to even: 6400 -> 6.4, 500 -> 0.5, 3000 -> 3.
    const double tenths = Numbers::roundHalfEven(micros / 100.0);
    return Numbers::shortest(tenths / 10.0);
}
