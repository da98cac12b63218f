/*
 * Drives the window's toolbar and buttons with scripted dialog answers, then checks the files on
 * disk, the message boxes, the grid and the simulated drive's registers. Each test builds its own
 * fixture, so data folder, drive and window start fresh. Answers have to be queued before the tool
 * that uses them is triggered, since an empty queue counts as a cancel. Failure cases compare the
 * state before and after, to show that a refused load or save leaves table, grid, label and old
 * file as they were.
 */
#include "ParametersFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <sys/stat.h>

namespace
{
// Builds a whole parameter file: the given lines come first, without their line ends, and each
// remaining line i is filled in as "Pi= i". With one line given, the second is "P1= 1". Entries
// past the sixteenth are dropped.
QByteArray sixteenLines(const QList<QByteArray> &firstLines)
{
    QByteArray out;
    for (int i = 0; i < 16; ++i)
        out += (i < firstLines.size() ? firstLines[i] : "P" + QByteArray::number(i) + "= " + QByteArray::number(i)) +
               "\r\n";
    return out;
}

// A folder nothing can be written into, even by root; undone on destruction.
struct ReadOnlyFolder {
    QString path;
    // Set only when chattr succeeded, so the destructor clears the flag only where this object put
    // it.
    bool immutable = false;
    explicit ReadOnlyFolder(const QString &p) : path(p)
    {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        // Permission bits do not stop root, so the folder is probed and, if still writable, made
        // immutable. Where chattr is missing or fails the folder stays writable, and the caller
        // has to ask writable() and skip.
        if (writable())
            immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    }
    ~ReadOnlyFolder()
    {
        // The flag goes first: permissions of an immutable folder cannot be changed. Both must be
        // undone before the temporary data folder around it can be removed.
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool writable() const
    {
        // Tries a real file creation rather than reading the permission bits, which say nothing
        // about root or the immutable flag.
        QFile probe(QDir(path).filePath(QStringLiteral(".probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return false;
        probe.remove();
        return true;
    }
};
} // namespace

// Parameter files: save, load, and what the window does with them.
class TstParametersFiles : public QObject
{
    Q_OBJECT
private slots:
    void saveBeforeAnyDataIsRefused()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.tool(2);
        // The refusal comes before the file dialog, so no name is asked for.
        QVERIFY(f.dialogs.saveCalls.isEmpty());
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].text, QStringLiteral("Please read the drives or open has save the file！"));
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
        QCOMPARE(f.rig.prompter.boxes[0].icon, MsgIcon::Information);
    }

    // Read from one drive, save, load in a fresh window, write to the drive: the same registers.
    void roundTripOfAReadSet()
    {
        ParametersFixture f;
        // Values whose file form differs are included: 2560 / 1024 gives the peak current 2.5, and
        // 2500 / 1000 gives the filtering time 2.5.
        const QList<QPair<quint16, quint16>> preset{
            {Reg::Kp, 1000},      {Reg::Ki, 200},           {Reg::PeakCurrent, 2560},    {Reg::Microstep, 16},
            {Reg::Res1Amp, 3500}, {Reg::PulseInputMode, 5}, {Reg::PulseFilterTime, 2500}};
        for (const auto &[reg, value] : preset)
            f.rig.drive.setValue(reg, value);
        QVERIFY(f.open());
        f.readRam();
        const QString path = QDir(f.dir()).filePath(QStringLiteral("drive A.kvd"));
        f.dialogs.saveAnswers = {path};
        f.tool(2);
        QCOMPARE(f.dialogs.saveCalls, QList<QStringList>{QStringList{QStringLiteral("*.kvd")}});
        QVERIFY(f.rig.prompter.boxes.isEmpty());

        const QList<QByteArray> lines = readBytes(path).split('\n');
        // Splitting at the line feed leaves an empty piece after the last line, hence 17, and
        // leaves the carriage return on each line compared below.
        QCOMPARE(lines.size(), 17); // sixteen CR LF lines
        QCOMPARE(lines[0], QByteArray("Current Loop Proportional Gain= 1000 \r"));
        QCOMPARE(lines[1], QByteArray("Current Loop Integral Gain= 200 \r"));
        QCOMPARE(lines[2], QByteArray("PeakCurrent= 2.5 \r"));
        QCOMPARE(lines[3], QByteArray("MircoStep= 16 \r"));
        QCOMPARE(lines[15], QByteArray("Pulse Filtering Time= 2.5 \r"));

        // Another drive, fresh from the factory, in a fresh window.
        ParametersFixture g;
        QVERIFY(g.open());
        g.dialogs.openAnswers = {path};
        g.tool(1);
        QCOMPARE(g.dialogs.openCalls,
                 QList<QStringList>{(QStringList{QStringLiteral("*.kvd"), QStringLiteral("All Files (*.*)")})});
        QCOMPARE(g.w->filesLoaded(), 1);
        QCOMPARE(g.label(), path);
        QCOMPARE(g.gridColumn(2), f.gridColumn(2));

        g.click("writedata"); // no Read RAM needed after a load
        QCOMPARE(g.rig.prompter.texts().last(), QStringLiteral("Write drive finish!"));
        // Compares all sixteen registers, so those left at the drive's own values have to survive
        // the trip as well.
        for (const quint16 reg : kParameterOrder)
            QCOMPARE(g.rig.drive.readValue(reg), f.rig.drive.readValue(reg));
    }

    void loadTakesNamesAndValuesByPosition()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        const QString path = QDir(f.dir()).filePath(QStringLiteral("a.kvd"));
        // The first line carries a name the window does not know, and the others are made-up names
        // too, so only the position can tie a value to its register. The extra line must not
        // disturb the sixteen before it.
        writeBytes(path, sixteenLines({"Gain A= 1200 "}) + "seventeenth line ignored\r\n");
        f.dialogs.openAnswers = {path};
        f.tool(1);
        QCOMPARE(f.cell(0, 1), QStringLiteral("Gain A"));
        QCOMPARE(f.cell(0, 2), QStringLiteral("1200"));
        QCOMPARE(f.cell(1, 1), QStringLiteral("P1"));

        // Saved again, the file's names stay.
        const QString copy = QDir(f.dir()).filePath(QStringLiteral("b.kvd"));
        f.dialogs.saveAnswers = {copy};
        f.tool(2);
        QVERIFY(readBytes(copy).startsWith("Gain A= 1200 \r\nP1= 1 \r\n"));

        f.click("writedata");
        // Row 0 goes to the first register of the transfer order, whatever the file called it.
        QCOMPARE(f.rig.drive.readValue(Reg::Kp), quint16(1200));
    }

    // A load that stops changes nothing and says so; the grid is redisplayed
    // only once a load has succeeded in this window.
    void failedAndCancelledLoads()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        const QString bad = QDir(f.dir()).filePath(QStringLiteral("bad.kvd"));
        const QString good = QDir(f.dir()).filePath(QStringLiteral("good.kvd"));
        // The cut at 60 bytes leaves the first line (15 bytes), six lines of 7 bytes and the three
        // bytes "P7=", so the load meets good lines before it fails. None of them may reach the
        // table.
        writeBytes(bad, sixteenLines({"Gain A= 1200 "}).left(60)); // truncated
        writeBytes(good, sixteenLines({"Gain B= 7 "}));

        f.dialogs.openAnswers = {QString(), bad};
        f.tool(1); // cancelled
        f.tool(1); // truncated
        // One box after two attempts: the cancel is silent and only the truncated file is
        // reported.
        QVERIFY(f.rig.prompter.boxes.size() == 1);
        QVERIFY(f.rig.prompter.boxes[0].text.startsWith(QStringLiteral("The file could not be loaded:")));
        QCOMPARE(f.w->filesLoaded(), 0);
        QCOMPARE(f.gridRows(), 0);
        QCOMPARE(f.w->table()[0].Name, QStringLiteral("Current Loop Proportional Gain"));
        QCOMPARE(f.label(), QStringLiteral("Read and Write Parameters to Driver"));
        QVERIFY(!f.w->dataShown());

        f.dialogs.openAnswers = {good, QString(), bad};
        f.tool(1);
        f.tool(1); // cancelled: the values held are shown again
        // Still sixteen rows after the second display, so showing the values again replaces the
        // rows instead of adding to them.
        QCOMPARE(f.gridRows(), 16);
        QCOMPARE(f.cell(0, 1), QStringLiteral("Gain B"));
        f.tool(1); // stops: nothing of it shows
        QCOMPARE(f.w->filesLoaded(), 1);
        // The database is read over a connection of its own, which shows that the failed load left
        // file and grid in step.
        QCOMPARE(f.gridColumn(1), DbFile(f.dir()).names());
        QCOMPARE(f.cell(0, 1), QStringLiteral("Gain B"));
        QCOMPARE(f.cell(0, 2), QStringLiteral("7"));
    }

    // What is no parameter file is refused with a message of its own, without
    // being waited for or read whole; what the window holds and shows stays.
    void badFilesChangeNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QString special = QStringLiteral("It is a device, a pipe or a socket, not a file.");
        QTest::newRow("pipe without a writer") << "fifo" << special;
        QTest::newRow("/dev/zero") << "zero" << special;
        QTest::newRow("folder") << "folder" << QStringLiteral("It is a folder, not a file.");
        QTest::newRow("no line end in the first 64 KiB")
            << "large"
            << QStringLiteral("Its first sixteen lines go on past 64 KiB, far more than a parameter file holds.");
        QTest::newRow("missing, named with markup") << "missing" << QStringLiteral("No such file or directory");
    }
    void badFilesChangeNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        ParametersFixture f;
        QVERIFY(f.open());
        // Markup in the file name checks that the label shows a path literally. Comparing text()
        // alone would pass with rich text too, hence the textFormat check at the end.
        const QString good = QDir(f.dir()).filePath(QStringLiteral("<b>good<br>.kvd"));
        writeBytes(good, sixteenLines({"Gain B= 7 "}));
        f.dialogs.openAnswers = {good};
        f.tool(1);
        QCOMPARE(f.w->filesLoaded(), 1);
        // A copy of the table taken before the bad load, to compare with entry by entry
        // afterwards.
        const ParamTable before = f.w->table();
        const QStringList names = f.gridColumn(1), values = f.gridColumn(2);

        QString path = QDir(f.dir()).filePath(QStringLiteral("bad.kvd"));
        if (kind == QLatin1String("fifo")) {
            // Nobody opens the other end, so a plain blocking open for reading would hang the test
            // here.
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("zero")) {
            path = QStringLiteral("/dev/zero");
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == QLatin1String("large")) {
            // The first line is well formed, so the refusal has to come from the missing line end:
            // the 100 KiB that follow exceed the 64 KiB limit.
            writeBytes(path, "Gain C= 1 \r\n" + QByteArray(100 * 1024, 'x'));
        } else {
            // This file is never created; the name puts markup into the message as well.
            path = QDir(f.dir()).filePath(QStringLiteral("<b>x</b>.kvd"));
        }
        f.rig.prompter.boxes.clear();
        f.dialogs.openAnswers = {path};
        f.tool(1);

        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
        // Passing both arguments in one call fills the places in a single pass, so a percent sign
        // in the path cannot be taken for a place marker.
        QCOMPARE(f.rig.prompter.boxes[0].text,
                 QStringLiteral("The file could not be loaded:\n%1\n%2\nThe parameters were not changed.")
                     .arg(path, reason));
        QCOMPARE(f.w->filesLoaded(), 1);
        for (int i = 0; i < ParamTable::Size; ++i) {
            QCOMPARE(f.w->table()[i].Name, before[i].Name);
            QCOMPARE(f.w->table()[i].Value, before[i].Value);
        }
        QCOMPARE(f.gridColumn(1), names);
        QCOMPARE(f.gridColumn(2), values);
        QCOMPARE(f.label(), good);
        QCOMPARE(f.w->findChild<QLabel *>(QStringLiteral("Label1"))->textFormat(), Qt::PlainText);
    }

    // A value its register cannot hold is never sent: nothing is written.
    void writeRamRefusesValuesThatDoNotFit_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("row");
        // A register holds at most 65535. 64 A would need 64 * 1024 = 65536, just one too many,
        // and 70 ms would need 70 * 1000 = 70000. The row is the line's position in the file,
        // which decides the register.
        QTest::newRow("64 A peak current") << QByteArray("PeakCurrent= 64 ") << 2;
        QTest::newRow("negative gain") << QByteArray("Current Loop Proportional Gain=-5 ") << 0;
        QTest::newRow("70 ms filtering time") << QByteArray("Pulse Filtering Time= 70 ") << 15;
    }
    void writeRamRefusesValuesThatDoNotFit()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, row);
        ParametersFixture f;
        QVERIFY(f.open());
        QList<QByteArray> lines;
        for (int i = 0; i < 16; ++i)
            lines << (i == row ? line : "P" + QByteArray::number(i) + "= 1 ");
        const QString path = QDir(f.dir()).filePath(QStringLiteral("x.kvd"));
        writeBytes(path, sixteenLines(lines));
        f.dialogs.openAnswers = {path};
        f.tool(1);
        // The load itself succeeds; the range is checked only when writing.
        QCOMPARE(f.w->filesLoaded(), 1);

        f.click("writedata");
        // Not even the rows that fit are sent, so the check covers the whole set before the first
        // request. With the bad value in row 15, fifteen good ones precede it.
        QVERIFY(f.rig.drive.requests().isEmpty());
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QVERIFY2(f.rig.prompter.boxes[0].text.contains(QStringLiteral("Nothing was written")),
                 qPrintable(f.rig.prompter.boxes[0].text));
        // The message opens with the offending parameter's name, taken here as the part of the
        // line before the equals sign.
        QVERIFY(f.rig.prompter.boxes[0].text.startsWith(QString::fromLatin1(line.left(line.indexOf('=')))));
        QVERIFY(f.w->isEnabled());
    }

    void saveIntoAReadOnlyFolderKeepsTheOldFile()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        const QString folder = QDir(f.dir()).filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("old.kvd"));
        const QByteArray old = sixteenLines({"Kept= 1 "});
        writeBytes(path, old);
        // Made after the old file is in place and declared after the fixture, so it is destroyed
        // first and the data folder can be cleaned up.
        ReadOnlyFolder ro(folder);
        if (ro.writable())
            QSKIP("cannot make a folder read-only here");

        f.dialogs.saveAnswers = {path};
        f.tool(2);
        // A read-only folder still lets an existing file be rewritten in place, so unchanged bytes
        // show that the save did not fall back to that.
        QCOMPARE(readBytes(path), old);
        QCOMPARE(f.rig.prompter.boxes.size(), 1);
        QCOMPARE(f.rig.prompter.boxes[0].title, QStringLiteral("Prompt"));
        QVERIFY(f.rig.prompter.boxes[0].text.startsWith(QStringLiteral("The file could not be saved:\n") + path));
        QVERIFY(f.w->isEnabled());
    }

    // A save that runs out of room (a real short write, in a child process
    // under a file-size limit) keeps the old file and says so.
    void saveThatRunsOutOfRoomKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.kvd"));
        const QByteArray old = sixteenLines({"Kept= 1 "});
        writeBytes(path, old);

        QProcess child;
        // The size limit applies to a whole process, so it is set in a child and this test can go
        // on writing files of its own.
        child.start(QStringLiteral(PARAMETERS_SAVE_CHILD), {path});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        // The child exits with a nonzero code when its setup fails, which keeps such a failure
        // apart from a wrong save message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardError().constData());

        const QJsonArray boxes = QJsonDocument::fromJson(out).array();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0][QStringLiteral("title")].toString(), QStringLiteral("Prompt"));
        QCOMPARE(boxes[0][QStringLiteral("text")].toString(),
                 QStringLiteral("The file could not be saved:\n%1\nFile too large\n"
                                "Any earlier file of that name is unchanged.")
                     .arg(path));
        QCOMPARE(readBytes(path), old);
        // Hidden files are listed too, so a partly written temporary file left beside the old one
        // would fail the test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.kvd")});
    }

    void exitClosesTheWindow()
    {
        ParametersFixture f;
        QVERIFY(f.open());
        f.readRam();
        f.tool(3);
        // Runs the pending deferred deletes first; without them the closed window would still
        // exist and the check would fail.
        QVERIFY(f.closedAndGone());
        // The read had put values into the window, yet no records remain after closing. names()
        // also gives an empty list when the table does not exist.
        QCOMPARE(DbFile(f.dir()).names(), QStringList());
    }
};

QTEST_MAIN(TstParametersFiles)
#include "tst_parameters_files.moc"
