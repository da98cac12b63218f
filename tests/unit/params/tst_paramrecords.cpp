#include "RecordsFile.h"

#include "params/FillFlag.h"
#include "params/ParamRecords.h"
#include "params/ParamTable.h"

#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

namespace
{
// Counts the commits on a connection and keeps what the flag file said at each.
struct CommitWatch {
    QString flagPath;
    QList<QByteArray> flagAtCommit;
    bool refuse = false;

    void attach(const QString &connection)
    {
        sqlite3_commit_hook(
            sqliteHandle(connection),
            [](void *self) -> int {
                auto *watch = static_cast<CommitWatch *>(self);
                watch->flagAtCommit << fileBytes(watch->flagPath);
                return watch->refuse ? 1 : 0; // non-zero turns the commit into a rollback
            },
            this);
    }
    int commits() const { return int(flagAtCommit.size()); }
};

QStringList oldNames(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("old %1").arg(i);
    return out;
}
} // namespace

// The window's records in the database file: how each change reaches the
// file, and what a failure or a crash in the middle of a fill leaves.
class TstParamRecords : public QObject
{
    Q_OBJECT
private slots:
    // A fill, a withdrawal and a clean-up are one commit each; the flag says
    // 1 and where the fill starts while the fill commits, and 0 after it.
    void everyChangeIsOneCommit()
    {
        QTemporaryDir dir;
        RecordsFile file(dir.path());
        file.seed(3);
        const QString flag = QDir(dir.path()).filePath(FillFlag::FileName);
        CommitWatch watch{flag, {}, false};
        {
            ParamRecords records(dir.path());
            records.open();
            watch.attach(records.database().connectionName());

            records.FillTable(ParamTable());
            QCOMPARE(watch.commits(), 1);
            QCOMPARE(watch.flagAtCommit.last(), QByteArray(" 1 \r\n 3 \r\n"));
            QCOMPARE(fileBytes(flag), QByteArray(" 0 \r\n"));
            QCOMPARE(file.names().size(), 3 + 16);
            QCOMPARE(records.database().model()->rowCount(), 3 + 16);

            records.RemoveShownRecords();
            QCOMPARE(watch.commits(), 2);
            QCOMPARE(file.names(), oldNames(3));

            records.FillTable(ParamTable());
            QCOMPARE(watch.commits(), 3);
            QCOMPARE(watch.flagAtCommit.last(), QByteArray(" 1 \r\n 3 \r\n"));

            records.release();
            QCOMPARE(watch.commits(), 4);
            QCOMPARE(file.names(), oldNames(3));
            QCOMPARE(fileBytes(flag), QByteArray(" 0 \r\n"));
        }

        // Leftovers of an interrupted fill go in one commit too.
        file.seed(5);
        QVERIFY(FillFlag::writeFilling(dir.path(), 3));
        ParamRecords records(dir.path());
        records.open();
        watch.flagAtCommit.clear();
        watch.attach(records.database().connectionName());
        records.CleanUpStaleRecords();
        QCOMPARE(watch.commits(), 1);
        QCOMPARE(file.names(), oldNames(3));
        QCOMPARE(fileBytes(flag), QByteArray(" 0 \r\n"));
    }

    // A fill the file refuses, at its ninth row or at its commit, leaves none
    // of its rows in the file; the flag is back at 0 and the window shows the
    // rows from a table in memory.
    void refusedFillLeavesTheFileAsItWas_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("ninth row") << "row";
        QTest::newRow("commit") << "commit";
    }
    void refusedFillLeavesTheFileAsItWas()
    {
        QFETCH(QString, where);
        QTemporaryDir dir;
        RecordsFile file(dir.path());
        file.seed(3);
        if (where == QLatin1String("row")) {
            QSqlQuery q(file.db());
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse_ninth BEFORE INSERT ON \"VX120\" WHEN (SELECT "
                                          "COUNT(*) FROM \"VX120\") >= 3 + 8 BEGIN SELECT RAISE(ABORT, "
                                          "'disk full'); END")));
        }
        const QString flag = QDir(dir.path()).filePath(FillFlag::FileName);
        CommitWatch watch{flag, {}, where == QLatin1String("commit")};

        ParamRecords records(dir.path());
        QSignalSpy toMemory(&records, &ParamRecords::switchedToMemory);
        records.open();
        watch.attach(records.database().connectionName());
        records.FillTable(ParamTable());

        QCOMPARE(toMemory.size(), 1);
        QCOMPARE(file.names(), oldNames(3));
        QCOMPARE(file.integrity(), QStringLiteral("ok"));
        QCOMPARE(fileBytes(flag), QByteArray(" 0 \r\n"));
        QVERIFY(records.shown());
        QCOMPARE(records.database().model()->rowCount(), 16);
        if (where == QLatin1String("commit"))
            QCOMPARE(watch.flagAtCommit, QList<QByteArray>{QByteArray(" 1 \r\n 3 \r\n")});
    }

    // A program that dies in the middle of a fill loses at most that fill:
    // the next opening finds the file whole, keeps the older records, takes
    // whatever the fill left and sets the flag back to 0.
    void crashDuringAFillLosesOnlyThatFill_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("recordsLeft"); // in the file right after the crash
        QTest::newRow("before the commit") << "before-commit" << 3;
        QTest::newRow("after the commit") << "after-commit" << 3 + 16;
    }
    void crashDuringAFillLosesOnlyThatFill()
    {
        QFETCH(QString, when);
        QFETCH(int, recordsLeft);
        QTemporaryDir dir;
        const QString flag = QDir(dir.path()).filePath(FillFlag::FileName);
        {
            RecordsFile file(dir.path());
            file.seed(3);
        }
        QVERIFY(FillFlag::writeDone(dir.path()));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral(PARAMRECORDS_CRASH_CHILD), {dir.path(), when});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 3);
        QCOMPARE(fileBytes(flag), QByteArray(" 1 \r\n 3 \r\n"));

        RecordsFile file(dir.path());
        QCOMPARE(file.names().size(), recordsLeft);
        ParamRecords records(dir.path());
        records.open();
        QTRY_COMPARE(fileBytes(flag), QByteArray(" 0 \r\n")); // the clean-up has run
        QCOMPARE(file.names(), oldNames(3));
        QCOMPARE(file.integrity(), QStringLiteral("ok"));
        QCOMPARE(records.database().model()->rowCount(), 3);
    }

    // Over a long session the write-ahead log is copied back into the file
    // and starts over, so it does not grow with the number of fills. Fills
    // are a transfer apart, so the copy a commit starts has ended before the
    // next commit; the loop waits for it as that time would.
    void logStaysBoundedOverManyFills()
    {
        QTemporaryDir dir;
        RecordsFile(dir.path()).seed(3);
        const QString wal = QDir(dir.path()).filePath(ParamDatabase::FileName + QStringLiteral("-wal"));
        ParamRecords records(dir.path());
        records.open();
        QList<qint64> sizes;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < ParamDatabase::CheckpointEvery / 2; ++i) {
                records.RemoveShownRecords();
                QThreadPool::globalInstance()->waitForDone();
                records.FillTable(ParamTable());
                QThreadPool::globalInstance()->waitForDone();
            }
            sizes << QFileInfo(wal).size();
        }
        QVERIFY2(sizes.first() > 0, "the file is not in write-ahead-log mode");
        QVERIFY2(
            sizes.last() == sizes[1],
            qPrintable(
                QStringLiteral("log sizes %1, %2, %3, %4").arg(sizes[0]).arg(sizes[1]).arg(sizes[2]).arg(sizes[3])));
    }
};

QTEST_MAIN(TstParamRecords)
#include "tst_paramrecords.moc"
