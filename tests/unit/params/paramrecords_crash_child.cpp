// Opens the parameter records in a folder and starts a fill, and the process
// dies in the middle of it, as a program killed or crashing would: just
// before the fill's transaction commits, or just after it has committed and
// before the flag file says the fill is over. Exits with status 3 when it
// died where it was told to.
//
// Usage: paramrecords_crash_child <folder> before-commit|after-commit

#include "RecordsFile.h"

#include "params/ParamRecords.h"
#include "params/ParamTable.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: paramrecords_crash_child <folder> before-commit|after-commit\n");
        return 2;
    }
    ParamRecords records(QString::fromLocal8Bit(argv[1]));
    records.open();
    sqlite3 *handle = sqliteHandle(records.database().connectionName());
    if (!handle)
        return 2;
    if (std::strcmp(argv[2], "before-commit") == 0) {
        sqlite3_commit_hook(
            handle, [](void *) -> int { _exit(3); }, nullptr);
    } else {
        // Called once the transaction has been committed to the log.
        sqlite3_wal_hook(
            handle, [](void *, sqlite3 *, const char *, int) -> int { _exit(3); }, nullptr);
    }
    records.FillTable(ParamTable());
    return 1; // the fill went through: no crash happened
}
