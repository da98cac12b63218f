#pragma once

#include "config/ConfigFrame.h"

#include <array>

// The 1st ResonanceArea frame: amplitude and phase of the compensation, each
// a box and a slider that stand for the same register. A slider is written
// where its move ends, a box when committed; both show what was written.
class ResonanceFrame final : public ConfigFrame
{
    Q_OBJECT
public:
    ResonanceFrame(ConfigDrive &drive, QWidget *window);

    // Row `row` (an index into ConfigTables::Resonance) as read from the
    // drive; a value the slider can stand at but does not is written back
    // from there.
    void showFromDrive(int row, quint16 value);

private:
    struct Row {
        QLineEdit *box = nullptr;
        QSlider *slider = nullptr;
    };

    void sliderMoved(int row);
    void write(int row);
    void commit(int row);
    static void setSliderQuietly(QSlider *slider, int position);

    std::array<Row, 2> rows_{};
    // The values the drive holds, as last read or written.
    std::array<int, 2> driveValues_{};
};
