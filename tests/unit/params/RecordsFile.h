/*
 * Lets a test append records to the parameter database, list them and check the file over a
 * separate SQLite connection. The struct holds just the connection's name, and its methods look
 * the connection up by it, so they work from construction until the destructor removes it. Two
 * free functions go beneath Qt's SQL classes, to the raw SQLite handle and to a file's bytes.
 */
#pragma once

#include "params/ParamDatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>
#include <sqlite3.h>

// The parameter database file as another program sees it, through a
// connection of its own.
struct RecordsFile {
    QString connection;
    // The object's address makes the name unique among live instances, so several can be open at
    // once.
    explicit RecordsFile(const QString &dir) : connection(QStringLiteral("records-file-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(QDir(dir).filePath(ParamDatabase::FileName));
        db.open();
    }
    ~RecordsFile()
    {
        QSqlDatabase::database(connection, false).close();
        // Qt wants no QSqlDatabase or query left on the connection here; the temporary above is
        // already gone.
        QSqlDatabase::removeDatabase(connection);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(connection, false); }
    // Creates the table and appends n records named "old 1" .. "old n".
    void seed(int n) const
    {
        QSqlQuery q(db());
        q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"VX120\" (\"Parameter\" TEXT, \"Value\" REAL, "
                              "\"Setting Range\" TEXT, \"Default Parameters\" REAL)"));
        // One transaction makes the n inserts a single commit.
        db().transaction();
        for (int i = 1; i <= n; ++i) {
            q.prepare(QStringLiteral("INSERT INTO \"VX120\" VALUES (?, ?, '', 0)"));
            q.addBindValue(QStringLiteral("old %1").arg(i));
            q.addBindValue(double(i));
            q.exec();
        }
        db().commit();
    }
    QStringList names() const
    {
        QStringList out;
        QSqlQuery q(db());
        // Appended rows get rising rowids, so this is insertion order.
        q.exec(QStringLiteral("SELECT \"Parameter\" FROM \"VX120\" ORDER BY rowid"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    QString integrity() const
    {
        QSqlQuery q(db());
        // SQLite answers "ok" for a sound file; a query that fails gives an empty string.
        return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString() : QString();
    }
};

// The SQLite handle behind a Qt connection, for the hooks a test sets on it.
inline sqlite3 *sqliteHandle(const QString &connection)
{
    const QVariant v = QSqlDatabase::database(connection, false).driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant stores the pointer itself, hence the extra dereference. The driver keeps
    // ownership, so callers must not close it.
    return *static_cast<sqlite3 *const *>(v.constData());
}

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
