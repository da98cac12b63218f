#include "ParametersFixture.h"

#include <QAbstractProxyModel>
#include <QScrollBar>

// The database table behind the grid, the flag file and the records earlier runs left.
class TstParametersTable : public QObject
{
    Q_OBJECT
private slots:
    void leftoversAtOpening_data()
    {
        QTest::addColumn<QByteArray>("flag"); // "none": no flag file
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("remaining");
        QTest::newRow("1 with 20 records") << QByteArray(" 1 \r\n") << 20 << 4;
        QTest::newRow("1 with 5 records") << QByteArray(" 1 \r\n") << 5 << 0;
        QTest::newRow("1.0 counts as 1") << QByteArray("1.0") << 20 << 4;
        QTest::newRow("fill started after record 18") << QByteArray(" 1 \r\n 18 \r\n") << 20 << 18;
        QTest::newRow("0 with 16 records") << QByteArray(" 0 \r\n") << 16 << 16;
        QTest::newRow("no flag file") << QByteArray("none") << 20 << 20;
        QTest::newRow("empty flag file") << QByteArray() << 20 << 20;
        QTest::newRow("garbled flag file") << QByteArray("\xff\xfe garbage\r\n") << 20 << 20;
        QTest::newRow("2 is not 1") << QByteArray(" 2 \r\n") << 20 << 20;
    }
    void leftoversAtOpening()
    {
        QFETCH(QByteArray, flag);
        QFETCH(int, records);
        QFETCH(int, remaining);
        ParametersFixture f;
        DbFile(f.dir()).seed(records);
        if (flag != "none")
            writeBytes(f.flagPath(), flag);

        QVERIFY(f.open());
        QTRY_VERIFY(!f.dele()->isActive());

        QStringList kept;
        for (int i = 1; i <= remaining; ++i)
            kept << QStringLiteral("old %1").arg(i);
        QCOMPARE(DbFile(f.dir()).names(), kept);
        QCOMPARE(f.gridColumn(1), kept);
        // With the leftovers gone the flag no longer marks a fill.
        QVERIFY(!FillFlag::read(f.dir()).filling);

        // Opening again takes nothing more: the earlier records stay.
        f.w->close();
        QVERIFY(f.closedAndGone());
        QVERIFY(f.open());
        QTRY_VERIFY(!f.dele()->isActive());
        QCOMPARE(DbFile(f.dir()).names(), kept);
        QVERIFY(f.rig.prompter.boxes.isEmpty());
    }

    // A clean-up the table refused leaves the flag as it was, so the next
    // opening removes the leftovers after all.
    void refusedCleanUpIsTriedAgainAtTheNextOpening()
    {
        ParametersFixture f;
        DbFile other(f.dir());
        other.seed(20);
        writeBytes(f.flagPath(), " 1 \r\n 12 \r\n");
        QVERIFY(f.open());
        QVERIFY(f.dele()->isActive());
        QSqlQuery lock(other.db());
        QVERIFY2(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(lock.lastError().text()));
        QTRY_VERIFY(!f.dele()->isActive());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(other.names().size(), 20);
        QCOMPARE(readBytes(f.flagPath()), QByteArray(" 1 \r\n 12 \r\n"));

        f.w->close();
        QVERIFY(f.closedAndGone());
        QVERIFY(f.open());
        QTRY_VERIFY(!f.dele()->isActive());
        QCOMPARE(other.names().size(), 12);
        QCOMPARE(f.gridRows(), 12);
        QVERIFY(!FillFlag::read(f.dir()).filling);
    }

    // Records the table would not let go at closing are marked as a fill's
    // leftovers: the next opening removes them and keeps the older ones.
    void recordsKeptByALockAtClosingGoAtTheNextOpening()
    {
        ParametersFixture f;
        DbFile other(f.dir());
        other.seed(3);
        QVERIFY(f.open());
        f.readRam();
        QCOMPARE(other.names().size(), 3 + 16);
        QSqlQuery lock(other.db());
        QVERIFY2(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(lock.lastError().text()));
        f.w->close();
        QVERIFY(f.closedAndGone());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        QCOMPARE(other.names().size(), 3 + 16);
        QVERIFY(FillFlag::read(f.dir()).filling);

        QVERIFY(f.open());
        QTRY_VERIFY(!f.dele()->isActive());
        const QStringList old{QStringLiteral("old 1"), QStringLiteral("old 2"), QStringLiteral("old 3")};
        QCOMPARE(other.names(), old);
        QCOMPARE(f.gridColumn(1), old);
    }

    void shownRecordsFollowEarlierOnesAndOnlyTheyGo()
    {
        ParametersFixture f;
        DbFile(f.dir()).seed(16);
        writeBytes(f.flagPath(), " 0 \r\n");
        QVERIFY(f.open());
        QCOMPARE(f.gridRows(), 16);

        f.click("readdata");
        QCOMPARE(f.gridRows(), 32);
        QCOMPARE(f.cell(15, 1), QStringLiteral("old 16"));
        QCOMPARE(f.cell(16, 1), QStringLiteral("Current Loop Proportional Gain"));
        QCOMPARE(readBytes(f.flagPath()), QByteArray(" 0 \r\n"));

        // A second read replaces the window's records, not the earlier ones.
        f.click("readdata");
        QCOMPARE(DbFile(f.dir()).names().size(), 32);

        f.w->close();
        QVERIFY(f.closedAndGone());
        QStringList old;
        for (int i = 1; i <= 16; ++i)
            old << QStringLiteral("old %1").arg(i);
        QCOMPARE(DbFile(f.dir()).names(), old);
    }

    // Opened and closed many times with Read RAM between, the window leaves
    // neither records nor a database connection behind, whichever way it
    // goes: by Exit; by closing itself after a failed read while its caller
    // still drives it; or destroyed while open, as when the program ends.
    void openReadAndCloseManyTimes()
    {
        ParametersFixture f;
        const QStringList older{QStringLiteral("old 1"), QStringLiteral("old 2")};
        DbFile(f.dir()).seed(2);
        const auto windowConnections = [] {
            QStringList out;
            for (const QString &name : QSqlDatabase::connectionNames())
                if (name.startsWith(QLatin1String("calibrix-params-")))
                    out << name;
            return out;
        };
        for (int round = 0; round < 30; ++round) {
            QVERIFY(f.open());
            f.readRam();
            QCOMPARE(DbFile(f.dir()).names().size(), 2 + 16);
            switch (round % 3) {
            case 0: f.tool(3); break;
            case 1:
                f.rig.drive.injectFault(SimFault::NoReply);
                f.click("readdata");
                f.rig.drive.clearFault();
                QCOMPARE(f.rig.prompter.texts(), QStringList{kComErr});
                QVERIFY(f.w && !f.w->isVisible()); // closed, not yet deleted
                // A caller that carries on with the closed window.
                f.w->FillTable();
                f.w->CleanUpStaleRecords();
                QVERIFY(!f.w->database().isOpen());
                QVERIFY(!f.w->dataShown());
                break;
            default:
                delete f.w.data();
                f.rig.tasks.reset();
                break;
            }
            QVERIFY(f.closedAndGone());
            QCOMPARE(DbFile(f.dir()).names(), older);
            QCOMPARE(windowConnections(), QStringList());
            f.rig.prompter.boxes.clear();
        }
    }

    // However long the table, the grid holds all its records in table order,
    // reads only the pages it shows, and after a fill shows the fill's rows
    // at its end, the window's own last, from the fill's first row.
    void longTableShownInOrderAndNewestFillInView_data()
    {
        QTest::addColumn<int>("older");
        QTest::newRow("a few pages") << 3 * ParamGridModel::PageRows + 100;
        QTest::newRow("100000 records") << 100000;
    }
    void longTableShownInOrderAndNewestFillInView()
    {
        QFETCH(int, older);
        ParametersFixture f;
        DbFile file(f.dir());
        file.seed(older);
        QVERIFY(f.open());
        QCoreApplication::processEvents();
        // The grid shows the records through the pending-value marks.
        const QAbstractItemModel *shown = f.grid()->model();
        if (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(shown))
            shown = proxy->sourceModel();
        const auto *m = qobject_cast<const ParamGridModel *>(shown);
        QVERIFY(m);
        QVERIFY2(m->pagesRead() <= 2, qPrintable(QString::number(m->pagesRead())));
        QCOMPARE(f.gridRows(), older);
        QCOMPARE(f.cell(0, 1), QStringLiteral("old 1"));
        QCOMPARE(f.cell(older - 1, 1), QStringLiteral("old %1").arg(older));

        for (int read = 0; read < 2; ++read) {
            f.readRam();
            QCOMPARE(f.gridRows(), older + 16);
            QCoreApplication::processEvents();
            QVERIFY2(m->pagesRead() <= 2, qPrintable(QString::number(m->pagesRead())));

            // The fill's first row is on screen, at the top (it was the
            // last row until the grid began to show the fill from its first).
            const QRect first = f.grid()->visualRect(f.grid()->model()->index(older, 1));
            QVERIFY(f.grid()->viewport()->rect().contains(first));
            QCOMPARE(f.grid()->rowAt(0), older);

            QCOMPARE(f.cell(older - 1, 1), QStringLiteral("old %1").arg(older));
            QCOMPARE(f.cell(older - 1, 2), QString::number(older));
            QCOMPARE(f.cell(older, 1), QStringLiteral("Current Loop Proportional Gain"));
            QCOMPARE(f.cell(older + 15, 1), QStringLiteral("Pulse Filtering Time"));
            QCOMPARE(f.cell(older / 2, 1), QStringLiteral("old %1").arg(older / 2 + 1));
            QCOMPARE(f.cell(0, 1), QStringLiteral("old 1"));
            QVERIFY(!f.cell(older + 16, 1).size());
            if (older < 10 * ParamGridModel::PageRows)
                QCOMPARE(f.gridColumn(1), file.names());
            QVERIFY(f.grid()->isColumnHidden(0));
            QCOMPARE(f.grid()->columnWidth(1), twips(1900));
        }
    }

    // After Read RAM the grid shows the fill from its first row: Kp, Ki,
    // PeakCurrent and MircoStep whole, whatever came before them.
    void readShowsTheFillFromItsFirstRow_data()
    {
        QTest::addColumn<int>("older");
        QTest::newRow("empty table") << 0;
        QTest::newRow("a few older records") << 5;
        QTest::newRow("more older records than the grid shows") << 40;
    }
    void readShowsTheFillFromItsFirstRow()
    {
        QFETCH(int, older);
        ParametersFixture f;
        DbFile file(f.dir());
        if (older)
            file.seed(older);
        QVERIFY(f.open());
        QCoreApplication::processEvents();
        f.readRam();
        QCoreApplication::processEvents();
        QCOMPARE(f.gridRows(), older + 16);
        QVERIFY(f.grid()->verticalScrollBar()->maximum() > 0); // the sixteen do not all fit
        QCOMPARE(f.cell(older, 1), QStringLiteral("Current Loop Proportional Gain"));
        const QRect view = f.grid()->viewport()->rect();
        for (int row = older; row < older + 4; ++row)
            QVERIFY2(view.contains(f.grid()->visualRect(f.grid()->model()->index(row, 1))), qPrintable(f.cell(row, 1)));
        QCOMPARE(f.grid()->rowAt(0), older);

        // A second read shows the new fill the same way.
        f.readRam();
        QCoreApplication::processEvents();
        QCOMPARE(f.grid()->rowAt(0), older);
    }

    void closingRightAfterOpeningDeletesNothing()
    {
        ParametersFixture f;
        DbFile(f.dir()).seed(3);
        QVERIFY(f.open());
        f.w->close();
        QVERIFY(f.closedAndGone());
        QCOMPARE(DbFile(f.dir()).names().size(), 3);
    }

    // An interrupted fill: the flag says 1 and marks where the fill began;
    // only what came after that goes.
    void readRightAfterOpeningRunsTheCleanUpFirst()
    {
        ParametersFixture f;
        DbFile(f.dir()).seed(20);
        writeBytes(f.flagPath(), " 1 \r\n 12 \r\n");
        QVERIFY(f.open());
        QVERIFY(f.dele()->isActive());
        f.click("readdata"); // the timer has had no chance to run yet
        QCOMPARE(f.gridRows(), 12 + 16);
        QCOMPARE(f.cell(11, 1), QStringLiteral("old 12"));
        QCOMPARE(f.cell(12, 1), QStringLiteral("Current Loop Proportional Gain"));
        QVERIFY(!f.dele()->isActive());
    }

    // A database that cannot be used is left as it is; the window works on a table in memory.
    void unusableDatabase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("corrupt file") << "corrupt";
        QTest::newRow("locked by another program") << "locked";
        QTest::newRow("table with other fields") << "foreign";
        QTest::newRow("locked after opening") << "lockedLater";
    }
    void unusableDatabase()
    {
        QFETCH(QString, kind);
        ParametersFixture f;
        const QString dbPath = QDir(f.dir()).filePath(kDatabaseFile);
        auto other = std::make_unique<DbFile>(f.dir());
        if (kind == QLatin1String("corrupt")) {
            other.reset();
            QByteArray junk("SQLite format 3");
            for (int i = 0; i < 8192; ++i)
                junk += char(i * 7);
            writeBytes(dbPath, junk);
        } else if (kind == QLatin1String("foreign")) {
            QSqlQuery(other->db()).exec(QStringLiteral("CREATE TABLE \"VX120\" (a INTEGER, b TEXT)"));
        } else {
            other->seed(2);
        }
        auto lock = [&] {
            QSqlQuery q(other->db());
            QVERIFY2(q.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(q.lastError().text()));
        };
        if (kind == QLatin1String("locked"))
            lock();
        QByteArray before = readBytes(dbPath);

        QVERIFY(f.open());
        if (kind == QLatin1String("lockedLater")) {
            // Opening a usable file puts it in write-ahead-log mode; from
            // then on nothing may change it.
            before = readBytes(dbPath);
            lock();
        }
        f.click("readdata");

        QCOMPARE(f.gridRows(), 16);
        QCOMPARE(f.cell(0, 1), QStringLiteral("Current Loop Proportional Gain"));
        QCOMPARE(f.rig.prompter.boxes.size(), 2);
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
        QVERIFY2(f.rig.prompter.boxes[0].text.startsWith(QStringLiteral("The parameter database ")),
                 qPrintable(f.rig.prompter.boxes[0].text));
        QCOMPARE(f.rig.prompter.boxes[1].text, QStringLiteral("Read finish successfully!"));
        f.w->close();
        QVERIFY(f.closedAndGone());
        if (kind.startsWith(QLatin1String("locked")))
            QSqlQuery(other->db()).exec(QStringLiteral("ROLLBACK"));
        QCOMPARE(readBytes(dbPath), before);
        QCOMPARE(readBytes(f.flagPath()), kind == QLatin1String("lockedLater") ? QByteArray(" 0 \r\n") : QByteArray());
    }
};

QTEST_MAIN(TstParametersTable)
#include "tst_parameters_table.moc"
