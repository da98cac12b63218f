#pragma once

#include "params/ParamTable.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <array>
#include <functional>
#include <optional>
#include <vector>

// The grid's model: the table's records in table order, numbers in their
// shortest form, nothing editable. Column 0 is the record id (kept hidden).
// The model knows how many records there are and reads a page of them only
// when the grid asks for a row of that page, so showing the table costs the
// same whatever its length. A row in the first half of the table is read
// in a page counted from its start, one in the second half in a page counted
// from its end, so that the rows shown at opening (the first) and after a
// fill (the last) are the cheapest to read.
// Each page is one short query that has ended before the next statement
// runs, so the model never holds the file open for reading.
class ParamGridModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int PageRows = 256;
    // Pages kept at once; the rest are read again when needed.
    static constexpr int CachedPages = 16;

    using QAbstractTableModel::QAbstractTableModel;

    // Shows the `count` records of the table of the database `connection`.
    void reload(const QString &connection, const QString &table, const QStringList &fields, int count);
    // Shows nothing.
    void clear();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Pages read from the table since the last reload (for tests and benchmarks).
    int pagesRead() const { return pagesRead_; }

private:
    using Row = std::array<QVariant, 5>; // record id, then the four fields
    using Page = std::vector<Row>;       // in the order the page is counted
    // The record at grid row `row`, nullptr when the table no longer has it.
    const Row *rowAt(int row) const;
    // Page `index` counted from the start of the table, or from its end.
    const Page *page(int index, bool fromEnd) const;

    QString connection_;
    QString selectFromStart_;
    QString selectFromEnd_;
    QStringList headers_;
    int count_ = 0;
    mutable QCache<int, Page> pages_{CachedPages}; // pages from the end have keys below 0
    mutable int pagesRead_ = 0;
};

// The parameter database "VX120.db" with its table "VX120" (fields
// "Parameter", "Value", "Setting Range", "Default Parameters", in order),
// reached through a connection of its own. File and table are created when
// missing. A file that cannot be used (corrupt, locked, not writable) is
// never touched again: the window goes on with a table in memory.
//
// The table is a local cache of what the window shows, so the file runs in
// write-ahead-log mode with synchronous=NORMAL: a commit appends to the log
// and does not wait for the disk; a crash or power loss may lose the last
// commits but never damages the file or older records. (The rollback journal
// would cost three or four disk syncs per commit, FULL one more; OFF could
// leave a damaged file after a power loss.) The log is copied back into the
// file off the user-interface thread every CheckpointEvery commits, and when
// the last connection to the file closes. The only sync left to a commit is
// that of the log's header when the log starts over, once per
// CheckpointEvery commits, and never between two requests of a transfer:
// fills and withdrawals happen before a transfer's first request or after
// its last.
class ParamDatabase final : public QObject
{
    Q_OBJECT
public:
    static inline const QString FileName = QStringLiteral("VX120.db");
    static inline const QString TableName = QStringLiteral("VX120");
    // Commits between two copies of the log into the file.
    static constexpr int CheckpointEvery = 128;

    explicit ParamDatabase(const QString &dir, QObject *parent = nullptr);
    ~ParamDatabase() override;

    // Opens the file and the table. False when the file cannot be used; the
    // table then lives in memory for this window (see lastError()).
    bool open();
    // Shows the table in the grid's model again.
    void refresh();
    // Closes the table and removes the connection; the model is left empty.
    void close();

    // Appends the sixteen rows in one transaction and returns their ids, in
    // order; empty when nothing was appended. `beforeRows`, when given, runs
    // once the table is held for writing, before the first row goes in, with
    // the highest record id before the rows.
    QList<qint64> append(const ParamTable &table, const std::function<void(qint64 lastIdBefore)> &beforeRows = {});
    // Deletes exactly these records, in one transaction. False when the table refused.
    bool remove(const QList<qint64> &ids);
    // Deletes up to `max` records from the end of the table, only those after
    // `after` when given, in one statement. The number deleted, or -1 when
    // the table refused.
    int removeLast(int max, std::optional<qint64> after = std::nullopt);
    // The highest record id, 0 for an empty table, -1 on error.
    qint64 lastId();
    // The number of records, as this connection has left them.
    int recordCount() const { return count_; }

    // Leaves the file alone from now on and keeps the table in memory.
    bool switchToMemory();

    bool isOpen() const { return open_; }
    bool inMemory() const { return inMemory_; }
    QString lastError() const { return error_; }
    QString filePath() const { return path_; }
    QString connectionName() const { return connection_; }
    ParamGridModel *model() { return &model_; }

private:
    bool prepareTable();
    bool countRecords();
    bool useWriteAheadLog();
    // Runs `body` between BEGIN IMMEDIATE and COMMIT; rolls back when it fails.
    bool inTransaction(const std::function<bool()> &body);
    void committed();
    bool fail(const QString &what);

    QString path_;
    QString connection_;
    ParamGridModel model_;
    QString error_;
    int commits_ = 0;
    // Counted once at opening and kept up to date by every change, so that
    // redisplaying the grid never has to walk the table.
    int count_ = 0;
    bool open_ = false;
    bool inMemory_ = false;
};
