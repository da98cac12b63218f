/*
 * Presents the shown captures as a table and draws each figure's change against the baseline. The
 * proxy model filters the session's capture history: rows by whether the session shows the
 * capture, duration columns by two flags that countPeriods() derives from the same captures. The
 * flags must be up to date before the column filter is invalidated. The delegate works on roles of
 * the history model: deltaText() gives the signed change, verdict() judges it, and changeText(),
 * toolTip(), paint() and sizeHint() build on these two.
 */
#include "tuning/MetricsTable.h"

#include "tuning/TuningSession.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

namespace
{
using Q = StepMetrics::Quantity;

bool inMs(Q q)
{
    return q == Q::RiseMs || q == Q::PeakTimeMs || q == Q::Settle2Ms || q == Q::Settle5Ms;
}

bool inSamples(Q q)
{
    return q == Q::RiseSamples || q == Q::PeakTimeSamples || q == Q::Settle2Samples || q == Q::Settle5Samples;
}

QString shortLabel(Q q)
{
    // The switch has no default, so a compiler can warn when a quantity is added without a label;
    // the empty string after it covers values outside the enumeration.
    switch (q) {
    case Q::RiseSamples: return ShownMetricsModel::tr("Rise 10-90 %\n(samples)");
    case Q::RiseMs: return ShownMetricsModel::tr("Rise 10-90 %\n(ms)");
    case Q::PeakAmps: return ShownMetricsModel::tr("Peak\n(A)");
    case Q::OvershootPercent: return ShownMetricsModel::tr("Overshoot\n(%)");
    case Q::PeakTimeSamples: return ShownMetricsModel::tr("Peak at\n(samples)");
    case Q::PeakTimeMs: return ShownMetricsModel::tr("Peak at\n(ms)");
    case Q::Settle2Samples: return ShownMetricsModel::tr("Settling 2 %\n(samples)");
    case Q::Settle2Ms: return ShownMetricsModel::tr("Settling 2 %\n(ms)");
    case Q::Settle5Samples: return ShownMetricsModel::tr("Settling 5 %\n(samples)");
    case Q::Settle5Ms: return ShownMetricsModel::tr("Settling 5 %\n(ms)");
    case Q::SteadyErrorAmps: return ShownMetricsModel::tr("Steady error\n(A)");
    case Q::RippleAmps: return ShownMetricsModel::tr("Ripple\n(A)");
    }
    return {};
}

// Decimals of a figure as the table shows it.
int decimalsOf(const QString &shown)
{
    // "12.50" has 5 characters with the point at index 2, so 5 - 2 - 1 = 2 decimals; a text
    // without a point, such as "12", counts as 0.
    const qsizetype point = shown.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : int(shown.size() - point - 1);
}
} // namespace

ShownMetricsModel::ShownMetricsModel(TuningSession &session, QObject *parent)
    : QSortFilterProxyModel(parent), session_(session)
{
    setSourceModel(&session.history());
    // countPeriods() comes first because filterAcceptsColumn() reads the flags it sets. Both rows
    // and columns are invalidated, since showing or hiding a capture can also bring in or take
    // away the only use of the ms or the samples columns.
    const auto refilter = [this] {
        countPeriods();
        invalidateRowsFilter();
        invalidateColumnsFilter();
    };
    connect(&session, &TuningSession::shownChanged, this, refilter);
    CaptureHistory &history = session.history();
    connect(&history, &QAbstractItemModel::rowsInserted, this, refilter);
    connect(&history, &QAbstractItemModel::rowsRemoved, this, refilter);
    connect(&history, &QAbstractItemModel::modelReset, this, refilter);
    // A period given later turns durations from samples into ms.
    connect(&history, &QAbstractItemModel::dataChanged, this, [this] {
        // Only a flag that flips can change the set of columns, so other data changes leave the
        // column filter alone.
        const bool timed = anyTimed_;
        const bool untimed = anyUntimed_;
        countPeriods();
        if (timed != anyTimed_ || untimed != anyUntimed_)
            invalidateColumnsFilter();
    });
    countPeriods();
}

void ShownMetricsModel::countPeriods()
{
    anyTimed_ = false;
    anyUntimed_ = false;
    for (const Capture &c : session_.history().captures()) {
        if (!session_.isShown(c.id))
            continue;
        (c.periodMs ? anyTimed_ : anyUntimed_) = true;
    }
    if (!anyTimed_)
        anyUntimed_ = true; // an empty table still has its columns
}

bool ShownMetricsModel::filterAcceptsRow(int row, const QModelIndex &) const
{
    const QList<Capture> &held = session_.history().captures();
    // The bounds test comes first, so that a row beyond the held captures is rejected instead of
    // read.
    return row < held.size() && session_.isShown(held.at(row).id);
}

bool ShownMetricsModel::filterAcceptsColumn(int column, const QModelIndex &) const
{
    if (column == CaptureHistory::TimeColumn)
        return false;
    if (column < CaptureHistory::FirstMetricColumn)
        return true;
    const Q q = CaptureHistory::quantityOf(column);
    if (inMs(q))
        return anyTimed_;
    if (inSamples(q))
        return anyUntimed_;
    return true;
}

QVariant ShownMetricsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QSortFilterProxyModel::headerData(section, orientation, role);
    // Found without a row, so that an empty table has its headers too.
    int source = -1;
    // Walks the source columns and counts the accepted ones from -1, so that the count equals the
    // proxy's section. If columns 0, 2 and 3 are accepted, section 1 ends the loop at c = 2. A
    // section beyond the accepted columns leaves source at -1 and gets an empty header.
    for (int c = 0, shown = -1; c < sourceModel()->columnCount() && shown < section; ++c) {
        if (filterAcceptsColumn(c, {}) && ++shown == section)
            source = c;
    }
    if (source < 0)
        return {};
    if (source < CaptureHistory::FirstMetricColumn) {
        if (role == Qt::DisplayRole && source == CaptureHistory::ITestColumn)
            return tr("I-test\n(A)");
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }
    const Q q = CaptureHistory::quantityOf(source);
    if (role == Qt::DisplayRole)
        return shortLabel(q);
    if (role == Qt::ToolTipRole)
        return StepMetrics::label(q);
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

DeltaDelegate::DeltaDelegate(TuningSession &session, QObject *parent) : QStyledItemDelegate(parent), session_(session)
{
}

QString DeltaDelegate::deltaText(const QModelIndex &index) const
{
    const int baseline = session_.history().baseline();
    if (baseline == 0 || !index.isValid())
        return {};
    // The column limits compared here are those of CaptureHistory, and the proxy hides some
    // columns, so a proxy index has to be mapped back first. One proxy layer is undone, not a
    // chain of them.
    const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(index.model());
    const int column = proxy ? proxy->mapToSource(index).column() : index.column();
    if (column < CaptureHistory::FirstMetricColumn)
        return {};
    if (index.data(CaptureHistory::BaselineRole).toBool())
        return tr("baseline");
    const QVariant delta = index.data(CaptureHistory::DeltaRole);
    if (!delta.isValid())
        return {};
    const double d = delta.toDouble();
    // The change takes the decimals of the figure as shown: a figure of "1.25" and a change of 0.5
    // give "+0.50". The minus sign comes with the number; only the plus has to be added.
    const QString text = QString::number(d, 'f', decimalsOf(index.data(Qt::DisplayRole).toString()));
    return d > 0 ? QLatin1Char('+') + text : text;
}

DeltaDelegate::Verdict DeltaDelegate::verdict(const QModelIndex &index) const
{
    if (session_.history().baseline() == 0 || !index.isValid() || index.data(CaptureHistory::BaselineRole).toBool())
        return Verdict::None;
    const auto *proxy = qobject_cast<const QSortFilterProxyModel *>(index.model());
    const int column = proxy ? proxy->mapToSource(index).column() : index.column();
    if (column < CaptureHistory::FirstMetricColumn)
        return Verdict::None;
    const QVariant delta = index.data(CaptureHistory::DeltaRole);
    const QVariant value = index.data(CaptureHistory::ValueRole);
    if (!delta.isValid() || !value.isValid())
        return Verdict::None;
    const Q q = CaptureHistory::quantityOf(column);
    if (q == Q::PeakAmps)
        return Verdict::None;
    // The figure as shown decides: a change that rounds to nothing is none.
    const double d =
        QString::number(delta.toDouble(), 'f', decimalsOf(index.data(Qt::DisplayRole).toString())).toDouble();
    if (d == 0)
        return Verdict::None;
    double better = -d; // smaller is better
    if (q == Q::SteadyErrorAmps) {
        // Closer to the test current either way.
        const double v = value.toDouble();
        // v - d is the baseline's error, so this compares two distances from zero. An error going
        // from -0.05 to 0.02 has d = 0.07 and gives 0.05 - 0.02 = 0.03, which is better although
        // the change itself is positive.
        better = std::abs(v - d) - std::abs(v);
        if (better == 0)
            return Verdict::None;
    }
    return better > 0 ? Verdict::Better : Verdict::Worse;
}

QString DeltaDelegate::changeText(const QModelIndex &index) const
{
    const QString delta = deltaText(index);
    switch (verdict(index)) {
    case Verdict::Better: return delta + tr(" better");
    case Verdict::Worse: return delta + tr(" worse");
    case Verdict::None: break;
    }
    return delta;
}

QString DeltaDelegate::toolTip(const QModelIndex &index) const
{
    const QString own = index.data(Qt::ToolTipRole).toString();
    const Verdict v = verdict(index);
    if (v == Verdict::None)
        return own;
    const QString words =
        tr("%1 against the baseline: %2.").arg(deltaText(index), v == Verdict::Better ? tr("better") : tr("worse"));
    return own.isEmpty() ? words : own + QLatin1Char('\n') + words;
}

bool DeltaDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                              const QModelIndex &index)
{
    // Only a cell with a verdict gets the composed tooltip; for the others the base class handles
    // the event with the model's own text.
    if (event && view && event->type() == QEvent::ToolTip && verdict(index) != Verdict::None) {
        QToolTip::showText(event->globalPos(), toolTip(index), view->viewport(), option.rect);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

void DeltaDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString delta = deltaText(index);
    if (delta.isEmpty() && session_.history().baseline() == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell is drawn in two passes. The first paints background, selection and focus over the
    // full cell without text or icon. The second paints only the figure in the upper half; its
    // brush and its selected and focus states are removed, so that it does not paint those again
    // over half the cell.
    QStyleOptionViewItem top = option;
    initStyleOption(&top, index);
    const QRect cell = option.rect;
    // The figure in the upper half, the change in the lower.
    top.rect = QRect(cell.left(), cell.top(), cell.width(), cell.height() / 2 + 2);
    QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    top.backgroundBrush = Qt::NoBrush;
    top.state &= ~QStyle::State_Selected;
    top.state &= ~QStyle::State_HasFocus;
    // Without the selected state the style would take the normal text colour on the highlight, so
    // the highlighted colour is put in its place.
    if (option.state & QStyle::State_Selected)
        top.palette.setColor(QPalette::Text, option.palette.color(QPalette::HighlightedText));
    style->drawControl(QStyle::CE_ItemViewItem, &top, painter, option.widget);
    if (delta.isEmpty())
        return;
    const Verdict judged = verdict(index);
    painter->save();
    QFont small = top.font;
    small.setBold(false);
    small.setPointSizeF(small.pointSizeF() * 0.9);
    painter->setFont(small);
    // Dark enough to read on white, apart for the common colour-vision
    // deficiencies (blue-green and wine red); the word says it anyway.
    const QColor better(0x11, 0x77, 0x33);
    const QColor worse(0xAA, 0x22, 0x33);
    QColor pen = judged == Verdict::Better  ? better
                 : judged == Verdict::Worse ? worse
                                            : option.palette.color(QPalette::PlaceholderText);
    if (option.state & QStyle::State_Selected)
        pen = option.palette.color(QPalette::HighlightedText);
    painter->setPen(pen);
    const QRect bottom(cell.left() + 4, cell.top() + cell.height() / 2, cell.width() - 8, cell.height() / 2 - 1);
    painter->drawText(bottom, int(top.displayAlignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                      changeText(index));
    painter->restore();
}

QSize DeltaDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Leaves room for both lines that paint() draws: with a font height of 15 at least 2 * 15 + 6
    // = 36 pixels. The width is measured in the full-size font, although the second line is drawn
    // at 0.9 of it.
    if (session_.history().baseline() != 0) {
        const QFontMetrics fm(option.font);
        size.setHeight(std::max(size.height(), 2 * fm.height() + 6));
        size.setWidth(std::max(size.width(), fm.horizontalAdvance(changeText(index)) + 12));
    }
    return size;
}
