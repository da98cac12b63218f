#pragma once

#include "link/Exchange.h"
#include "shell/TaskWindows.h"

#include <QColor>
#include <array>

class CircleShape;
class QLabel;
class QListWidget;
class QPushButton;
class QTimer;
struct AppContext;

// Err Check: the drive's ten fault records as columns of indicator lamps, one
// row per fault kind, with the current record's faults blinking, and the two
// clear commands.
//
// Record k is register 16 + k; only its low byte counts, one bit per fault
// kind: 0 over-current, 1 over-voltage, 2 under-voltage, 3 phase error,
// 4 encoder, 6 tracking error. Lamp Shape1_(16 k + r) shows row r of record k.
// Rows 2, 4 and 6 are painted but always kept hidden, blinking included: a
// hidden lamp sits on the place of another row's lamp or of a column number.
// So that no fault goes unseen, the list `FaultList` to the right of the
// lamps names every fault of each record, the hidden kinds included.
class ErrCheckWindow : public TaskWindow
{
    Q_OBJECT
public:
    explicit ErrCheckWindow(AppContext &ctx, QWidget *parent = nullptr);

    TaskKind kind() const override { return TaskKind::ErrCheck; }
    void load() override;

    static constexpr int Records = 10;
    static constexpr int RowsPerRecord = 16;
    static constexpr int Attempts = 5;
    static constexpr int BlinkMs = 200;
    static const QColor Red;
    static const QColor Green;

    // The lines of `FaultList`: one per record with a fault ("0: OverVoltage,
    // UnderVoltage"), in record order, then the records without one on one
    // line ("No fault: 0, 1, 3-9"). Until a read succeeds it says that the
    // records have not been read; a failed read leaves it as it was.
    static QStringList faultLines(const QVector<quint16> &records);

protected:
    // A close while BlinkGuard is set is turned away once (a blink pass
    // running then carries it out); during a refresh or clear it is put off.
    CloseAnswer closeRequested() override;
    bool closing() override;
    // A close put off by a refresh or clear: a blink pass it interrupted
    // carries it out, once its lamp shows again.
    void deferredCloseDue() override;

private:
    void buildForm();
    // Reads the ten records and repaints the lamps; runs inside a sequence.
    void refresh(Sequence &s);
    // Clear All erases the drive's fault history: only after a yes.
    bool clearAllConfirmed();
    void clearClicked(int index);
    void blinkPass();
    // One register exchange with up to Attempts tries; not ok when all failed
    // or the window went away during a wait.
    Exchange::Result exchange(const Exchange::Request &request);
    void paintRecords(const QVector<quint16> &records);

    AppContext &ctx_;
    std::array<CircleShape *, Records * RowsPerRecord> lamps_{};
    std::array<QPushButton *, 2> clearButtons_{}; // current error, all records
    QListWidget *faultList_ = nullptr;
    QTimer *blinkTimer_ = nullptr;

    // Set by every refresh and for every blink pass; a close request while it
    // is set is turned away once (and clears it).
    bool BlinkGuard = false;
    bool inPass_ = false;          // a blink pass is on the stack
    bool passCloseWanted_ = false; // a close came during the pass: it closes the window
};
