#pragma once

#include "tuning/StepMetrics.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QVector>
#include <optional>

// What one step test gave: the samples and the settings they were taken with.
struct CaptureData {
    QVector<double> samples; // measured current, amperes
    double kp = 0;
    double ki = 0;
    double iTest = 0;               // the test current, amperes: the reference of the step
    QDateTime time;                 // when it was taken
    std::optional<double> periodMs; // time between samples, when known
    std::optional<int> preTrigger;  // samples before the step, when known
    QString note;                   // the engineer's own words on it
    QString driveModel;             // "VX140", when the drive named itself
    QString firmware;               // "V1.2", likewise
    bool operator==(const CaptureData &) const = default;
};

// A capture held by the history, with its measured figures.
struct Capture : CaptureData {
    int id = 0; // 1, 2, ... in the order taken; never reused in a session
    QColor colour;
    StepMetrics metrics;
    bool operator==(const Capture &) const = default;
};

// A figure of one capture against the same figure of the baseline.
struct MetricDelta {
    Metric absolute; // capture - baseline, in the figure's unit
    Metric percent;  // absolute / |baseline| x 100
};

// The last captures of the session, oldest first, as a table model: one row
// per capture, columns Id, Time, Kp, Ki, I-test and then every figure of
// StepMetrics::quantities() in its order.
//
// Capacity: between MinCapacity and MaxCapacity captures (8 by default).
// Adding beyond it drops the oldest capture that is not the baseline: the
// baseline is pinned and stays until it is removed, replaced or cleared, and
// it counts towards the capacity.
//
// Colours: each capture keeps the colour it got when added. A new capture
// takes the next palette colour, in turn, that no held capture has; the
// palette has nine colours that stay apart for colour-blind eyes, so up to
// nine held captures never share one. Beyond that colours repeat in turn.
class CaptureHistory : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int MinCapacity = 8;
    static constexpr int MaxCapacity = 64;

    enum Column { IdColumn, TimeColumn, KpColumn, KiColumn, ITestColumn, FirstMetricColumn };
    enum Role {
        IdRole = Qt::UserRole, // int: the capture's id (any column)
        ValueRole,             // double of the cell, or an invalid QVariant when it has none
        DeltaRole,             // double: change against the baseline (metric columns)
        DeltaPercentRole,      // double: the same in percent of the baseline
        BaselineRole,          // bool: the row is the baseline
    };

    explicit CaptureHistory(QObject *parent = nullptr);

    // The colours handed out, in turn.
    static const QList<QColor> &palette();

    int capacity() const { return capacity_; }
    // Clamped to [MinCapacity, MaxCapacity]; drops the oldest captures that
    // no longer fit (never the baseline).
    void setCapacity(int n);

    // Measures the capture and adds it as the newest. An invalid time is
    // replaced by the current time. Returns its id.
    int add(const CaptureData &data);
    bool remove(int id);
    // Gives capture `id` another sample period and measures it again, so
    // that its durations in ms follow. False for an id that is not held.
    bool setPeriodMs(int id, std::optional<double> periodMs);
    // Gives capture `id` a note; false for an id that is not held.
    bool setNote(int id, const QString &note);
    void clear();

    const QList<Capture> &captures() const { return captures_; }
    const Capture *find(int id) const;

    // The capture the others are compared with; 0 when there is none.
    int baseline() const { return baseline_; }
    // False (and no change) for an id that is not held; 0 clears it.
    bool setBaseline(int id);

    // A figure of capture `id` against the baseline: missing, with the
    // reason, when there is no baseline, either figure is missing, or (for
    // the percent) the baseline's figure is 0.
    MetricDelta delta(int id, StepMetrics::Quantity q) const;

    static StepMetrics::Quantity quantityOf(int column);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    void baselineChanged(int id);

private:
    int rowOf(int id) const;
    void removeRowAt(int row);
    void dropBeyond(int n);
    QColor nextColour();
    static StepMetrics measure(const CaptureData &c);
    QVariant cellValue(const Capture &c, int column) const;
    QString cellText(const Capture &c, int column) const;
    QString cellTip(const Capture &c, int column) const;

    QList<Capture> captures_;
    int capacity_ = MinCapacity;
    int baseline_ = 0;
    int nextId_ = 1;
    int nextColour_ = 0;
};
