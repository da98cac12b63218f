#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

class ParamDatabase;
class ParamTable;
class QTimer;

// The records Parameters Configuration shows: its sixteen rows are appended
// to the database table "VX120" while they are shown (FillTable) and deleted
// when they are not (RemoveShownRecords). The flag file beside the database
// marks a fill in progress, so that records an interrupted fill left behind
// are removed shortly after the next opening (CleanUpStaleRecords). Once
// released, the store lets its table go and never takes it up again.
class ParamRecords final : public QObject
{
    Q_OBJECT
public:
    // The database in `dir`; nothing is opened yet.
    explicit ParamRecords(const QString &dir, QObject *parent = nullptr);
    ~ParamRecords() override;

    // Opens the database and, when the flag file tells of an interrupted
    // fill, starts the clean-up.
    void open();
    ParamDatabase &database() { return *db_; }

    // True while the window's records are in the table.
    bool shown() const { return DataShown; }
    // The ids of the shown records, in the table's order.
    const QList<qint64> &shownIds() const { return shownIds_; }

    // Appends `table`'s sixteen rows; a database file that refuses them is
    // left as it is and the rows go to a table in memory.
    void FillTable(const ParamTable &table);
    // Deletes exactly the records FillTable appended; the grid is not redisplayed.
    void RemoveShownRecords();
    // Removes the records an interrupted fill left at the end of the table.
    void CleanUpStaleRecords();
    // Removes the shown records and closes the database, for good.
    void release();

signals:
    // The database file refused a fill: the records live in memory from now on.
    void switchedToMemory();

private:
    QString dir_;
    ParamDatabase *db_ = nullptr;
    QTimer *cleanUp_ = nullptr;
    QList<qint64> shownIds_;
    std::optional<qint64> staleFrom_;
    bool DataShown = false;
    bool released_ = false;
};
