#include "params/ParamRecords.h"

#include "params/FillFlag.h"
#include "params/ParamDatabase.h"
#include "params/ParamTable.h"

#include <QTimer>
#include <algorithm>

ParamRecords::ParamRecords(const QString &dir, QObject *parent) : QObject(parent), dir_(dir)
{
    db_ = new ParamDatabase(dir_, this);
    db_->setObjectName(QStringLiteral("Data1"));
    cleanUp_ = new QTimer(this);
    cleanUp_->setObjectName(QStringLiteral("dele"));
    cleanUp_->setInterval(10);
    cleanUp_->setSingleShot(true);
    connect(cleanUp_, &QTimer::timeout, this, &ParamRecords::CleanUpStaleRecords);
}

ParamRecords::~ParamRecords() = default;

void ParamRecords::open()
{
    db_->open();
    const FillFlag::State flag = FillFlag::read(dir_);
    if (flag.filling) {
        staleFrom_ = flag.fillFrom;
        cleanUp_->start();
    }
}

void ParamRecords::FillTable(const ParamTable &table)
{
    if (released_)
        return;
    // A clean-up still pending would take these records for leftovers.
    if (cleanUp_->isActive())
        CleanUpStaleRecords();
    const bool inFile = !db_->inMemory();
    // One transaction: the file holds all sixteen rows or none of them. The
    // flag says 1, with the id the fill starts after, before the rows can be
    // committed, and 0 once they have been.
    QList<qint64> ids = db_->append(table, [this, inFile](qint64 lastIdBefore) {
        if (inFile)
            FillFlag::writeFilling(dir_, lastIdBefore);
    });
    if (ids.isEmpty() && inFile) {
        // The file refused (locked, read-only, damaged): keep it as it is and
        // show the values from a table in memory.
        db_->switchToMemory();
        FillFlag::writeDone(dir_);
        ids = db_->append(table);
        emit switchedToMemory();
    } else if (inFile) {
        FillFlag::writeDone(dir_);
    }
    db_->refresh();
    shownIds_ = ids;
    DataShown = true;
}

void ParamRecords::RemoveShownRecords()
{
    if (!DataShown)
        return;
    if (!shownIds_.isEmpty() && !db_->remove(shownIds_) && !db_->inMemory()) {
        // They could not go now: the next opening removes them.
        FillFlag::writeFilling(dir_, shownIds_.first() - 1);
    }
    shownIds_.clear();
    DataShown = false;
}

void ParamRecords::CleanUpStaleRecords()
{
    cleanUp_->stop();
    if (released_ || db_->inMemory() || !db_->isOpen())
        return;
    const int removed = db_->removeLast(ParamTable::Size, staleFrom_);
    db_->refresh();
    // Once the leftovers are gone the flag no longer describes the table;
    // left at 1 it would take older records at every later opening.
    if (removed >= 0)
        FillFlag::writeDone(dir_);
}

void ParamRecords::release()
{
    released_ = true;
    cleanUp_->stop();
    RemoveShownRecords();
    db_->close();
}
