/*
 * Turns logged frames into table rows and narrows those rows by register. append trims the deque
 * at the front and adds at the back, announcing both steps to the attached views, while data
 * builds each cell's text on demand through the static text functions. The filter turns its typed
 * text into inclusive ranges, and filterAcceptsRow compares them with the register span that
 * registers gives for each source row.
 */
#include "shell/TrafficModel.h"

#include "link/Registers.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace
{
// The reply values shown before "…".
constexpr int kWordsShown = 8;

QString word(const std::optional<qint16> &w)
{
    return w ? QString::number(*w) : QStringLiteral("**");
}

// The last register is inclusive: first 5 and count 200 give "5..204", and a count of 1 gives the
// bare number.
QString block(int first, int count)
{
    return count > 1 ? QStringLiteral("%1..%2").arg(first).arg(first + count - 1) : QString::number(first);
}

// A write's value, from the frame's bytes 4 and 5 ("**" when masked).
QString writtenValue(const TrafficRecord &r)
{
    if (r.bytes.size() < 6)
        return {};
    if (r.mask().value(4))
        return QStringLiteral("**");
    // High byte first: 0x0A and 0x00 give 2560. The quint8 casts keep a byte of 0x80 or more from
    // being sign-extended into the result, which is shown unsigned, unlike the signed words of a
    // read reply.
    return QString::number(quint16(quint8(r.bytes[4]) << 8 | quint8(r.bytes[5])));
}
} // namespace

// A capacity below 1 is raised to 1, so append can always keep the newest frame.
TrafficModel::TrafficModel(int capacity, QObject *parent)
    : QAbstractTableModel(parent), capacity_(std::max(1, capacity))
{
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const TrafficRecord &r = rows_[size_t(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == Time)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Time: return timeText(r);
    case Direction: return directionText(r);
    case Hex: return r.hex();
    case Decoded: return decodedText(r);
    case Outcome: return outcomeText(r);
    default: return {};
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time: return QStringLiteral("Time (ms)");
    case Direction: return QStringLiteral("Dir");
    case Hex: return QStringLiteral("Frame");
    case Decoded: return QStringLiteral("Meaning");
    case Outcome: return QStringLiteral("Outcome");
    default: return {};
    }
}

void TrafficModel::append(const QList<TrafficRecord> &records)
{
    if (records.isEmpty())
        return;
    // Only the newest `capacity` of a batch can stay; then room is made
    // for them at the front, in one step each.
    const qsizetype skip = std::max<qsizetype>(0, records.size() - capacity_);
    // With a capacity of 10000, 9000 rows held and 2000 incoming, the overflow is 1000: rows 0 to
    // 999 go, and the new ones become rows 8000 to 9999. Because incoming never exceeds the
    // capacity, the overflow never exceeds the rows held.
    const int incoming = int(records.size() - skip);
    const int overflow = int(rows_.size()) + incoming - capacity_;
    if (overflow > 0) {
        beginRemoveRows({}, 0, overflow - 1);
        rows_.erase(rows_.begin(), rows_.begin() + overflow);
        endRemoveRows();
    }
    // Read after the removal, since the insertion must be announced with the row numbers that hold
    // by then.
    const int first = int(rows_.size());
    beginInsertRows({}, first, first + incoming - 1);
    rows_.insert(rows_.end(), records.begin() + skip, records.end());
    endInsertRows();
}

void TrafficModel::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

QString TrafficModel::timeText(const TrafficRecord &r)
{
    return QString::number(r.tMs, 'f', 1);
}

QString TrafficModel::directionText(const TrafficRecord &r)
{
    return r.dir == TrafficRecord::Direction::Tx ? QStringLiteral("TX") : QStringLiteral("RX");
}

QString TrafficModel::decodedText(const TrafficRecord &r)
{
    // A refused request without bytes never went out, so there is no frame to decode; this is
    // settled before the function code is looked at.
    if (r.outcome == ReplyOutcome::Refused && r.bytes.isEmpty())
        return QStringLiteral("not sent: the link was busy");
    const bool tx = r.dir == TrafficRecord::Direction::Tx;
    if (r.function == Reg::FnRead) {
        if (tx)
            return QStringLiteral("read %1").arg(block(r.reg, r.countOrValue)) +
                   (r.countOrValue > 1 ? QStringLiteral(" (%1)").arg(r.countOrValue) : QString());
        const QList<std::optional<qint16>> words = r.words();
        // A read reply that yields no words leaves the cell blank; the Outcome column still tells
        // how it ended.
        if (words.isEmpty())
            return {};
        if (words.size() == 1)
            return QStringLiteral("%1 = %2").arg(r.reg).arg(word(words.first()));
        QStringList shown;
        for (int i = 0; i < std::min(int(words.size()), kWordsShown); ++i)
            shown << word(words[i]);
        if (words.size() > kWordsShown)
            shown << QStringLiteral("…");
        return QStringLiteral("%1: %2 (%3 words)")
            .arg(block(r.reg, int(words.size())), shown.join(QLatin1Char(' ')))
            .arg(words.size());
    }
    if (r.function == Reg::FnWrite) {
        const QString value = writtenValue(r);
        // Empty means the frame was shorter than the six bytes that a write's value needs.
        if (value.isEmpty())
            return {};
        return QStringLiteral("%1 %2 = %3")
            .arg(tx ? QStringLiteral("write") : QStringLiteral("echo"))
            .arg(r.reg)
            .arg(value);
    }
    return QStringLiteral("function %1").arg(r.function);
}

QString TrafficModel::outcomeText(const TrafficRecord &r)
{
    if (r.dir == TrafficRecord::Direction::Tx)
        return r.outcome == ReplyOutcome::Refused ? TrafficLog::outcomeText(r.outcome) : QString();
    const QString outcome = TrafficLog::outcomeText(r.outcome);
    // A negative latency stands for none measured, and the outcome is then shown alone.
    return r.latencyMs >= 0 ? QStringLiteral("%1 · %2 ms").arg(outcome).arg(r.latencyMs, 0, 'f', 1) : outcome;
}

std::pair<int, int> TrafficModel::registers(const TrafficRecord &r)
{
    // The span is inclusive: register 5 with a count of 200 gives {5, 204}. For a write,
    // countOrValue is not a count, so only the register itself is used.
    if (r.function == Reg::FnRead && r.countOrValue > 1)
        return {r.reg, r.reg + r.countOrValue - 1};
    return {r.reg, r.reg};
}

std::optional<QList<std::pair<int, int>>> TrafficFilter::parse(const QString &text)
{
    // At most five digits are accepted, so toInt cannot overflow; the check against 65535 below
    // rejects the rest, such as 70000.
    static const QRegularExpression item(QStringLiteral("^\\s*(\\d{1,5})\\s*(?:-\\s*(\\d{1,5})\\s*)?$"));
    QList<std::pair<int, int>> ranges;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Blank items are passed over, so "192, " is already valid while the next number is being
        // typed.
        if (part.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch m = item.match(part);
        if (!m.hasMatch())
            return std::nullopt;
        const int from = m.captured(1).toInt();
        const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt();
        if (from > 65535 || to > 65535)
            return std::nullopt;
        // Stored low end first, so "204-5" means the same as "5-204"; the overlap test relies on
        // this order.
        ranges.append({std::min(from, to), std::max(from, to)});
    }
    return ranges;
}

bool TrafficFilter::setRegisters(const QString &text)
{
    const auto ranges = parse(text);
    if (!ranges)
        return false;
    // Empty text parses to an empty list, not to a failure, and so lifts the filter.
    ranges_ = *ranges;
    invalidateFilter();
    return true;
}

bool TrafficFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (ranges_.isEmpty())
        return true;
    // The cast is unchecked: the source model must be a TrafficModel.
    const auto *model = static_cast<const TrafficModel *>(sourceModel());
    const TrafficRecord &r = model->record(sourceRow);
    if (r.bytes.isEmpty() && r.function == 0)
        return false; // a refusal is about no register
    const auto [first, last] = TrafficModel::registers(r);
    // Two inclusive spans overlap when each starts no later than the other ends: a block 5..204
    // meets 192..192 because 5 <= 192 and 192 <= 204. The init-captures are there because a C++17
    // lambda cannot capture structured bindings by name.
    return std::any_of(ranges_.begin(), ranges_.end(), [first = first, last = last](const auto &range) {
        return first <= range.second && range.first <= last;
    });
}
