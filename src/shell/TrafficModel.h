#pragma once

#include "link/TrafficLog.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <deque>
#include <optional>
#include <utility>

// The traffic monitor's frames as a table: time, direction, the bytes in
// hex (passwords as "**"), what they mean, and how the transaction ended.
// It holds at most `capacity` frames, the oldest dropped first, and takes
// new ones in batches.
class TrafficModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Time, Direction, Hex, Decoded, Outcome, ColumnCount };

    explicit TrafficModel(int capacity = 10000, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(const QList<TrafficRecord> &records);
    void clear();
    const TrafficRecord &record(int row) const { return rows_[size_t(row)]; }

    // The texts of each column.
    static QString timeText(const TrafficRecord &r);
    static QString directionText(const TrafficRecord &r);
    // "read 5..204 (200)", "write 31 = 2560", "253 = 88", "5..204: 512 1 0 … (200 words)", "echo 31 = 2560".
    static QString decodedText(const TrafficRecord &r);
    // Replies: "ok · 7.9 ms", "CRC error · 8.1 ms", "timeout"; a refused request: "refused".
    static QString outcomeText(const TrafficRecord &r);

    // The registers a frame is about: a read's whole block, a write's register.
    static std::pair<int, int> registers(const TrafficRecord &r);

private:
    std::deque<TrafficRecord> rows_;
    int capacity_;
};

// The frames about some registers only: "31", "5-204", "192, 251" (a block
// read shows when it takes in one of them). An empty filter shows all.
class TrafficFilter final : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // False (and the filter unchanged) for text that names no registers.
    bool setRegisters(const QString &text);
    static std::optional<QList<std::pair<int, int>>> parse(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QList<std::pair<int, int>> ranges_;
};
