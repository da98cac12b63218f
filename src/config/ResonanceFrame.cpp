/*
 * Keeps each box, its slider and one drive register in step. A slider move updates the box at once
 * and posts the write; a committed box already runs as posted work, so it moves the slider and
 * writes directly. Values read from the drive enter through showFromDrive(). driveValues_
 * remembers what the drive holds, which can differ from the slider when a value lies beyond its
 * range.
 */
#include "config/ResonanceFrame.h"

#include "config/ConfigTables.h"
#include "link/Numbers.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <algorithm>

using ConfigTables::Resonance;

ResonanceFrame::ResonanceFrame(ConfigDrive &drive, QWidget *window)
    : ConfigFrame(QStringLiteral("1st ResonanceArea"), QStringLiteral("ResonanceArea1"), true, drive, window)
{
    QGridLayout *g = grid();
    for (size_t r = 0; r < Resonance.size(); ++r) {
        const ConfigTables::ResonanceRow &row = Resonance[r];
        QLineEdit *b = box(QStringLiteral("Text2_%1").arg(row.box), QString(), 56);
        auto *s = new QSlider(Qt::Horizontal, inner());
        s->setObjectName(QStringLiteral("Slider1_%1").arg(row.slider));
        s->setRange(0, row.maximum());
        s->setTickInterval(row.tick);
        s->setTickPosition(QSlider::TicksBelow);
        s->setSingleStep(1);
        s->setPageStep(row.pageStep);
        s->setTracking(false); // a drag is written once, where it ends
        rows_[r] = {b, s};
        QLabel *l = label(QString::fromUtf8(row.label));
        l->setMinimumWidth(48);
        g->addWidget(l, int(r), 0);
        g->addWidget(b, int(r), 1);
        g->addWidget(s, int(r), 2);
    }
    g->setColumnStretch(2, 1);

    for (size_t r = 0; r < Resonance.size(); ++r) {
        commitsOn(rows_[r].box, [this, r] { commit(int(r)); });
        connect(rows_[r].slider, &QSlider::valueChanged, this, [this, r] { sliderMoved(int(r)); });
    }
}

void ResonanceFrame::setSliderQuietly(QSlider *slider, int position)
{
    // Without the blocker, valueChanged would reach sliderMoved(), which overwrites the box and
    // posts another write.
    const QSignalBlocker quiet(slider);
    slider->setValue(position);
}

void ResonanceFrame::sliderMoved(int row)
{
    const Row &r = rows_[size_t(row)];
    r.box->setText(QString::number(r.slider->value()));
    drive_.post(r.slider, [this, row] { write(row); });
}

void ResonanceFrame::write(int row)
{
    const Row &r = rows_[size_t(row)];
    r.box->setText(QString::number(r.slider->value()));
    // The remembered value changes only after a good write, so a later commit still sees the
    // difference.
    if (const std::optional<float> written = drive_.sliderWrite(r.slider, Resonance[size_t(row)].range->reg))
        driveValues_[size_t(row)] = int(*written);
}

void ResonanceFrame::commit(int row)
{
    const Row &r = rows_[size_t(row)];
    const int maximum = Resonance[size_t(row)].maximum();
    // Ties go to even: an entry of 12.5 becomes 12, and 13.5 becomes 14.
    const double p = Numbers::roundHalfEven(numberIn(r.box));
    // The drive's own value beyond the slider's range, as read at load: kept.
    if (p > maximum && p == driveValues_[size_t(row)])
        return;
    const int target = int(std::clamp(p, 0.0, double(maximum)));
    if (target != r.slider->value()) {
        setSliderQuietly(r.slider, target);
        write(row);
        return;
    }
    r.box->setText(QString::number(target));
    // The slider already stands at the bound an entry beyond it asks for,
    // but the drive holds something else.
    if (driveValues_[size_t(row)] != target)
        write(row);
}

void ResonanceFrame::showFromDrive(int row, quint16 value)
{
    const Row &r = rows_[size_t(row)];
    const int maximum = Resonance[size_t(row)].maximum();
    driveValues_[size_t(row)] = value;
    r.box->setText(QString::number(value));
    if (value > maximum) {
        // The slider cannot take it: it stands at its end, the box shows the
        // drive's value, and nothing is written back.
        setSliderQuietly(r.slider, maximum);
        return;
    }
    // The slider starts at 0, so a first reading of 0 causes no write, while another value in
    // range moves the slider and is written back.
    if (value != r.slider->value()) {
        setSliderQuietly(r.slider, value);
        write(row);
    }
}
