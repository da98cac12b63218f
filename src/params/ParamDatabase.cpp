#include "params/ParamDatabase.h"

#include "link/Numbers.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>

namespace
{
const QString kDriver = QStringLiteral("QSQLITE");
const QStringList kFields{QStringLiteral("Parameter"), QStringLiteral("Value"), QStringLiteral("Setting Range"),
                          QStringLiteral("Default Parameters")};
// A file that another program holds is given this long before an operation
// fails; the interface waits meanwhile, so it stays short.
const QString kConnectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=300");

QString uniqueConnectionName()
{
    static QAtomicInt next;
    return QStringLiteral("calibrix-params-%1").arg(next.fetchAndAddRelaxed(1));
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString selectAll()
{
    QStringList cols;
    for (const QString &f : kFields)
        cols << quoted(f);
    return QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid")
        .arg(cols.join(QStringLiteral(", ")), quoted(ParamDatabase::TableName));
}
} // namespace

QVariant ParamGridModel::data(const QModelIndex &index, int role) const
{
    // A name too long for its column can still be read in full.
    const QVariant v = QSqlQueryModel::data(index, role == Qt::ToolTipRole ? int(Qt::DisplayRole) : role);
    if ((role == Qt::DisplayRole || role == Qt::ToolTipRole) &&
        (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float))
        return Numbers::shortest(v.toDouble());
    return v;
}

ParamDatabase::ParamDatabase(const QString &dir, QObject *parent)
    : QObject(parent), path_(QDir(dir).filePath(FileName)), connection_(uniqueConnectionName())
{
}

ParamDatabase::~ParamDatabase()
{
    close();
}

void ParamDatabase::clearModel()
{
    // Clearing a model whose connection is gone would use the missing driver.
    if (model_.query().driver())
        model_.clear();
}

bool ParamDatabase::fail(const QString &what)
{
    error_ = what;
    return false;
}

bool ParamDatabase::open()
{
    close();
    error_.clear();
    if (!QSqlDatabase::isDriverAvailable(kDriver))
        return fail(tr("The SQLite driver of Qt is not installed."));
    QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, connection_);
    db.setConnectOptions(kConnectOptions);
    db.setDatabaseName(path_);
    QDir().mkpath(QFileInfo(path_).absolutePath());
    open_ = db.open();
    if (!open_ || !prepareTable()) {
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
    for (int i = 0; i < kFields.size(); ++i)
        if (i >= rec.count() || rec.fieldName(i) != kFields[i])
            return fail(tr("The table %1 does not have the fields %2.").arg(TableName, kFields.join(u", ")));
    // Reading proves the file is a database and not locked against us.
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoted(TableName))) || !q.next())
        return fail(q.lastError().text());
    return true;
}

bool ParamDatabase::switchToMemory()
{
    clearModel();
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
    if (!prepareTable()) {
        open_ = false;
        return false;
    }
    refresh();
    return true;
}

void ParamDatabase::refresh()
{
    if (!open_) {
        clearModel();
        return;
    }
    model_.setQuery(selectAll(), QSqlDatabase::database(connection_, false));
    while (model_.canFetchMore())
        model_.fetchMore();
}

void ParamDatabase::close()
{
    clearModel();
    open_ = false;
    if (QSqlDatabase::contains(connection_)) {
        QSqlDatabase::database(connection_, false).close();
        QSqlDatabase::removeDatabase(connection_);
    }
}

QList<qint64> ParamDatabase::append(const ParamTable &table)
{
    if (!open_)
        return {};
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) {
        fail(db.lastError().text());
        return {};
    }
    QList<qint64> ids;
    {
        QSqlQuery q(db);
        QStringList cols;
        for (const QString &f : kFields)
            cols << quoted(f);
        q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?)")
                      .arg(quoted(TableName), cols.join(QStringLiteral(", "))));
        for (const ParamEntry &e : table) {
            q.addBindValue(e.Name);
            q.addBindValue(double(e.Value));
            q.addBindValue(e.RangeText);
            q.addBindValue(double(e.DefaultValue));
            if (!q.exec()) {
                fail(q.lastError().text());
                ids.clear();
                break;
            }
            ids << q.lastInsertId().toLongLong();
        }
    }
    if (ids.size() != ParamTable::Size || !db.commit()) {
        if (error_.isEmpty())
            fail(db.lastError().text());
        db.rollback();
        return {};
    }
    return ids;
}

bool ParamDatabase::remove(const QList<qint64> &ids)
{
    if (!open_)
        return false;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction())
        return fail(db.lastError().text());
    bool ok = true;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(TableName)));
        for (const qint64 id : ids) {
            q.addBindValue(id);
            if (!q.exec()) {
                ok = fail(q.lastError().text());
                break;
            }
        }
    }
    if (!ok || !db.commit()) {
        if (ok)
            fail(db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

int ParamDatabase::removeLast(int max, std::optional<qint64> after)
{
    if (!open_)
        return -1;
    QList<qint64> ids;
    {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        q.prepare(
            QStringLiteral("SELECT rowid FROM %1 WHERE rowid > ? ORDER BY rowid DESC LIMIT ?").arg(quoted(TableName)));
        q.addBindValue(after.value_or(std::numeric_limits<qint64>::min()));
        q.addBindValue(max);
        if (!q.exec()) {
            fail(q.lastError().text());
            return -1;
        }
        while (q.next())
            ids << q.value(0).toLongLong();
    }
    return remove(ids) ? int(ids.size()) : -1;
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
    return q.value(0).isNull() ? 0 : q.value(0).toLongLong();
}

int ParamDatabase::recordCount()
{
    if (!open_)
        return 0;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoted(TableName))) || !q.next())
        return 0;
    return q.value(0).toInt();
}
