/*
 * Checks ParamFile against real files on disk: the exact text of a written line, what the reader
 * accepts or refuses, and which paths it will write to. The tests with a matching _data slot run
 * once for each row that slot adds. The helpers build a good sixteen-line file and swap a single
 * line in it, so a refused load can be pinned to that line. Each test that touches the disk makes
 * its own temporary folder, so the tests share no state and can run in any order.
 */
#include "params/ParamFile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

namespace
{
// Sixteen good lines, as a freshly saved file has them.
QByteArray goodFile()
{
    // The value is ten times the row index, so row 2 is "P2= 20 " and row 15 is "P15= 150 ". A row
    // read into the wrong place therefore shows up in both name and value.
    QByteArray out;
    for (int i = 0; i < ParamTable::Size; ++i)
        out += "P" + QByteArray::number(i) + "= " + QByteArray::number(i * 10) + " \r\n";
    return out;
}

QByteArray withLine(int index, const QByteArray &line)
{
    QList<QByteArray> lines = goodFile().split('\n');
    // Splitting at the line feed leaves the carriage return on each piece, so the new line needs
    // its own to keep the CR LF ending. The line feed comes back in the join.
    lines[index] = line + '\r';
    return lines.join('\n');
}

// The file is closed when f goes out of scope, so the content is on disk before the caller loads
// it. The path is returned even if the open fails, and it is valid only as long as dir lives,
// because the folder is removed with it.
QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath(QStringLiteral("p.kvd"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

// A file that cannot be opened gives the same empty array as an empty file, so compare the result
// with content that is not empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The parameter file: its exact line format, and the reader's tolerance.
class TstParamFile : public QObject
{
    Q_OBJECT
private slots:
    void lineFormat_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("value");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("integral") << "Current Loop Proportional Gain" << 1000.0f
                                  << QByteArray("Current Loop Proportional Gain= 1000 \r\n");
        QTest::newRow("fraction") << "PeakCurrent" << 2.5f << QByteArray("PeakCurrent= 2.5 \r\n");
        // 0.12f widened to double is about 0.1199999973, so the writer has to round to single
        // precision to give 0.12.
        QTest::newRow("single-precision 0.12") << "PeakCurrent" << 0.12f << QByteArray("PeakCurrent= 0.12 \r\n");
        QTest::newRow("milliseconds") << "Pulse Filtering Time" << 0.001f
                                      << QByteArray("Pulse Filtering Time= 0.001 \r\n");
        // The minus sign takes the place of the blank after the equals sign: "=-2.5" but "= 2.5".
        QTest::newRow("negative") << "Gain A" << -2.5f << QByteArray("Gain A=-2.5 \r\n");
        QTest::newRow("zero") << "Amplitude 1" << 0.0f << QByteArray("Amplitude 1= 0 \r\n");
        // Negative zero is written without its sign, exactly like zero.
        QTest::newRow("negative zero") << "Amplitude 1" << -0.0f << QByteArray("Amplitude 1= 0 \r\n");
        QTest::newRow("seven digits") << "X" << 1234567.0f << QByteArray("X= 1234567 \r\n");
        QTest::newRow("full range") << "Electronic Damp" << 65535.0f << QByteArray("Electronic Damp= 65535 \r\n");
        // Values the drive never holds, as a file may: plain decimals all the same.
        QTest::newRow("tiny") << "X" << 0.00005f << QByteArray("X= 0.00005 \r\n");
        // A float holds 12345678 exactly, but the line keeps seven significant digits, so it is
        // rounded to 12345680 and still written without an exponent.
        QTest::newRow("huge") << "X" << 12345678.0f << QByteArray("X= 12345680 \r\n");
        QTest::newRow("negative tiny") << "X" << -0.00001f << QByteArray("X=-0.00001 \r\n");
    }
    void lineFormat()
    {
        QFETCH(QString, name);
        QFETCH(float, value);
        QFETCH(QByteArray, line);
        QCOMPARE(ParamFile::line(name, value), line);
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("badLine"); // 0: loads
        QTest::addColumn<int>("row");     // a row to look at when it loads
        QTest::addColumn<QString>("name");
        QTest::addColumn<float>("value");

        QTest::newRow("saved form") << goodFile() << 0 << 2 << "P2" << 20.0f;
        QTest::newRow("no spaces") << withLine(2, "PeakCurrent=2.5") << 0 << 2 << "PeakCurrent" << 2.5f;
        // The lenient reader takes the number up to the second equals sign and drops the rest.
        QTest::newRow("second =") << withLine(2, "PeakCurrent= 2.5 =x") << 0 << 2 << "PeakCurrent" << 2.5f;
        QTest::newRow("name from file") << withLine(0, "Gain A= 1200 ") << 0 << 0 << "Gain A" << 1200.0f;
        QTest::newRow("commas and quotes in name") << withLine(1, "a,\"b\",'c'; DROP TABLE VX120;--= 7 ") << 0 << 1
                                                   << "a,\"b\",'c'; DROP TABLE VX120;--" << 7.0f;
        QTest::newRow("point without zero") << withLine(3, "X= .5 ") << 0 << 3 << "X" << 0.5f;
        QTest::newRow("negative") << withLine(3, "X=-2.5 ") << 0 << 3 << "X" << -2.5f;
        QTest::newRow("exponent") << withLine(3, "X= 1e3 ") << 0 << 3 << "X" << 1000.0f;
        QTest::newRow("tabs and blanks") << withLine(3, "X=\t 4 \t") << 0 << 3 << "X" << 4.0f;
        QTest::newRow("LF only") << QByteArray(goodFile()).replace("\r\n", "\n") << 0 << 15 << "P15" << 150.0f;
        QTest::newRow("no line end at the end") << goodFile().chopped(2) << 0 << 15 << "P15" << 150.0f;
        // Reading ends after the sixteenth line, so neither the missing equals sign nor the
        // control bytes behind it make the load fail.
        QTest::newRow("more than sixteen lines")
            << goodFile() + "garbage without equals\r\n\x01\x02" << 0 << 15 << "P15" << 150.0f;
        // A name of 20000 characters still loads, while the line with 200000 blanks further down
        // is refused. The length limit has to stay between the two.
        QTest::newRow("long name") << withLine(4, QByteArray(20000, 'n') + "= 1 ") << 0 << 4
                                   << QString(20000, QLatin1Char('n')) << 1.0f;
        // The mark has to be dropped before the first name is taken, or row 0 would not be called
        // "P0".
        QTest::newRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + goodFile() << 0 << 0 << "P0" << 0.0f;
        // The byte E4 followed by "r" is not valid UTF-8. The name must still be read as Latin-1,
        // even though the mark announces UTF-8.
        QTest::newRow("byte-order mark and a Latin-1 name")
            << "\xEF\xBB\xBF" + withLine(0, "Stromst\xe4rke= 3 ") << 0 << 0 << QStringLiteral("Stromstärke") << 3.0f;
        QTest::newRow("sixteen lines, then far more")
            << goodFile() + QByteArray(1 << 20, 'x') << 0 << 15 << "P15" << 150.0f;
        QTest::newRow("latin-1 name") << withLine(4, "Stromst\xe4rke= 3 ") << 0 << 4 << QStringLiteral("Stromstärke")
                                      << 3.0f;

        QTest::newRow("empty file") << QByteArray() << 1 << 0 << QString() << 0.0f;
        // Cutting at the start of "P15" leaves fifteen complete lines, so the line reported is 16,
        // the first one that is absent.
        QTest::newRow("fifteen lines") << goodFile().left(goodFile().lastIndexOf("P15")) << 16 << 0 << QString()
                                       << 0.0f;
        QTest::newRow("missing =") << withLine(5, "P5 50") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("not a number") << withLine(5, "P5= abc ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("number then text") << withLine(5, "P5= 2.5abc ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("nothing after =") << withLine(5, "P5= ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("infinity") << withLine(5, "P5= inf ") << 6 << 0 << QString() << 0.0f;
        // 1e40 fits a double but is above the largest float, about 3.4e38, so a check made only on
        // the double would let it through.
        QTest::newRow("too big for single precision") << withLine(5, "P5= 1e40 ") << 6 << 0 << QString() << 0.0f;
        QTest::newRow("very long line") << withLine(7, "P7= 1 " + QByteArray(200000, ' ')) << 8 << 0 << QString()
                                        << 0.0f;
        QByteArray binary;
        for (int i = 0; i < 4096; ++i)
            binary += char((i * 37 + 11) & 0xFF);
        QTest::newRow("binary") << binary << 1 << 0 << QString() << 0.0f;
    }
    void reader()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, badLine);
        QFETCH(int, row);
        QFETCH(QString, name);
        QFETCH(float, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.kvd"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        // Closing flushes the buffered bytes. Without it the load could see a file that is still
        // empty or incomplete.
        f.close();

        const ParamFile::LoadResult r = ParamFile::load(path);
        QCOMPARE(r.badLine, badLine);
        // A set is present exactly when no line is bad, and a refused file must also give a
        // reason.
        QCOMPARE(r.set.has_value(), badLine == 0);
        if (!r.set) {
            QVERIFY(!r.reason.isEmpty());
            return;
        }
        QCOMPARE(r.set->names[size_t(row)], name);
        QCOMPARE(r.set->values[size_t(row)], value);
    }

    // The strict reading takes a number only as the file writes it; the
    // lenient one (Load From Disk) keeps reading whatever it can.
    void strictNumbers_data()
    {
        QTest::addColumn<QByteArray>("field"); // the text after "P5="
        QTest::addColumn<bool>("lenientOk");
        QTest::addColumn<float>("lenientValue");
        QTest::addColumn<bool>("strictOk");
        QTest::addColumn<QString>("strictReason"); // a part of it; the value is the lenient one when read
        QTest::newRow("as written") << QByteArray(" 2.5 ") << true << 2.5f << true << "";
        QTest::newRow("negative, as written") << QByteArray("-0.4 ") << true << -0.4f << true << "";
        QTest::newRow("no blanks") << QByteArray("12") << true << 12.0f << true << "";
        QTest::newRow("tab and blanks") << QByteArray("\t 12  ") << true << 12.0f << true << "";
        // A file that breaks off inside a number such as 0.12 can end like this. The lenient
        // reading gives 0, which would pass for a real value, so the strict one refuses it.
        QTest::newRow("cut short") << QByteArray(" 0. ") << true << 0.0f << false << "is cut short";
        QTest::newRow("no leading digit") << QByteArray(" .5 ") << true << 0.5f << false << "is cut short";
        // 1e-50 is too small for a float, and the lenient reading turns it into 0.
        QTest::newRow("exponent") << QByteArray(" 1e-50 ") << true << 0.0f << false << "has an exponent";
        QTest::newRow("capital exponent") << QByteArray(" 2E3 ") << true << 2000.0f << false << "has an exponent";
        QTest::newRow("plus sign") << QByteArray(" +3 ") << true << 3.0f << false << "is not a number as";
        QTest::newRow("two points") << QByteArray(" 1.2.3 ") << false << 0.0f << false << "is not a number as";
        QTest::newRow("second =") << QByteArray(" 7 = 8") << true << 7.0f << false << "has a second \"=\"";
        QTest::newRow("empty") << QByteArray(" ") << false << 0.0f << false << "is not a number as";
        // This makes 41 nines, near 1e41 and beyond the float range. The digits are in the plain
        // form the file uses, so the strict reason is the size and not the form.
        QTest::newRow("beyond single precision")
            << QByteArray(" 9" + QByteArray(40, '9')) << false << 0.0f << false << "is too large";
    }
    // Loads the same file twice, first leniently and then strictly, so both columns judge
    // identical bytes.
    void strictNumbers()
    {
        QFETCH(QByteArray, field);
        QFETCH(bool, lenientOk);
        QFETCH(float, lenientValue);
        QFETCH(bool, strictOk);
        QFETCH(QString, strictReason);
        QTemporaryDir dir;
        const QString path = writeFile(dir, withLine(5, "P5=" + field));

        const ParamFile::LoadResult lenient = ParamFile::load(path);
        QCOMPARE(lenient.set.has_value(), lenientOk);
        if (lenientOk)
            QCOMPARE(lenient.set->values[5], lenientValue);

        const ParamFile::LoadResult strict = ParamFile::load(path, ParamFile::Reading::Strict);
        QCOMPARE(strict.set.has_value(), strictOk);
        if (strictOk) {
            QCOMPARE(strict.set->values[5], lenientValue);
            // The row before the changed one must keep its own value, 4 * 10 = 40.
            QCOMPARE(strict.set->values[4], 40.0f);
            return;
        }
        QCOMPARE(strict.badLine, 6);
        QVERIFY2(strict.reason.contains(strictReason), qPrintable(strict.reason));
        QVERIFY2(strict.reason.startsWith(QLatin1String("Line 6")), qPrintable(strict.reason));
    }

    // Names against the parameter set's, place by place.
    void misnamedRows()
    {
        ParamTable table;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.kvd"));
        QVERIFY(ParamFile::save(path, table));
        ParamFile::LoadResult r = ParamFile::load(path, ParamFile::Reading::Strict);
        QVERIFY(r.set);
        QCOMPARE(ParamFile::misnamedRows(*r.set), QList<int>{});

        ParamFile::Set set = *r.set;
        std::swap(set.names[2], set.names[3]);                              // PeakCurrent and MircoStep swapped
        set.names[0] = QStringLiteral("  Current Loop Proportional Gain "); // blanks around a name are no change
        set.names[15] = QString();                                          // "= 1" without a name
        // Rows count from 0 and are listed in ascending order. A swap reports both places, and an
        // empty name counts as misnamed.
        QCOMPARE(ParamFile::misnamedRows(set), (QList<int>{2, 3, 15}));
    }

    // Folders, devices and pipes in place of a file are refused and left as
    // they are; the reader never waits on a pipe.
    void onlyOrdinaryFiles()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe.kvd"));
        // No process opens the other end of this pipe, so an ordinary blocking open for reading
        // would wait without end.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString folder = dir.filePath(QStringLiteral("folder.kvd"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.kvd")));
        for (const QString &path : {fifo, folder}) {
            QString error;
            QVERIFY(!ParamFile::save(path, ParamTable(), &error));
            QVERIFY2(error.startsWith(QLatin1String("It is a ")), qPrintable(error));
            QVERIFY(!ParamFile::checkWritable(path, &error));
            QVERIFY2(error.startsWith(QLatin1String("It is a ")), qPrintable(error));
            QElapsedTimer timer;
            timer.start();
            QByteArray bytes;
            QVERIFY(!ParamFile::readOrdinary(path, 100, bytes, &error));
            QVERIFY(timer.elapsed() < 5000);
        }
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
        QVERIFY(QFileInfo(folder).isDir());
        // QDir::System is needed for the pipe to be listed at all. The exact list also shows that
        // the refused saves left no extra file in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"folder.kvd", "pipe.kvd"}));
    }

    void checkWritable_data()
    {
        QTest::addColumn<QString>("name");   // in a fresh folder holding "old.csv" and the file "plain"
        QTest::addColumn<QString>("reason"); // empty: writable
        QTest::newRow("new file") << "run.csv"
                                  << "";
        QTest::newRow("existing report") << "old.csv"
                                         << "";
        QTest::newRow("missing folder") << "no/such/run.csv"
                                        << "The folder ";
        // The parent of this path exists but is an ordinary file, which needs a different reason
        // than a folder that is missing.
        QTest::newRow("folder is a file") << "plain/run.csv"
                                          << "is not a folder";
    }
    void checkWritable()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        for (const char *f : {"old.csv", "plain"}) {
            QFile file(dir.filePath(QLatin1String(f)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old\n");
        }
        // Starting from a text that is not empty shows that a successful check clears the error.
        QString error = QStringLiteral("stale");
        QCOMPARE(ParamFile::checkWritable(dir.filePath(name), &error), reason.isEmpty());
        if (reason.isEmpty())
            QCOMPARE(error, QString());
        else
            QVERIFY2(error.contains(reason), qPrintable(error));
        // Nothing is left behind, and nothing is changed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"old.csv", "plain"}));
        // A check that opened the existing report with truncation would keep its name in the list
        // above but lose this content.
        QCOMPARE(readAll(dir.filePath(QStringLiteral("old.csv"))), QByteArray("old\n"));
    }

    void missingFileDoesNotLoad()
    {
        QTemporaryDir dir;
        const ParamFile::LoadResult r = ParamFile::load(dir.filePath(QStringLiteral("none.kvd")));
        QVERIFY(!r.set);
        QVERIFY(!r.reason.isEmpty());
    }

    // Whatever a file gave the table, a save reads back the same.
    void saveThenLoadKeepsNamesAndValues()
    {
        ParamTable table;
        const float values[] = {1000, 200, 0.12f, 16, 3500, 1608, 0, 0, 128, 128, 50, 2000, 1, 6000, 6, 6.4f};
        for (int i = 0; i < ParamTable::Size; ++i)
            table[i].Value = values[i];
        // The comma and the quotes must come back unchanged, so the writer may not escape or quote
        // a name.
        table[0].Name = QStringLiteral("Gain, \"A\"");
        // Replaces the 1608 given to row 5 above, so that a negative number makes the round trip
        // too.
        table[5].Value = -0.5f;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("set.kvd"));
        QVERIFY(ParamFile::save(path, table));
        const ParamFile::LoadResult r = ParamFile::load(path);
        QVERIFY(r.set);
        for (int i = 0; i < ParamTable::Size; ++i) {
            QCOMPARE(r.set->names[size_t(i)], table[i].Name);
            QCOMPARE(r.set->values[size_t(i)], table[i].Value);
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstParamFile)
#include "tst_paramfile.moc"
