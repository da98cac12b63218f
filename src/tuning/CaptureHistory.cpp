/*
 * Keeps step captures as the rows of a table model, oldest first, and compares their figures with
 * those of one chosen baseline. add() makes room, gives the capture an id and a colour and
 * measures it; after that the figures are only measured again when the period changes. The
 * baseline is held by id, with 0 for none, so removing other rows does not disturb it. Comparisons
 * are not stored: data() works them out through delta() on each request, so whatever alters the
 * baseline must tell the views that all rows changed.
 */
#include "tuning/CaptureHistory.h"

#include "link/Numbers.h"

#include <QFont>
#include <algorithm>
#include <cmath>

namespace
{
constexpr int FixedColumns = CaptureHistory::FirstMetricColumn;

// Decimals shown for a figure: a tenth of a sample period is about what the
// interpolated times resolve, and a Q10 sample is about a thousandth of an ampere.
int decimals(StepMetrics::Quantity q)
{
    using Q = StepMetrics::Quantity;
    // Quantities not named here are shown with one decimal. The choice affects display text only;
    // ValueRole gives the unrounded figure.
    switch (q) {
    case Q::RiseMs:
    case Q::PeakTimeMs:
    case Q::Settle2Ms:
    case Q::Settle5Ms: return 4;
    case Q::PeakAmps:
    case Q::SteadyErrorAmps:
    case Q::RippleAmps: return 3;
    case Q::PeakTimeSamples: return 0;
    default: return 1;
    }
}
} // namespace

CaptureHistory::CaptureHistory(QObject *parent) : QAbstractTableModel(parent) {}

const QList<QColor> &CaptureHistory::palette()
{
    // Nine hues chosen to stay distinct under the common colour-vision
    // deficiencies, darkest and most saturated first.
    static const QList<QColor> colours{
        QColor(0x33, 0x22, 0x88), QColor(0xCC, 0x66, 0x77), QColor(0x44, 0xAA, 0x99),
        QColor(0x88, 0x22, 0x55), QColor(0x99, 0x99, 0x33), QColor(0x88, 0xCC, 0xEE),
        QColor(0xAA, 0x44, 0x99), QColor(0x11, 0x77, 0x33), QColor(0xDD, 0xCC, 0x77),
    };
    return colours;
}

// A value outside the limits is brought to the nearer one. Lowering the capacity removes the
// oldest captures at once.
void CaptureHistory::setCapacity(int n)
{
    capacity_ = std::clamp(n, MinCapacity, MaxCapacity);
    dropBeyond(capacity_);
}

int CaptureHistory::add(const CaptureData &data)
{
    // Room is made before the new row goes in, so the baseline is spared but the newest capture is
    // never the one dropped. It also frees the dropped capture's colour before nextColour() looks
    // for one.
    dropBeyond(capacity_ - 1);
    Capture c;
    static_cast<CaptureData &>(c) = data;
    if (!c.time.isValid())
        c.time = QDateTime::currentDateTime();
    // Ids keep counting up after removals and after clear(), so an id held elsewhere does not come
    // to mean another capture.
    c.id = nextId_++;
    c.colour = nextColour();
    c.metrics = measure(c);
    const int row = int(captures_.size());
    beginInsertRows({}, row, row);
    captures_.append(std::move(c));
    endInsertRows();
    // The id is read from the list because c has been moved from.
    return captures_.last().id;
}

bool CaptureHistory::remove(int id)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    removeRowAt(row);
    return true;
}

// False means that there is no such capture. Setting the same note again succeeds without a
// signal.
bool CaptureHistory::setNote(int id, const QString &note)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    if (captures_[row].note == note)
        return true;
    captures_[row].note = note;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    return true;
}

bool CaptureHistory::setPeriodMs(int id, std::optional<double> periodMs)
{
    const int row = rowOf(id);
    if (row < 0)
        return false;
    Capture &c = captures_[row];
    if (c.periodMs == periodMs)
        return true;
    c.periodMs = periodMs;
    // The figures depend on the period, so they are measured again before the views are told to
    // read the row.
    c.metrics = measure(c);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    // The others' changes against it follow too.
    if (id == baseline_ && captures_.size() > 1)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    return true;
}

StepMetrics CaptureHistory::measure(const CaptureData &c)
{
    return StepMetrics::compute(std::span<const double>(c.samples.constData(), size_t(c.samples.size())),
                                StepOptions{c.iTest, c.periodMs, c.preTrigger, std::nullopt});
}

void CaptureHistory::clear()
{
    if (captures_.isEmpty())
        return;
    // The rows go first and baselineChanged follows, so its listeners find the model already empty
    // and the baseline at 0.
    beginResetModel();
    captures_.clear();
    endResetModel();
    if (baseline_ != 0) {
        baseline_ = 0;
        emit baselineChanged(0);
    }
}

// The pointer leads into the list and holds only until captures are added or removed; keep the id
// rather than the pointer.
const Capture *CaptureHistory::find(int id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &captures_.at(row);
}

bool CaptureHistory::setBaseline(int id)
{
    if (id != 0 && rowOf(id) < 0)
        return false;
    if (id == baseline_)
        return true;
    baseline_ = id;
    // Every row is announced, because each comparison refers to the new baseline and the bold font
    // moves to another row.
    if (!captures_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit baselineChanged(id);
    return true;
}

// The change of one figure against the baseline, absolute and in percent. When there is none, the
// Metric carries the reason, which cellTip() shows; a missing capture is reported before a missing
// baseline, and the capture's own missing figure before the baseline's.
MetricDelta CaptureHistory::delta(int id, StepMetrics::Quantity q) const
{
    const Capture *c = find(id);
    const Capture *base = find(baseline_);
    if (!c) {
        const Metric none = Metric::missing(tr("No such capture."));
        return {none, none};
    }
    if (!base) {
        const Metric none = Metric::missing(tr("No baseline is chosen."));
        return {none, none};
    }
    const Metric mine = c->metrics.get(q);
    const Metric theirs = base->metrics.get(q);
    if (!mine.has())
        return {mine, mine};
    if (!theirs.has()) {
        const Metric none = Metric::missing(tr("Baseline: %1").arg(theirs.reason));
        return {none, none};
    }
    const double diff = *mine.value - *theirs.value;
    // A percentage of 0 does not exist, but the absolute change still does, so only the second
    // half is missing.
    if (*theirs.value == 0)
        return {Metric::of(diff), Metric::missing(tr("The baseline's figure is 0."))};
    // Dividing by the magnitude keeps the sign of the change: from 4 to 5 is +1 and +25 %, from
    // -0.2 to -0.1 is +0.1 and +50 %.
    return {Metric::of(diff), Metric::of(diff / std::fabs(*theirs.value) * 100)};
}

StepMetrics::Quantity CaptureHistory::quantityOf(int column)
{
    // Metric columns follow the fixed ones in the order of quantities(). The column must be at
    // least FixedColumns and below columnCount().
    return StepMetrics::quantities().at(column - FixedColumns);
}

int CaptureHistory::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so any valid parent has none; columnCount() follows the same
    // rule.
    return parent.isValid() ? 0 : int(captures_.size());
}

int CaptureHistory::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FixedColumns + int(StepMetrics::quantities().size());
}

QVariant CaptureHistory::data(const QModelIndex &index, int role) const
{
    // Turns away indexes that are invalid, out of range or from another model, so the row can be
    // used below without further checks.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Capture &c = captures_.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole: return cellText(c, column);
    case Qt::ToolTipRole: return cellTip(c, column);
    case Qt::DecorationRole: return column == IdColumn ? QVariant(c.colour) : QVariant();
    case Qt::FontRole: {
        if (c.id != baseline_)
            return {};
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    case IdRole: return c.id;
    case ValueRole: return cellValue(c, column);
    case BaselineRole: return c.id == baseline_;
    case DeltaRole:
    case DeltaPercentRole: {
        if (column < FixedColumns)
            return {};
        const MetricDelta d = delta(c.id, quantityOf(column));
        const Metric &m = role == DeltaRole ? d.absolute : d.percent;
        // The percentage can be empty while the absolute change has a value, namely when the
        // baseline's figure is 0.
        return m.has() ? QVariant(*m.value) : QVariant();
    }
    default: return {};
    }
}

QVariant CaptureHistory::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case IdColumn: return tr("#");
    case TimeColumn: return tr("Time");
    case KpColumn: return tr("Kp");
    case KiColumn: return tr("Ki");
    case ITestColumn: return tr("I-test (A)");
    default:
        // The range is checked because quantityOf() indexes the list directly.
        if (section < FixedColumns || section >= columnCount())
            return {};
        return StepMetrics::label(quantityOf(section));
    }
}

int CaptureHistory::rowOf(int id) const
{
    for (int i = 0; i < captures_.size(); ++i)
        if (captures_.at(i).id == id)
            return i;
    return -1;
}

void CaptureHistory::removeRowAt(int row)
{
    // The id is taken before the row goes, as it is needed afterwards to see whether the baseline
    // went with it.
    const int id = captures_.at(row).id;
    beginRemoveRows({}, row, row);
    captures_.removeAt(row);
    endRemoveRows();
    if (id == baseline_) {
        baseline_ = 0;
        emit baselineChanged(0);
    }
}

void CaptureHistory::dropBeyond(int n)
{
    while (captures_.size() > n) {
        // Captures are appended in order, so the first that is not the baseline is the oldest that
        // may go. With captures 1, 2, 3, baseline 1 and n = 2, capture 2 is removed.
        const auto oldest =
            std::find_if(captures_.cbegin(), captures_.cend(), [this](const Capture &c) { return c.id != baseline_; });
        // Only the baseline is left, and it stays even if that is more than n.
        if (oldest == captures_.cend())
            return;
        removeRowAt(int(oldest - captures_.cbegin()));
    }
}

// Starts after the colour given out last and takes the first that no capture holds. With
// nextColour_ at 2 and colours 2 and 3 in use, it returns colour 4 and moves on to 5.
QColor CaptureHistory::nextColour()
{
    const QList<QColor> &colours = palette();
    const int size = int(colours.size());
    for (int step = 0; step < size; ++step) {
        const int i = (nextColour_ + step) % size;
        const bool held = std::any_of(captures_.cbegin(), captures_.cend(),
                                      [&](const Capture &c) { return c.colour == colours.at(i); });
        if (!held) {
            nextColour_ = (i + 1) % size;
            return colours.at(i);
        }
    }
    // All the colours are in use, so they are repeated in turn.
    const QColor colour = colours.at(nextColour_);
    nextColour_ = (nextColour_ + 1) % size;
    return colour;
}

QVariant CaptureHistory::cellValue(const Capture &c, int column) const
{
    switch (column) {
    case IdColumn: return c.id;
    case TimeColumn: return c.time;
    case KpColumn: return c.kp;
    case KiColumn: return c.ki;
    case ITestColumn: return c.iTest;
    default: {
        const Metric m = c.metrics.get(quantityOf(column));
        // A missing figure gives an empty QVariant rather than 0, which would look like a
        // measurement.
        return m.has() ? QVariant(*m.value) : QVariant();
    }
    }
}

QString CaptureHistory::cellText(const Capture &c, int column) const
{
    switch (column) {
    case IdColumn: return QString::number(c.id);
    case TimeColumn: return c.time.toString(QStringLiteral("HH:mm:ss"));
    case KpColumn: return Numbers::shortest(c.kp);
    case KiColumn: return Numbers::shortest(c.ki);
    case ITestColumn: return Numbers::shortest(c.iTest);
    default: {
        const StepMetrics::Quantity q = quantityOf(column);
        const Metric m = c.metrics.get(q);
        return m.has() ? QString::number(*m.value, 'f', decimals(q)) : QStringLiteral("\u2013");
    }
    }
}

QString CaptureHistory::cellTip(const Capture &c, int column) const
{
    // The fixed columns show what was wrong with the capture as a whole; the metric columns
    // explain their own figure or compare it.
    if (column < FixedColumns)
        return c.metrics.problem;
    const StepMetrics::Quantity q = quantityOf(column);
    const Metric m = c.metrics.get(q);
    if (!m.has())
        return m.reason;
    // The baseline is not compared with itself.
    if (baseline_ == 0 || c.id == baseline_)
        return {};
    const MetricDelta d = delta(c.id, q);
    if (!d.absolute.has())
        return d.absolute.reason;
    const QString abs = QString::number(*d.absolute.value, 'f', decimals(q));
    // When the baseline's figure is 0, the reason takes the place of the percentage inside the
    // brackets. A figure shown with one decimal that went from 4 to 5 reads "1.0 (25.0 %)".
    const QString pct =
        d.percent.has() ? QString::number(*d.percent.value, 'f', 1) + QStringLiteral(" %") : d.percent.reason;
    return tr("Against the baseline: %1 (%2)").arg(abs, pct);
}
