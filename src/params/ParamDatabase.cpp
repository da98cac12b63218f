/*
 * Stores parameter records in one SQLite table and shows them through a paged, read-only grid
 * model. open() checks the table, counts its records and hands connection, fields and count to the
 * model; if the file cannot be used, a table in memory takes its place under the same connection
 * name. append() and remove() run inside inTransaction(), while removeLast() is a single
 * statement. These three adjust count_ but leave the grid alone, so refresh() has to follow before
 * the change shows.
 */
#include "params/ParamDatabase.h"

#include "link/Numbers.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>

#include <algorithm>
#include <limits>

namespace
{
const QString kDriver = QStringLiteral("QSQLITE");
// The order matters: prepareTable() picks column types by position and append() binds its values
// in this sequence.
const QStringList kFields{QStringLiteral("Parameter"), QStringLiteral("Value"), QStringLiteral("Setting Range"),
                          QStringLiteral("Default Parameters")};
// A file that another program holds is given this long before an operation
// fails; the interface waits meanwhile, so it stays short.
const QString kConnectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=300");

// One counter serves all prefixes, so x-0 is followed by y-1. It is atomic because pool threads
// ask for names too.
QString uniqueName(const char *prefix)
{
    static QAtomicInt next;
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(next.fetchAndAddRelaxed(1));
}

// The quotes are needed for names with a blank, such as Setting Range. A name must not contain a
// double quote itself.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString columnList(const QStringList &fields)
{
    QStringList cols;
    for (const QString &f : fields)
        cols << quoted(f);
    return cols.join(QStringLiteral(", "));
}

// Copies the write-ahead log into the database file on a pool thread, through
// a connection of its own, so that the disk syncs this takes never hold up
// the interface. PASSIVE: it never waits for, nor blocks, the window's own
// connection, which goes on committing meanwhile.
void checkpointInBackground(const QString &path)
{
    QThreadPool::globalInstance()->start([path] {
        // Opening a missing file would create an empty database, so a file that has gone is left
        // alone.
        if (!QFileInfo::exists(path))
            return;
        // The inner block destroys the database handle before removeDatabase() runs; Qt warns of a
        // connection still in use otherwise. The name is unique because two checkpoints may
        // overlap.
        const QString name = uniqueName("calibrix-checkpoint");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, name);
            db.setDatabaseName(path);
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
}
} // namespace

// ---- the grid's model -----------------------------------------------------

void ParamGridModel::reload(const QString &connection, const QString &table, const QStringList &fields, int count)
{
    beginResetModel();
    connection_ = connection;
    // Builds the same page query for both directions. Only the offset is bound at run time, so
    // page() can use either text unchanged.
    const auto select = [&](const char *order) {
        return QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid %3 LIMIT %4 OFFSET ?")
            .arg(columnList(fields), quoted(table), QLatin1String(order), QString::number(PageRows));
    };
    selectFromStart_ = select("ASC");
    selectFromEnd_ = select("DESC");
    headers_ = QStringList{QStringLiteral("rowid")} + fields;
    count_ = std::max(count, 0);
    pages_.clear();
    pagesRead_ = 0;
    endResetModel();
}

void ParamGridModel::clear()
{
    beginResetModel();
    connection_.clear();
    headers_.clear();
    count_ = 0;
    pages_.clear();
    endResetModel();
}

// Returns a page from the cache or reads it with one query. Pages counted from the end get
// negative keys, -1 for index 0 and -3 for index 2, so they never collide with those from the
// start. A failed read gives null and is not cached, so the next call tries again.
const ParamGridModel::Page *ParamGridModel::page(int index, bool fromEnd) const
{
    const int key = fromEnd ? -1 - index : index;
    if (const Page *cached = pages_.object(key))
        return cached;
    if (!QSqlDatabase::contains(connection_))
        return nullptr;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.setForwardOnly(true);
    if (!q.prepare(fromEnd ? selectFromEnd_ : selectFromStart_))
        return nullptr;
    q.addBindValue(qint64(index) * PageRows);
    if (!q.exec())
        return nullptr;
    auto *rows = new Page;
    rows->reserve(PageRows);
    while (q.next()) {
        Row row;
        for (int c = 0; c < int(row.size()); ++c)
            row[size_t(c)] = q.value(c);
        rows->push_back(std::move(row));
    }
    ++pagesRead_;
    pages_.insert(key, rows);
    // The cache owns the page and may drop it at once if it does not fit, so it is looked up again
    // instead of returning rows. The pointer holds only until a later insert or clear evicts the
    // page.
    return pages_.object(key);
}

// Rows in the second half are counted from the end, which keeps OFFSET to about half the table at
// most, as SQLite steps over all skipped rows. With 1000 records and pages of 100, row 990 becomes
// position 1000 - 1 - 990 = 9 of the first page read in descending order. The result is null when
// the page has fewer rows than count_ promised.
const ParamGridModel::Row *ParamGridModel::rowAt(int row) const
{
    if (row < 0 || row >= count_)
        return nullptr;
    const bool fromEnd = row >= count_ / 2;
    const int at = fromEnd ? count_ - 1 - row : row;
    const Page *p = page(at / PageRows, fromEnd);
    const size_t inPage = size_t(at % PageRows);
    return p && inPage < p->size() ? &(*p)[inPage] : nullptr;
}

int ParamGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count_;
}

int ParamGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(headers_.size());
}

// Display and tool tip get floating-point numbers in their shortest form, while the edit role gets
// the stored value unchanged. A row that cannot be read gives an empty cell.
QVariant ParamGridModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::EditRole)
        return {};
    if (!index.isValid() || index.column() >= int(Row().size()))
        return {};
    const Row *row = rowAt(index.row());
    if (!row)
        return {};
    const QVariant &v = (*row)[size_t(index.column())];
    // A name too long for its column can still be read in full (tool tip).
    if (role != Qt::EditRole && (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float))
        return Numbers::shortest(v.toDouble());
    return v;
}

QVariant ParamGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

// ---- the database ---------------------------------------------------------

ParamDatabase::ParamDatabase(const QString &dir, QObject *parent)
    : QObject(parent), path_(QDir(dir).filePath(FileName)), connection_(uniqueName("calibrix-params"))
{
}

ParamDatabase::~ParamDatabase()
{
    close();
}

// Returns false so that a failing step can record its reason and leave in one statement.
bool ParamDatabase::fail(const QString &what)
{
    error_ = what;
    return false;
}

bool ParamDatabase::open()
{
    close();
    error_.clear();
    // There is no switch to memory here, since the in-memory table needs the same driver.
    if (!QSqlDatabase::isDriverAvailable(kDriver))
        return fail(tr("The SQLite driver of Qt is not installed."));
    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection_);
    db.setConnectOptions(kConnectOptions);
    db.setDatabaseName(path_);
    // SQLite creates a missing file but not a missing folder.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    open_ = db.open();
    // The table is checked before the journal mode changes, so that a file
    // that is not ours is never written to.
    if (!open_ || !prepareTable() || !countRecords() || !useWriteAheadLog()) {
        // The reason is saved first, because switchToMemory() runs prepareTable() and
        // countRecords() again, and these may overwrite error_. After a failed open the caller
        // gets false, yet may still work on the table in memory.
        const QString why = open_ ? error_ : db.lastError().text();
        db = QSqlDatabase();
        switchToMemory();
        error_ = why;
        return false;
    }
    refresh();
    return true;
}

bool ParamDatabase::prepareTable()
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    QStringList defs;
    for (const QString &f : kFields)
        defs << quoted(f) + (f == kFields[0] || f == kFields[2] ? QStringLiteral(" TEXT") : QStringLiteral(" REAL"));
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quoted(TableName), defs.join(u", "))))
        return fail(q.lastError().text());
    // A table of that name with other fields is someone else's: leave it be.
    const QSqlRecord rec = db.record(TableName);
    // Names and order of the four fields must match; further columns behind them are accepted.
    for (int i = 0; i < kFields.size(); ++i)
        if (i >= rec.count() || rec.fieldName(i) != kFields[i])
            return fail(tr("The table %1 does not have the fields %2.").arg(TableName, kFields.join(u", ")));
    // Reading a record proves the file is a database and not locked against
    // us; one is enough, however long the table.
    if (!q.exec(QStringLiteral("SELECT rowid FROM %1 LIMIT 1").arg(quoted(TableName))))
        return fail(q.lastError().text());
    return true;
}

bool ParamDatabase::countRecords()
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoted(TableName))) || !q.next())
        return fail(q.lastError().text());
    // This is the only full count. Later changes are added to or taken from count_, so records
    // another program writes stay uncounted until the next open().
    count_ = q.value(0).toInt();
    return true;
}

bool ParamDatabase::useWriteAheadLog()
{
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    // Switching needs the file to itself for a moment: a file another
    // program holds locked fails here, as it would at the first fill.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
        return fail(q.lastError().text());
    const bool wal = q.value(0).toString().compare(u"wal", Qt::CaseInsensitive) == 0;
    q.finish();
    // Where the file system cannot share the log's index the file keeps its
    // rollback journal; NORMAL still spares it a sync per commit there.
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The log is copied back by checkpointInBackground(), never by a commit.
    if (wal)
        q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    return true;
}

// Points the existing connection name at an empty table in memory, so the queries and the model
// work on unchanged. Its records are gone once the connection closes.
bool ParamDatabase::switchToMemory()
{
    model_.clear();
    if (QSqlDatabase::contains(connection_))
        QSqlDatabase::database(connection_, false).close();
    open_ = false;
    inMemory_ = true;
    if (!QSqlDatabase::isDriverAvailable(kDriver))
        return false;
    QSqlDatabase db = QSqlDatabase::contains(connection_) ? QSqlDatabase::database(connection_, false)
                                                          : QSqlDatabase::addDatabase(kDriver, connection_);
    db.setConnectOptions();
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (!db.open())
        return false;
    open_ = true;
    if (!prepareTable() || !countRecords()) {
        open_ = false;
        return false;
    }
    refresh();
    return true;
}

void ParamDatabase::refresh()
{
    if (open_)
        model_.reload(connection_, TableName, kFields, count_);
    else
        model_.clear();
}

// The model is emptied first, so that a view cannot ask for a page through a connection being
// removed. Without a registered connection only the model and the flag are reset, which lets
// open() call this every time.
void ParamDatabase::close()
{
    model_.clear();
    open_ = false;
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

// Runs body between BEGIN and COMMIT and rolls back if the body or the commit fails. The body
// reports its own error through fail() and must not start another transaction, as SQLite does not
// nest them. Callers change count_ only after success, so a rollback leaves it right.
bool ParamDatabase::inTransaction(const std::function<bool()> &body)
{
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // IMMEDIATE: the table is held for writing from the start, so what the
    // body reads (the last id) still holds when its rows go in.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return fail(q.lastError().text());
    bool ok = body();
    if (ok && !q.exec(QStringLiteral("COMMIT")))
        ok = fail(q.lastError().text());
    if (!ok) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    committed();
    return true;
}

void ParamDatabase::committed()
{
    if (inMemory_)
        return;
    if (++commits_ % CheckpointEvery == 0)
        checkpointInBackground(path_);
}

// Adds one record per table entry, all or none, and returns the new row ids in table order, or an
// empty list on failure. beforeRows gets the highest id in use before the first insert, inside the
// transaction, so a caller can note where the new records will begin.
QList<qint64> ParamDatabase::append(const ParamTable &table, const std::function<void(qint64)> &beforeRows)
{
    if (!open_)
        return {};
    QList<qint64> ids;
    const bool ok = inTransaction([&] {
        const qint64 before = lastId();
        if (before < 0)
            return false;
        if (beforeRows)
            beforeRows(before);
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (!q.prepare(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?)").arg(quoted(TableName), columnList(kFields))))
            return fail(q.lastError().text());
        for (const ParamEntry &e : table) {
            q.addBindValue(e.Name);
            q.addBindValue(double(e.Value));
            q.addBindValue(e.RangeText);
            q.addBindValue(double(e.DefaultValue));
            if (!q.exec())
                return fail(q.lastError().text());
            ids << q.lastInsertId().toLongLong();
        }
        return true;
    });
    // ids may already hold numbers of rows that were rolled back, so the list is not handed out.
    if (!ok)
        return {};
    count_ += int(ids.size());
    return ids;
}

bool ParamDatabase::remove(const QList<qint64> &ids)
{
    if (!open_)
        return false;
    int removed = 0;
    const bool ok = inTransaction([&] {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(TableName))))
            return fail(q.lastError().text());
        for (const qint64 id : ids) {
            q.addBindValue(id);
            if (!q.exec())
                return fail(q.lastError().text());
            // An id that is absent or listed twice deletes nothing the second time and is no
            // error, so the rows really removed are counted, not the ids.
            removed += std::max(q.numRowsAffected(), 0);
        }
        return true;
    });
    if (ok)
        count_ -= removed;
    return ok;
}

// Deletes at most max of the newest records, limited to ids above after when it is given. With ids
// 1 to 20, max 5 and after 17, records 18, 19 and 20 go and the result is 3. A failure gives -1,
// which keeps it apart from 0 for nothing to remove. One statement is a transaction by itself, so
// inTransaction() is not needed.
int ParamDatabase::removeLast(int max, std::optional<qint64> after)
{
    if (!open_)
        return -1;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT rowid FROM %1 WHERE rowid > ? ORDER BY rowid "
                             "DESC LIMIT ?)")
                  .arg(quoted(TableName)));
    q.addBindValue(after.value_or(std::numeric_limits<qint64>::min()));
    q.addBindValue(max);
    if (!q.exec()) {
        fail(q.lastError().text());
        return -1;
    }
    const int removed = q.numRowsAffected();
    count_ -= removed;
    committed();
    return removed;
}

qint64 ParamDatabase::lastId()
{
    if (!open_)
        return -1;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT MAX(rowid) FROM %1").arg(quoted(TableName))) || !q.next()) {
        fail(q.lastError().text());
        return -1;
    }
    // MAX over an empty table still yields a row, holding NULL. It becomes 0, so that append() can
    // tell an empty table from the -1 of an error.
    return q.value(0).isNull() ? 0 : q.value(0).toLongLong();
}
