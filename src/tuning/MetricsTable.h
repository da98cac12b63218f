#pragma once

#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

class TuningSession;

// The figures of the shown captures, one row each, as the metrics table
// lists them: the settings and every figure, durations in ms where the
// sample period is known and in samples where it is not (a column appears
// only when a shown capture has a figure for it), with short two-line
// headers. The time of a capture is in the history list and not repeated.
class ShownMetricsModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit ShownMetricsModel(TuningSession &session, QObject *parent = nullptr);

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override;
    bool filterAcceptsColumn(int column, const QModelIndex &parent) const override;

private:
    // Which durations the shown captures have: in ms, in samples only.
    void countPeriods();

    TuningSession &session_;
    bool anyTimed_ = false;
    bool anyUntimed_ = true;
};

// Draws a figure with its change against the baseline under it ("+3.2"),
// and "baseline" under the baseline's own figures. A change that makes the
// figure better (shorter times, less overshoot, error and ripple) says
// "better" and is drawn green, one that makes it worse says "worse" in red:
// the word carries it, not the colour alone, and the tooltip says it whole.
class QHelpEvent;
class QAbstractItemView;
class DeltaDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    DeltaDelegate(TuningSession &session, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The second line of a cell: the change, "baseline", or nothing.
    QString deltaText(const QModelIndex &index) const;
    enum class Verdict { None, Better, Worse };
    // Whether the change of a cell is for the better; None where it is no
    // change, the figure has no better side (the peak) or there is none.
    Verdict verdict(const QModelIndex &index) const;
    // The second line as drawn: the change and its verdict ("+3.2 worse").
    QString changeText(const QModelIndex &index) const;
    // The cell's tooltip: why a figure is missing, or the change in words.
    QString toolTip(const QModelIndex &index) const;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    TuningSession &session_;
};
