#pragma once

#include "params/ParamTable.h"

#include <QList>
#include <QObject>
#include <QSqlQueryModel>
#include <optional>

// The grid's model: the table's records in table order, numbers in their
// shortest form, nothing editable. Column 0 is the record id (kept hidden).
class ParamGridModel final : public QSqlQueryModel
{
    Q_OBJECT
public:
    using QSqlQueryModel::QSqlQueryModel;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};

// The parameter database "VX120.db" with its table "VX120" (fields
// "Parameter", "Value", "Setting Range", "Default Parameters", in order),
// reached through a connection of its own. File and table are created when
// missing. A file that cannot be used (corrupt, locked, not writable) is
// never touched again: the window goes on with a table in memory.
class ParamDatabase final : public QObject
{
    Q_OBJECT
public:
    static inline const QString FileName = QStringLiteral("VX120.db");
    static inline const QString TableName = QStringLiteral("VX120");

    explicit ParamDatabase(const QString &dir, QObject *parent = nullptr);
    ~ParamDatabase() override;

    // Opens the file and the table. False when the file cannot be used; the
    // table then lives in memory for this window (see lastError()).
    bool open();
    // Re-reads the table into the grid's model.
    void refresh();
    // Closes the table and removes the connection; the model is left empty.
    void close();

    // Appends the sixteen rows in one transaction and returns their ids, in
    // order; empty when nothing was appended.
    QList<qint64> append(const ParamTable &table);
    // Deletes exactly these records. False when the table refused.
    bool remove(const QList<qint64> &ids);
    // Deletes up to `max` records from the end of the table, only those after
    // `after` when given. The number deleted, or -1 when the table refused.
    int removeLast(int max, std::optional<qint64> after = std::nullopt);
    // The highest record id, 0 for an empty table, -1 on error.
    qint64 lastId();
    int recordCount();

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
    void clearModel();
    bool fail(const QString &what);

    QString path_;
    QString connection_;
    ParamGridModel model_;
    QString error_;
    bool open_ = false;
    bool inMemory_ = false;
};
