/*
 * Runs the built calibrix-cli as a child process and judges it from outside: by exit code, by both
 * output streams, and by what the drive holds afterwards. That last evidence comes from the
 * simulator's EEPROM file, the JSON report or a second read of the same port. Most tests go
 * through cli(), while those that send a signal midway or change the user drive a QProcess
 * themselves. The expected values sit in parallel lists, where index i is the same parameter in
 * the file, in the JSON and in the register order. The programs to run are named by macros that
 * the build supplies.
 */
#include "SimProcess.h"

#include "params/ParamFile.h"
#include "params/ParamTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// An exitCode of -1 covers a program that did not start, crashed or was killed at the time limit,
// so it matches no exit code a test expects.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs calibrix-cli to its end. The password goes in through the
// environment only; an empty `password` leaves the variable unset.
CliRun cli(const QStringList &args, const QString &password = QString(), bool traceFrames = false,
           int timeoutMs = 120000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a password in the tester's own environment cannot turn a run without
    // one into a successful log-in.
    env.remove(QStringLiteral("CALIBRIX_PASSWORD"));
    // The check is for a null string, the default argument. A non-null empty string would still be
    // inserted as an empty value.
    if (!password.isNull())
        env.insert(QStringLiteral("CALIBRIX_PASSWORD"), password);
    // Rules inherited from the environment take precedence over filters a Qt program sets for
    // itself and could silence the frame lines. Tests that look for "TX " or for its absence
    // therefore pass true.
    if (traceFrames)
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CALIBRIX_CLI), args);
    CliRun r;
    // The result still holds -1 and two empty texts here, so the caller's exit code check fails.
    if (!p.waitForStarted(5000))
        return r;
    p.closeWriteChannel(); // standard input is no terminal: nobody can be asked
    // A program that hangs is killed after the limit and then waited for, so that its status and
    // remaining output can be collected below.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
    }
    // QProcess gives a meaningful exit code only after a normal exit; a kill or a crash is mapped
    // to -1 instead.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString describe(const CliRun &r)
{
    // The two texts go in through a single arg() call, which replaces both markers in one pass.
    // Chained calls would also replace a "%3" that happens to stand in the program's own output.
    return QStringLiteral("exit %1\n--- out\n%2--- err\n%3").arg(r.exitCode).arg(r.out, r.err);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that is missing or cannot be opened reads as empty. eepromImage() relies on this: a
    // drive that never stored has no state file and yields an empty map.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The EEPROM image a vx-drive-sim keeps in its state file: register -> value.
QHash<int, int> eepromImage(const QString &path)
{
    QHash<int, int> out;
    for (const QByteArray &line : readFile(path).split('\n')) {
        const QList<QByteArray> kv = line.trimmed().split('=');
        // Lines that do not split into exactly two parts at '=' are skipped, which includes the
        // empty piece after a final line break.
        if (kv.size() == 2)
            out.insert(kv[0].toInt(), kv[1].toInt());
    }
    return out;
}

// A parameter file with the values below, as Save To Disk writes one.
const QList<int> kOrder{0, 1, 31, 32, 64, 65, 68, 69, 72, 73, 78, 79, 80, 153, 255, 81};
// Row i belongs to register kOrder[i]. Two rows are scaled on their way to the drive: 2.5 x 1024
// gives the 2560 of register 31, and 6.4 x 1000 gives the 6400 of register 81. The other rows are
// sent as they are.
const QList<float> kValues{1200, 150, 2.5f, 64, 100, 200, 300, 400, 129, 130, 40, 500, 1, 1500, 5, 6.4f};
const QList<int> kWords{1200, 150, 2560, 64, 100, 200, 300, 400, 129, 130, 40, 500, 1, 1500, 5, 6400};
// What a simulated drive holds before anything is written. Every row differs from the same row of
// kWords, so a comparison row by row can tell a written register from an untouched one; keep that
// true when changing either list.
const QList<int> kFactoryWords{1000, 200, 3072, 16, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1000, 0, 0};

QString writeParameterFile(const QTemporaryDir &dir, const QList<float> &values = kValues)
{
    // A fresh table supplies the names and only the values are replaced, so `values` needs an
    // entry for each of the table's rows.
    ParamTable table;
    for (int i = 0; i < ParamTable::Size; ++i)
        table[i].Value = values[i];
    const QString path = dir.filePath(QStringLiteral("line3.kvd"));
    ParamFile::save(path, table);
    return path;
}

// A parameter file's text line by line, as Save To Disk writes it.
QList<QByteArray> fileLines(const QList<float> &values = kValues)
{
    ParamTable table;
    QList<QByteArray> out;
    // Each entry carries its own line end, so tests can swap or replace entries and rebuild the
    // file with join() and no separator.
    for (int i = 0; i < ParamTable::Size; ++i)
        out << ParamFile::line(table[i].Name, values[i]);
    return out;
}

QString writeRaw(const QTemporaryDir &dir, const QByteArray &content)
{
    // The same name as in writeParameterFile(), so a second file in one folder replaces the first.
    // The expected messages in fileChecks_data() contain this name.
    const QString path = dir.filePath(QStringLiteral("line3.kvd"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
    return path;
}

QList<int> wordsOf(const QJsonValue &parameters)
{
    QList<int> out;
    // A null or missing value converts to an empty array and gives an empty list, which cannot
    // equal a list of sixteen words by accident.
    for (const QJsonValue &p : parameters.toArray())
        out << p.toObject()[QStringLiteral("word")].toInt();
    return out;
}
} // namespace

// calibrix-cli as a program: on its built-in simulated drive, on eight
// vx-drive-sim ptys at once, and against a libmodbus server.
class TstE2eCli : public QObject
{
    Q_OBJECT
private slots:
    // identify needs no password: Log In shows model and firmware before it asks for one.
    void identify_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("out");
        QTest::newRow("VX140") << QStringList{} << "Driver: VX140\nFirmware: V1.2\n";
        // The firmware word counts tenths: 105 is shown as V10.5. A model code without a name is
        // no failure, it is printed as a number and the exit code stays 0.
        QTest::newRow("unknown model") << QStringList{"--model", "90", "--firmware", "105"}
                                       << "Driver: (unknown model code 90)\nFirmware: V10.5\n";
    }
    void identify()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, out);
        const CliRun r = cli(QStringList{"identify", "--simulated-drive"} + args);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(r.out, out);
        // Standard error has to be empty as well, so a warning added to a successful identify
        // breaks this test.
        QCOMPARE(r.err, QString());
    }

    void readShowsTheSixteenInOrder()
    {
        // The three words probe the conversions. 65535 must come back as a positive number and not
        // as -1, 128 / 1024 is 0.125 and is shown with two decimals as 0.12, and 6400 / 1000 is
        // 6.4.
        const CliRun r =
            cli({"read", "--simulated-drive", "--json", "--set", "31=128", "--set", "81=6400", "--set", "0=65535"},
                QStringLiteral("1234"));
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(doc[QStringLiteral("port")].toString(), QStringLiteral("COM1"));
        const QJsonArray params = doc[QStringLiteral("parameters")].toArray();
        QCOMPARE(params.size(), 16);
        QList<int> regs;
        for (const QJsonValue &p : params)
            regs << p.toObject()[QStringLiteral("register")].toInt();
        // The order is that of the parameter file and not numeric: register 81 comes last, after
        // 255.
        QCOMPARE(regs, kOrder);
        QCOMPARE(params[0].toObject()[QStringLiteral("value")].toDouble(), 65535.0);
        QCOMPARE(params[2].toObject()[QStringLiteral("value")].toDouble(), 0.12);
        // The raw word is reported beside the rounded value, so the 128 stays visible although
        // 0.12 alone would not lead back to it.
        QCOMPARE(params[2].toObject()[QStringLiteral("word")].toInt(), 128);
        QCOMPARE(params[2].toObject()[QStringLiteral("scale")].toString(), QStringLiteral("word / 1024, 2 decimals"));
        QCOMPARE(params[15].toObject()[QStringLiteral("value")].toDouble(), 6.4);

        // A new process has a new simulated drive. The values set in the run above are gone, and
        // register 31 shows its factory word 3072 again.
        const CliRun text = cli({"read", "--simulated-drive"}, QStringLiteral("1234"));
        QVERIFY2(text.exitCode == 0, qPrintable(describe(text)));
        const QStringList lines = text.out.split(QLatin1Char('\n'));
        // The heading takes index 0, so lines[n] is the n-th parameter counted from one: lines[3]
        // is register 31 and lines[16] is register 81. The spaces are compared too, which pins the
        // column widths.
        QCOMPARE(lines[0], QStringLiteral("Reg  Parameter                          Value   Word  Scale"));
        QCOMPARE(lines[3],
                 QStringLiteral(" 31  PeakCurrent                            3   3072  word / 1024, 2 decimals"));
        QCOMPARE(lines[16], QStringLiteral(" 81  Pulse Filtering Time                   0      0  word / 1000"));
    }

    void logIn_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("password"); // null: not set
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        // The null QString makes cli() leave the variable unset, and the closed standard input
        // rules out a prompt. That is a usage error, exit 2, unlike the exit 6 of a password the
        // drive refuses.
        QTest::newRow("no password, no terminal") << QStringList{} << QString() << 2
                                                  << "calibrix-cli: no password: set CALIBRIX_PASSWORD (there is no "
                                                     "terminal to ask on)\n";
        QTest::newRow("wrong") << QStringList{} << "1235" << 6
                               << "calibrix-cli: COM1: the drive refused the User password\n";
        // The right password of the other level: 1234 opens the User level in the tests above, and
        // must not open the Administrator level.
        QTest::newRow("user's as administrator") << QStringList{"--admin"} << "1234" << 6
                                                 << "calibrix-cli: COM1: the drive refused the Administrator "
                                                    "password\n";
        QTest::newRow("administrator") << QStringList{"--admin"} << "8888" << 0 << "";
        // The drive's register holds the number 42, which has no leading zeros, so the password
        // has to be compared as a number and not as text.
        QTest::newRow("leading zero") << QStringList{"--user-password", "42"} << "0042" << 0 << "";
    }
    void logIn()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, password);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        const CliRun r = cli(QStringList{"faults", "--simulated-drive"} + args, password);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QCOMPARE(r.err, err);
        // A refused log-in must leave standard output empty, so that a script reading it never
        // takes part of a table for a result.
        if (exitCode != 0)
            QCOMPARE(r.out, QString());
    }

    // The frames can be traced; the password registers never show.
    void traceMasksThePasswords()
    {
        // Both passwords are set to numbers whose digits and bytes are easy to search for: 4321 is
        // 0x10E1 and 4660 is 0x1234. The last argument lets the frame trace through to standard
        // error.
        const CliRun r =
            cli({"faults", "--simulated-drive", "--trace", "--user-password", "4321", "--admin-password", "4660"},
                QStringLiteral("4321"), true);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // The request for register 0xC0, which is 192, is shown in full, since it names the
        // register but not its content.
        QVERIFY2(r.err.contains(QLatin1String("TX 01 03 00 C0 00 01 84 36")), qPrintable(r.err));
        // The two CRC bytes are masked along with the word. They are computed from the frame, so
        // with the other bytes known they would give the word away.
        QVERIFY2(r.err.contains(QLatin1String("RX 01 03 02 ** ** ** **")), qPrintable(r.err));
        QVERIFY(r.err.contains(QLatin1String("TX 01 03 00 FB 00 01")));
        QVERIFY(r.err.contains(QLatin1String("RX 01 03 02 00 58"))); // the model code is no secret
        // Each password is looked for in its decimal form and as the two bytes of a traced frame,
        // on both streams.
        for (const char *secret : {"4321", "10 E1", "4660", "12 34"})
            QVERIFY2(!r.err.contains(QLatin1String(secret)) && !r.out.contains(QLatin1String(secret)), secret);
    }

    void faults()
    {
        // 0x41 has bits 0 and 6 set and lists two faults. In 0xFF08 only bit 3 of the low byte
        // gives a name, so the set high byte must not add any.
        const QStringList drive{"--simulated-drive", "--fault-record", "0=0x41", "--fault-record", "3=0xFF08"};
        CliRun r = cli(QStringList{"faults"} + drive, QStringLiteral("1234"));
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QStringList lines = r.out.split(QLatin1Char('\n'));
        QCOMPARE(lines[0], QStringLiteral("Record  Value   Faults"));
        // Below the heading, record n stands at lines[n + 1]; lines[10] is thus the last of the
        // ten records.
        QCOMPARE(lines[1], QStringLiteral("0       0x0041  over-current, tracking error"));
        QCOMPARE(lines[4], QStringLiteral("3       0xff08  phase error"));
        QCOMPARE(lines[10], QStringLiteral("9       0x0000  none"));

        // The options set the fault records up again for this new process, so the clear starts
        // from the same state as the listing above.
        r = cli(QStringList{"faults", "--clear", "current", "--json"} + drive, QStringLiteral("1234"));
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(doc[QStringLiteral("cleared")].toString(), QStringLiteral("current"));
        const QJsonArray records = doc[QStringLiteral("records")].toArray();
        QCOMPARE(records.size(), 10);
        QCOMPARE(records[0].toObject()[QStringLiteral("value")].toInt(), 0); // as the drive holds it after the clear
        // Clearing "current" empties record 0 alone; an older record keeps its value and its fault
        // names.
        QCOMPARE(records[3].toObject()[QStringLiteral("value")].toInt(), 0xFF08);
        QCOMPARE(records[3].toObject()[QStringLiteral("faults")].toArray(), QJsonArray{QStringLiteral("phase error")});
    }

    // Write, read back, store; the EEPROM image is the simulated drive's state file.
    void write_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("stored");
        // The rows differ in three things at once: the exit code, the exact report text and
        // whether an EEPROM image may exist afterwards.
        QTest::newRow("verified and stored")
            << QStringList{"--store"} << 0
            << "Wrote 16 parameters to COM1.\nRead back: all 16 as written.\nStored in EEPROM.\n"
            << true;
        QTest::newRow("not stored unless asked")
            << QStringList{} << 0 << "Wrote 16 parameters to COM1.\nRead back: all 16 as written.\n"
            << false;
        // The drive answers the write of register 31 but keeps its factory word, so only the
        // read-back reveals it: 2.5 A was sent as 2560 and 3072 came back. Exit 4 stands for this
        // mismatch, and --store is then not carried out.
        QTest::newRow("register 31 ignores writes")
            << QStringList{"--store", "--ignore-writes", "31"} << 4
            << "Wrote 16 parameters to COM1.\nRead back: 1 of 16 differ:\n"
               "  register 31 (PeakCurrent): sent 2560, read 3072\nNot stored in EEPROM.\n"
            << false;
        // The fast link profile has to give the same texts, codes and stored values as the normal
        // one, for the good case and for the mismatch.
        QTest::newRow("fast link: verified and stored")
            << QStringList{"--store", "--fast-link"} << 0
            << "Wrote 16 parameters to COM1.\nRead back: all 16 as written.\nStored in EEPROM.\n"
            << true;
        QTest::newRow("fast link: register 31 ignores writes")
            << QStringList{"--store", "--fast-link", "--ignore-writes", "31"} << 4
            << "Wrote 16 parameters to COM1.\nRead back: 1 of 16 differ:\n"
               "  register 31 (PeakCurrent): sent 2560, read 3072\nNot stored in EEPROM.\n"
            << false;
        // Skipping the read-back is stated in the output, so the report cannot be mistaken for a
        // verified write.
        QTest::newRow("no read-back") << QStringList{"--no-verify"} << 0
                                      << "Wrote 16 parameters to COM1.\nNot read back (--no-verify).\n"
                                      << false;
    }
    void write()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(bool, stored);
        QTemporaryDir dir;
        const QString file = writeParameterFile(dir);
        const QString state = dir.filePath(QStringLiteral("eeprom.txt"));
        const CliRun r =
            cli(QStringList{"write", file, "--simulated-drive", "--state", state} + args, QStringLiteral("1234"));
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QCOMPARE(r.out, out);
        const QHash<int, int> eeprom = eepromImage(state);
        // The simulated drive creates its state file only when it stores. The file's existence is
        // therefore the evidence, and the cases that do not store must not even leave an empty
        // one.
        QCOMPARE(QFileInfo::exists(state), stored);
        // The default of -1 sets a register missing from the image apart from one stored as 0.
        if (stored)
            for (int i = 0; i < 16; ++i)
                QCOMPARE(eeprom.value(kOrder[i], -1), kWords[i]);
    }

    // Values their registers cannot hold stop everything before a frame goes out.
    void writeRefusesValuesThatDoNotFit()
    {
        QTemporaryDir dir;
        QList<float> values = kValues;
        // 64 x 1024 is 65536, one more than a 16-bit register can hold, while the -5 below is
        // under its lowest value. Two bad rows show that the check goes on after the first one.
        values[2] = 64; // 65536
        values[0] = -5;
        const QString file = writeParameterFile(dir, values);
        const CliRun r = cli({"write", file, "--simulated-drive", "--trace"}, QStringLiteral("1234"), true);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.out, QString());
        // Both values are named in one message, in the order of the parameter table and not in the
        // order they were changed here.
        QVERIFY2(r.err.contains(QLatin1String("Current Loop Proportional Gain = -5 does not fit register 0; "
                                              "PeakCurrent = 64 does not fit register 31; nothing was sent")),
                 qPrintable(r.err));
        // This only proves something because tracing is on and the logging rules were removed;
        // without them there would be no "TX " line in any case.
        QVERIFY(!r.err.contains(QLatin1String("TX ")));
    }

    // Eight drives on ptys at once, one of them failing; the report says what
    // each one holds afterwards, as a second look at each drive confirms.
    void provisionEight_data()
    {
        QTest::addColumn<QStringList>("fault"); // vx-drive-sim options of drive 5
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        // The %1 stands for drive 5's port, which is known only once its simulator runs; the test
        // fills it in later.
        QTest::newRow("drive 5 silent") << QStringList{"--fault", "no-reply"} << "connection"
                                        << "no drive answers on %1";
        QTest::newRow("drive 5 ignores writes to 31") << QStringList{"--ignore-writes", "31"} << "verification"
                                                      << "verify: register 31 (PeakCurrent) sent 2560, read 3072";
    }
    void provisionEight()
    {
        QFETCH(QStringList, fault);
        QFETCH(QString, result);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString file = writeParameterFile(dir);
        // SimProcess cannot be copied, so the list holds pointers. They live to the end of the
        // test, which keeps the drives running, with their RAM and their faults, for the second
        // look.
        std::vector<std::unique_ptr<SimProcess>> sims;
        QStringList args{"provision", file, "--store", "--report", dir.filePath(QStringLiteral("run.json"))};
        for (int i = 0; i < 8; ++i) {
            QStringList simArgs{"--state", dir.filePath(QStringLiteral("eeprom%1.txt").arg(i))};
            // Drives are counted from 0, so the faulty one is the sixth port on the command line.
            if (i == 5)
                simArgs << fault;
            sims.push_back(std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), simArgs));
            // An empty device means the simulator did not start or printed nothing. Stopping here
            // avoids a confusing failure of the program under test.
            QVERIFY(!sims.back()->device().isEmpty());
            args << QStringLiteral("--port") << sims.back()->device();
        }
        // Only the "connection" row has the marker; calling arg() on the other text would just
        // raise a Qt warning.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(sims[5]->device());

        const CliRun r = cli(args, QStringLiteral("1234"));

        // One failing drive is enough for exit 5, but it must not keep the other seven from being
        // finished and counted.
        QVERIFY2(r.exitCode == 5, qPrintable(describe(r)));
        QVERIFY2(r.out.contains(QLatin1String("7 of 8 drives provisioned.")), qPrintable(r.out));
        QVERIFY2(r.err.contains(sims[5]->device() + QStringLiteral(": ") + error), qPrintable(r.err));
        // Not a terminal: plain progress lines, one per step of each drive.
        QVERIFY(r.err.contains(sims[0]->device() + QStringLiteral(": storing")));
        QVERIFY(r.err.contains(sims[0]->device() + QStringLiteral(": ok in ")));

        const QJsonObject report = QJsonDocument::fromJson(readFile(dir.filePath(QStringLiteral("run.json")))).object();
        QCOMPARE(report[QStringLiteral("exitCode")].toInt(), 5);
        const QJsonArray drives = report[QStringLiteral("drives")].toArray();
        QCOMPARE(drives.size(), 8);
        for (int i = 0; i < 8; ++i) {
            const QJsonObject d = drives[i].toObject();
            // The report lists the drives in the order of the --port options, whichever finished
            // first. That is what allows sims[i], the EEPROM files and drives[i] to be matched by
            // index.
            QCOMPARE(d[QStringLiteral("port")].toString(), sims[size_t(i)]->device());
            const QHash<int, int> eeprom = eepromImage(dir.filePath(QStringLiteral("eeprom%1.txt").arg(i)));
            if (i != 5) {
                QCOMPARE(d[QStringLiteral("result")].toString(), QStringLiteral("ok"));
                QCOMPARE(d[QStringLiteral("model")].toString(), QStringLiteral("VX140"));
                QCOMPARE(d[QStringLiteral("firmware")].toString(), QStringLiteral("V1.2"));
                QCOMPARE(d[QStringLiteral("verify")].toString(), QStringLiteral("ok"));
                QCOMPARE(d[QStringLiteral("store")].toString(), QStringLiteral("stored"));
                // "before" was read ahead of the writes and so shows the factory words. Together
                // with "after" it documents what the run changed on this drive.
                QCOMPARE(wordsOf(d[QStringLiteral("before")]), kFactoryWords);
                QCOMPARE(wordsOf(d[QStringLiteral("after")]), kWords);
                for (int k = 0; k < 16; ++k)
                    QCOMPARE(eeprom.value(kOrder[k], -1), kWords[k]);
            } else {
                QCOMPARE(d[QStringLiteral("result")].toString(), result);
                QCOMPARE(d[QStringLiteral("error")].toString(), error);
                // Drive 5 got --store like the others, so an empty image shows that storing waits
                // for a good read-back and is not just left to the option.
                QVERIFY(eeprom.isEmpty()); // never stored
                QCOMPARE(d[QStringLiteral("store")].toString(), QStringLiteral("not run"));
            }
        }

        // A second look: what each drive that answers holds now is what the report says it holds.
        for (int i = 0; i < 8; ++i) {
            const QJsonObject d = drives[i].toObject();
            const CliRun again = cli({"read", "--json", "--port", sims[size_t(i)]->device()}, QStringLiteral("1234"));
            // No "after" list was recorded, which is the case of the silent drive. It still does
            // not answer, so this read ends with the connection failure code 3.
            if (d[QStringLiteral("after")].isNull()) {
                QCOMPARE(again.exitCode, 3);
                continue;
            }
            QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
            // For the drive that ignores writes the two lists agree on 3072 at register 31: the
            // report has to give what was read back and not what was sent.
            QCOMPARE(wordsOf(QJsonDocument::fromJson(again.out.toUtf8())[QStringLiteral("parameters")]),
                     wordsOf(d[QStringLiteral("after")]));
        }
    }

    // tune on two vx-drive-sim ptys with different windings and gain
    // scales, at once: each drive gets gains of its own within the limit,
    // --keep leaves them in RAM (a later read shows them), and the report
    // says so.
    void tuneTwoPlants()
    {
        QTemporaryDir dir;
        // The gain scales are a factor of ten apart, and the second plant has a delay on top, so
        // one pair of gains cannot suit both drives.
        const QStringList plants{"kp-scale=0.3", "kp-scale=3,delay=2"};
        std::vector<std::unique_ptr<SimProcess>> sims;
        const QString reportFile = dir.filePath(QStringLiteral("tuned.json"));
        // There is no --store here: the gains are checked while the simulators still run and hold
        // them.
        QStringList args{"tune", "--test-current", "1", "--keep", "--report", reportFile};
        for (const QString &plant : plants) {
            sims.push_back(std::make_unique<SimProcess>(QStringLiteral(VX_DRIVE_SIM), QStringList{"--plant", plant}));
            QVERIFY(!sims.back()->device().isEmpty());
            args << QStringLiteral("--port") << sims.back()->device();
        }

        // The limit is raised from the default two minutes to 280 s, because tuning repeats step
        // tests on each drive.
        const CliRun r = cli(args, QStringLiteral("1234"), false, 280000);

        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QVERIFY2(r.out.contains(QLatin1String("2 of 2 drives tuned.")), qPrintable(r.out));
        const QJsonObject report = QJsonDocument::fromJson(readFile(reportFile)).object();
        QCOMPARE(report[QStringLiteral("exitCode")].toInt(), 0);
        const QJsonArray drives = report[QStringLiteral("drives")].toArray();
        QCOMPARE(drives.size(), 2);
        QList<int> bestKp;
        for (int i = 0; i < 2; ++i) {
            const QJsonObject d = drives[i].toObject();
            QCOMPARE(d[QStringLiteral("outcome")].toString(), QStringLiteral("tuned"));
            // "left" tells which gains the drive was left with; --keep asks for the best ones
            // instead of those it had before.
            QCOMPARE(d[QStringLiteral("left")].toString(), QStringLiteral("best"));
            const QJsonObject best = d[QStringLiteral("best")].toObject();
            // The limit is on the reported overshoot in percent, for each drive separately.
            QVERIFY(best[QStringLiteral("overshoot_pct")].toDouble() <= 2.0);
            bestKp << best[QStringLiteral("kp")].toInt();
            // What the drive holds now is the best of its run.
            const CliRun again = cli({"read", "--json", "--port", sims[size_t(i)]->device()}, QStringLiteral("1234"));
            QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
            const QJsonArray params =
                QJsonDocument::fromJson(again.out.toUtf8())[QStringLiteral("parameters")].toArray();
            // Rows 0 and 1 of the parameter list are registers 0 and 1, the two gains of the
            // current loop. Raw words are compared, so no rounding comes in between.
            QCOMPARE(params[0].toObject()[QStringLiteral("word")].toInt(), best[QStringLiteral("kp")].toInt());
            QCOMPARE(params[1].toObject()[QStringLiteral("word")].toInt(), best[QStringLiteral("ki")].toInt());
        }
        // With scales of 0.3 and 3 the ideal ratio of the two Kp values is near ten. Asking for
        // more than three proves that each drive was tuned by itself and leaves room for the delay
        // and for the steps of the search.
        QVERIFY(bestKp[0] > 3 * bestKp[1]);
    }

    // A third-party Modbus server (libmodbus) as the drive: register r holds r x 3, 253 holds 88.
    void libmodbusServer()
    {
        // The macro is an empty string when the build had no server to offer. The test is then
        // skipped, with the reason, and not failed.
        if (QString::fromLatin1(MODBUS_SERVER).isEmpty())
            QSKIP("libmodbus is not installed (libmodbus-dev): no RTU server to test against");
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            QSKIP("socat is not installed: no pty pair for the libmodbus server");
        QTemporaryDir dir;
        // Declared before the server, so it is destroyed after it: the server's end of the line
        // stays open for as long as the server runs.
        PtyPair pair(socat, dir.path());
        QVERIFY(pair.ready());
        const QString &serverEnd = pair.serverEnd;
        const QString &hostEnd = pair.hostEnd;
        SimProcess server(QStringLiteral(MODBUS_SERVER), {serverEnd});
        // SimProcess takes the first line printed as the device path. This server prints "ready"
        // there, so the check also waits until its port is open.
        QCOMPARE(server.device(), QStringLiteral("ready"));
        // The User password is read from register 192, and this server fills register r with r x
        // 3, so the password is 576.
        const QString password = QString::number(192 * 3);

        CliRun r = cli({"identify", "--port", hostEnd});
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        // The firmware word follows the same rule: 252 x 3 is 756, shown in tenths as V75.6. The
        // 88 that the server puts in register 253 is the model code of the VX140.
        QCOMPARE(r.out, QStringLiteral("Driver: VX140\nFirmware: V75.6\n"));

        r = cli({"read", "--json", "--port", hostEnd}, password);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QList<int> expected;
        // Every word read has to be three times its register number, for instance 243 for register
        // 81, so an answer assigned to the wrong register would show.
        for (int reg : kOrder)
            expected << reg * 3;
        QCOMPARE(wordsOf(QJsonDocument::fromJson(r.out.toUtf8())[QStringLiteral("parameters")]), expected);

        const QString file = writeParameterFile(dir);
        r = cli({"write", file, "--store", "--port", hostEnd}, password);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(r.out, QStringLiteral("Wrote 16 parameters to %1.\nRead back: all 16 as written.\nStored in EEPROM.\n")
                            .arg(hostEnd));
        // The same server process still runs and keeps what was written. Register 192 is not among
        // the sixteen, so the password computed above is still valid.
        r = cli({"read", "--json", "--port", hostEnd}, password);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(wordsOf(QJsonDocument::fromJson(r.out.toUtf8())[QStringLiteral("parameters")]), kWords);

        // The fast profile against the same peer: a request in one write.
        r = cli({"read", "--json", "--fast-link", "--port", hostEnd}, password);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        QCOMPARE(wordsOf(QJsonDocument::fromJson(r.out.toUtf8())[QStringLiteral("parameters")]), kWords);

        // Stopped while the pty pair is still up; the destructor then finds the process ended and
        // has nothing left to do.
        server.process().terminate();
        server.process().waitForFinished(3000);
    }

    // A file the window's write preview would hold back is refused before a
    // frame goes out (exit 1), naming each line or value; the two options let
    // their part through and say what they let through.
    void fileChecks_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err"); // a part of standard error

        QList<QByteArray> lines = fileLines();
        lines[2] = "PeakCurrent= 60 \r\n";
        const QByteArray peak60 = lines.join();
        QTest::newRow("peak current 60 A")
            << peak60 << QStringList{} << 1
            << "line3.kvd: PeakCurrent = 60 A is outside its setting range, above 0 to 8.3 A; nothing was sent "
               "(--allow-outside-range writes them all the same)";
        // The value is let through but not silently: the same finding is repeated as a note on
        // standard error, while the exit code becomes 0.
        QTest::newRow("60 A allowed") << peak60 << QStringList{"--allow-outside-range"} << 0
                                      << "calibrix-cli: --allow-outside-range: PeakCurrent = 60 A is outside its "
                                         "setting range, above 0 to 8.3 A; written all the same";

        // The values alone would read as a full set of sixteen. The missing names are what stops
        // the file, and the expected text covers the first two lines to show that each is listed.
        QByteArray unnamed;
        for (int i = 0; i < 16; ++i)
            unnamed += "= 1\r\n";
        QTest::newRow("sixteen lines without names")
            << unnamed << QStringList{} << 1
            << "line3.kvd: line 1 is \"\" where the parameter set has \"Current Loop Proportional Gain\" (register "
               "0); line 2 is \"\" where";

        lines = fileLines();
        // The values 64 and 1500 trade places together with their names, so each line is valid in
        // itself and only its position is wrong.
        std::swap(lines[3], lines[13]); // MircoStep would become 1500
        const QByteArray swapped = lines.join();
        QTest::newRow("two lines swapped")
            << swapped << QStringList{} << 1
            << "line3.kvd: line 4 is \"Electronic Damp\" where the parameter set has \"MircoStep\" (register 32); "
               "line 14 is \"MircoStep\" where the parameter set has \"Electronic Damp\" (register 153); nothing "
               "was sent (--by-position takes the lines by their place all the same)";
        // Each option lifts only its own check. Taken by position, 1500 lands on a setting that
        // ends at 512, and the range check still refuses the file.
        QTest::newRow("swapped, by position: 1500 microsteps are outside")
            << swapped << QStringList{"--by-position"} << 1
            << "line3.kvd: MircoStep = 1500 is outside its setting range, 1 to 512; nothing was sent";

        lines = fileLines();
        // Here both values remain plausible after the swap, so only the names tell that something
        // is wrong, and --by-position alone is enough to write the file.
        std::swap(lines[6], lines[7]); // Amplitude 2 = 400, Phase 2 = 300: both inside their ranges
        QTest::newRow("by position") << lines.join() << QStringList{"--by-position"} << 0
                                     << "calibrix-cli: --by-position: line 7 is \"Phase 2\" where the parameter set "
                                        "has \"Amplitude 2\" (register 68); taken by its place";

        const auto withValue = [](int row, const QByteArray &text) {
            QList<QByteArray> l = fileLines();
            l[row] = l[row].left(l[row].indexOf('=') + 1) + text + "\r\n";
            return l.join();
        };
        // --allow-outside-range is given here to show that it does not excuse a number the file
        // format refuses.
        QTest::newRow("exponent") << withValue(4, " 1e-50 ") << QStringList{"--allow-outside-range"} << 1
                                  << "line3.kvd: Line 5: \"1e-50\" has an exponent; write the number out in digits.";
        // -0.4 x 1024 is about -410, which an unsigned register cannot hold. Being allowed outside
        // the setting range does not help, because there is no word to send.
        QTest::newRow("negative") << withValue(2, "-0.4 ") << QStringList{"--allow-outside-range"} << 1
                                  << "line3.kvd: PeakCurrent = -0.4 does not fit register 31; nothing was sent";
        // A lone "0." may be the beginning of a longer number, so it is refused and not read as
        // zero.
        QTest::newRow("cut short") << withValue(2, " 0. ") << QStringList{} << 1
                                   << "line3.kvd: Line 3: \"0.\" is cut short: a decimal point needs digits on both "
                                      "sides.";
    }
    void fileChecks()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const QString file = writeRaw(dir, content);
        const CliRun r =
            cli(QStringList{"write", file, "--simulated-drive", "--trace"} + args, QStringLiteral("1234"), true);
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        // Checked in both directions: no frame may go out when the file is refused, and frames
        // must appear when it is accepted. The second half proves that the trace would have shown
        // them in the first.
        QCOMPARE(r.err.contains(QLatin1String("TX ")), exitCode == 0);
        if (exitCode == 0)
            QCOMPARE(r.out, QStringLiteral("Wrote 16 parameters to COM1.\nRead back: all 16 as written.\n"));
    }

    // Where the report or the saved file cannot go is found out before any
    // drive is touched; devices and pipes are never replaced.
    void outputsCheckedFirst_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("target"); // in the test's folder; "fifo:NAME" makes a pipe there
        QTest::addColumn<QString>("err");
        QTest::newRow("report in a missing folder") << "provision"
                                                    << "no/such/run.csv"
                                                    << "The folder ";
        QTest::newRow("report onto a pipe") << "provision"
                                            << "fifo:run.json"
                                            << "It is a device, a pipe or a socket, not a file. Nothing was sent.";
        QTest::newRow("tune report onto a pipe") << "tune"
                                                 << "fifo:tuned.csv"
                                                 << "It is a device, a pipe or a socket, not a file. Nothing was sent.";
        QTest::newRow("tune report in a missing folder") << "tune"
                                                         << "no/such/tuned.json"
                                                         << "The folder ";
        // For read, the expected text ends before "Nothing was sent", which the provision and tune
        // rows do include.
        QTest::newRow("-o onto a pipe") << "read"
                                        << "fifo:out.kvd"
                                        << "It is a device, a pipe or a socket, not a file.";
        QTest::newRow("-o in a missing folder") << "read"
                                                << "no/such/out.kvd"
                                                << "The folder ";
    }
    void outputsCheckedFirst()
    {
        QFETCH(QString, command);
        QFETCH(QString, target);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const bool fifo = target.startsWith(QLatin1String("fifo:"));
        // mid(5) drops the "fifo:" marker, leaving the name inside the temporary folder.
        const QString path = dir.filePath(fifo ? target.mid(5) : target);
        // Nothing reads from this pipe. Opening it for writing would block until a reader came, so
        // a program that tried would run into the time limit of cli() and fail the exit code
        // check.
        if (fifo)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Must not exist when the run is over: together with the trace it shows that the simulated
        // drive was not told to store.
        const QString state = dir.filePath(QStringLiteral("eeprom.txt"));
        QStringList args{command, "--simulated-drive", "--state", state, "--trace"};
        if (command == QLatin1String("provision"))
            args << writeParameterFile(dir) << "--store"
                 << "--report" << path;
        else if (command == QLatin1String("tune"))
            args << "--test-current"
                 << "1"
                 << "--report" << path;
        else
            args << "-o" << path;
        // The password is a good one and the drive would answer, so the output path is the only
        // reason left for the run to stop.
        const CliRun r = cli(args, QStringLiteral("1234"), true);
        QVERIFY2(r.exitCode == 1, qPrintable(describe(r)));
        QVERIFY2(r.err.contains(err), qPrintable(r.err));
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
        QVERIFY(!r.err.contains(QLatin1String("TX ")));
        QVERIFY(!QFileInfo::exists(state));
        if (fifo) {
            struct stat st = {};
            // The path must still be a pipe. A program that saves by writing a temporary file and
            // renaming it over the target would have left a regular file here.
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        }
    }

    // SIGINT while the first of two drives is being written: that drive
    // finishes the write in flight and gets nothing more, the second is never
    // started, nothing is stored, and the report says exactly what each one
    // holds. A second signal ends the program at once.
    void interrupted_data()
    {
        QTest::addColumn<int>("signalCount");
        QTest::newRow("one signal") << 1;
        QTest::newRow("two signals") << 2;
    }
    void interrupted()
    {
        QFETCH(int, signalCount);
        QTemporaryDir dir;
        const QString file = writeParameterFile(dir);
        const QString reportPath = dir.filePath(QStringLiteral("run.json"));
        std::vector<std::unique_ptr<SimProcess>> sims;
        // With a single job the drives are handled one after the other, so the second has not been
        // started when the first reports that it is writing.
        QStringList args{"provision", file, "--store", "--jobs", "1", "--report", reportPath};
        for (int i = 0; i < 2; ++i) {
            sims.push_back(std::make_unique<SimProcess>(
                QStringLiteral(VX_DRIVE_SIM),
                QStringList{"--state", dir.filePath(QStringLiteral("eeprom%1.txt").arg(i))}));
            QVERIFY(!sims.back()->device().isEmpty());
            args << QStringLiteral("--port") << sims.back()->device();
        }
        // cli() returns only after the program has ended, so this test starts its own process to
        // be able to signal it midway.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALIBRIX_PASSWORD"), QStringLiteral("1234"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CALIBRIX_CLI), args);
        QVERIFY(p.waitForStarted(5000));
        p.closeWriteChannel();
        // waitForReadyRead() watches the current read channel, which is standard output by
        // default. Without this switch the loop below would wait for the wrong stream.
        p.setReadChannel(QProcess::StandardError); // the progress lines
        QByteArray err;
        // The device path ties the line to drive 1, and the step name shows that the connection
        // and the first read are behind it.
        const QByteArray writing = sims[0]->device().toLocal8Bit() + ": writing";
        // The text is gathered in pieces, since a line may arrive split. The loop also ends when
        // the program exits or is silent for 60 s; the check after it then fails with what was
        // collected.
        while (!err.contains(writing) && p.waitForReadyRead(60000))
            err += p.readAllStandardError();
        QVERIFY2(err.contains(writing), err.constData());
        // Two of the same signal sent at once may reach the program as one: the second is SIGTERM.
        for (int k = 0; k < signalCount; ++k)
            QCOMPARE(::kill(pid_t(p.processId()), k == 0 ? SIGINT : SIGTERM), 0);
        QVERIFY(p.waitForFinished(60000));
        // A normal exit with 130, which is 128 plus the number of SIGINT, means that the program
        // handled the signal and ended by itself. A process killed by the signal would count as
        // crashed.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 130);
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // Added to what the loop took out before, so that the checks below see all of standard
        // error.
        err += p.readAllStandardError();
        for (int i = 0; i < 2; ++i) // never stored
            QVERIFY2(eepromImage(dir.filePath(QStringLiteral("eeprom%1.txt").arg(i))).isEmpty(),
                     qPrintable(out + QString::fromUtf8(err)));

        // What drive 1 holds now, row by row.
        const CliRun again = cli({"read", "--json", "--port", sims[0]->device()}, QStringLiteral("1234"));
        // Possible because the simulators are separate processes: the interrupted program is gone,
        // but the drives still hold their RAM.
        QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
        const QList<int> held = wordsOf(QJsonDocument::fromJson(again.out.toUtf8())[QStringLiteral("parameters")]);
        // After the second signal neither the point of the stop nor a report is promised, so this
        // branch checks only what must hold at any moment and leaves the exact accounting to the
        // other row.
        if (signalCount == 2) {
            QVERIFY2(err.contains("calibrix-cli: stopped at once"), err.constData());
            QCOMPARE(out, QString()); // no summary
            QVERIFY(!QFileInfo::exists(reportPath));
            // However it was cut off, a drive holds whole values: each row is the old one or the new one.
            for (int i = 0; i < 16; ++i)
                QVERIFY(held[i] == kWords[i] || held[i] == kFactoryWords[i]);
            return;
        }
        QVERIFY2(out.contains(QLatin1String("0 of 2 drives provisioned.")), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("Interrupted: after the exchanges in flight the drives were sent nothing "
                                            "more.")),
                 qPrintable(out));
        const QJsonObject report = QJsonDocument::fromJson(readFile(reportPath)).object();
        QCOMPARE(report[QStringLiteral("exitCode")].toInt(), 130);
        const QJsonArray drives = report[QStringLiteral("drives")].toArray();
        QCOMPARE(drives.size(), 2);
        const QJsonObject second = drives[1].toObject();
        // The second drive is in the report although it was never opened, so the list still
        // accounts for every port on the command line.
        QCOMPARE(second[QStringLiteral("result")].toString(), QStringLiteral("interrupted"));
        QCOMPARE(second[QStringLiteral("error")].toString(),
                 QStringLiteral("interrupted before it started; nothing was sent"));
        const QJsonObject first = drives[0].toObject();
        QCOMPARE(first[QStringLiteral("result")].toString(), QStringLiteral("interrupted"));
        QCOMPARE(first[QStringLiteral("store")].toString(), QStringLiteral("not run"));
        const QString error = first[QStringLiteral("error")].toString();
        // Anchored at both ends, so the message has to be exactly this. The groups are the last
        // register written and the number of writes done.
        static const QRegularExpression written(
            QStringLiteral("^interrupted after register (\\d+) \\(writing: (\\d+) of 16 written\\); not stored$"));
        const QRegularExpressionMatch m = written.match(error);
        QVERIFY2(m.hasMatch(), qPrintable(error));
        const int count = m.captured(2).toInt();
        // The signal arrives at a moment that varies from run to run, so the count is not fixed.
        // It cannot be 0, as a write was already in flight, and 16 would mean that nothing was
        // interrupted.
        QVERIFY(count >= 1 && count < 16);
        // The two numbers have to agree: after 3 writes the last register is kOrder[2], which is
        // 31.
        QCOMPARE(m.captured(1).toInt(), kOrder[count - 1]);
        for (int i = 0; i < 16; ++i)
            QCOMPARE(held[i], i < count ? kWords[i] : kFactoryWords[i]);
    }

    // A device this user may not open is explained as Com Config explains
    // it: the group that may use it, and how to join it. Needs root, to run
    // the program as another user on a device file of the group dialout.
    void permissionDeniedNamesTheGroup()
    {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        const group *dialout = ::getgrnam("dialout");
        // Only root can give the file to another group and start the program as another user; on
        // other machines the test is skipped with this reason.
        if (::getuid() != 0 || setpriv.isEmpty() || !dialout)
            QSKIP("needs root, setpriv and the group dialout");
        QTemporaryDir dir;
        // A temporary folder is open to its owner alone. Without these rights the other user could
        // not even reach the file, and the refusal would come from the folder.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                      QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                      QFileDevice::ExeGroup));
        // A plain file is enough, since opening it already fails on its rights, before anything
        // specific to a serial port is tried.
        const QString device = dir.filePath(QStringLiteral("ttyUSB7"));
        QFile f(device);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(::chown(QFile::encodeName(device).constData(), 0, dialout->gr_gid), 0);
        // The owner and the group may read and write, others nothing, which is how serial devices
        // are commonly set up. The group named in the message has to come from this file.
        QCOMPARE(::chmod(QFile::encodeName(device).constData(), 0660), 0);

        QProcess p;
        // --clear-groups drops root's additional groups. If dialout were among them and were kept,
        // the open would succeed and there would be no message to check.
        p.start(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(CALIBRIX_CLI), "identify",
                          "--port", device});
        QVERIFY(p.waitForStarted(5000));
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // The same code as for a drive that does not answer: for a script, both mean that no
        // connection was made.
        QCOMPARE(p.exitCode(), 3);
        // The whole text is compared, including the command to run, because the user is meant to
        // copy it.
        QCOMPARE(err, QStringLiteral("calibrix-cli: cannot open %1: Permission denied for %1: your user is not in the "
                                     "group \"dialout\" that may use it. Run \"sudo usermod -aG dialout $USER\", then "
                                     "log out and in again.\n")
                          .arg(device));
    }

    // write, stopped by SIGINT once its first write frame is out: the write
    // in flight is finished, no other is sent, nothing is stored, and the
    // register it stopped after is the last one whose frame went out.
    void writeInterrupted()
    {
        QTemporaryDir dir;
        const QString file = writeParameterFile(dir);
        const QString state = dir.filePath(QStringLiteral("eeprom.txt"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALIBRIX_PASSWORD"), QStringLiteral("1234"));
        // As in cli(): inherited logging rules could hide the frames on which both the timing of
        // the signal and the final count depend.
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(CALIBRIX_CLI),
                {"write", file, "--store", "--simulated-drive", "--state", state, "--trace"});
        QVERIFY(p.waitForStarted(5000));
        p.closeWriteChannel();
        p.setReadChannel(QProcess::StandardError);
        QByteArray err;
        // Function code 06 is the Modbus write of a single register and 01 the drive's address, so
        // this is the first write and not one of the reads that come before it.
        while (!err.contains("TX 01 06") && p.waitForReadyRead(60000))
            err += p.readAllStandardError();
        QVERIFY2(err.contains("TX 01 06"), err.constData());
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(60000));
        err += p.readAllStandardError();
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == 130, err.constData());
        // The line "Wrote 16 parameters" belongs to a finished write. After an interruption there
        // is only the message on standard error.
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QVERIFY(!QFileInfo::exists(state));

        static const QRegularExpression stopped(
            QStringLiteral("calibrix-cli: COM1: interrupted after register (\\d+) \\((\\d+) of 16 written\\); not "
                           "stored\n"));
        const QRegularExpressionMatch m = stopped.match(QString::fromUtf8(err));
        QVERIFY2(m.hasMatch(), err.constData());
        const int count = m.captured(2).toInt();
        // More writes may go out before the signal takes effect, so any count from 1 to 15 is
        // accepted and the checks below only ask that it be consistent.
        QVERIFY(count >= 1 && count < 16);
        QCOMPARE(m.captured(1).toInt(), kOrder[count - 1]);
        // The write in flight at the signal is counted as done, so the frames sent and the
        // registers reported are the same number.
        QCOMPARE(int(err.count("TX 01 06")), count); // one frame per write: the simulated drive answered each
        // 8 is the length of "TX 01 06": the search starts behind the last write's own mark, so
        // any "TX " found after it would be a further request.
        const QByteArray afterLastWrite = err.mid(err.lastIndexOf("TX 01 06") + 8);
        QVERIFY2(!afterLastWrite.contains("TX "), afterLastWrite.constData()); // nothing read back, nothing stored
    }

    // What --by-position and --allow-outside-range let through stays in the report.
    void reportKeepsWhatWasLetThrough()
    {
        QTemporaryDir dir;
        QList<QByteArray> lines = fileLines();
        lines[2] = "PeakCurrent= 60 \r\n";
        std::swap(lines[6], lines[7]);
        const QString file = writeRaw(dir, lines.join());
        const QString report = dir.filePath(QStringLiteral("run.json"));
        const CliRun r =
            cli({"provision", file, "--simulated-drive", "--by-position", "--allow-outside-range", "--report", report},
                QStringLiteral("1234"));
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
        const QJsonObject doc = QJsonDocument::fromJson(readFile(report)).object();
        // The list is compared whole, so the order counts too: first the notes on position, line
        // by line, then the one on the range.
        QCOMPARE(doc[QStringLiteral("notes")].toArray(),
                 (QJsonArray{"--by-position: line 7 is \"Phase 2\" where the parameter set has \"Amplitude 2\" "
                             "(register 68); taken by its place",
                             "--by-position: line 8 is \"Amplitude 2\" where the parameter set has \"Phase 2\" "
                             "(register 69); taken by its place",
                             "--allow-outside-range: PeakCurrent = 60 A is outside its setting range, above 0 to 8.3 "
                             "A; written all the same"}));
        const QJsonArray after = doc[QStringLiteral("drives")][0][QStringLiteral("after")].toArray();
        // 60 x 1024 is 61440, so the value outside its range was really written and not cut down
        // to the limit of 8.3 A.
        QCOMPARE(after[2].toObject()[QStringLiteral("word")].toInt(), 61440);
        // Row 6 now has the 400 that stood in the "Phase 2" line and row 7 the 300 of "Amplitude
        // 2": the place in the file decides, not the name.
        QCOMPARE(after[6].toObject()[QStringLiteral("word")].toInt(), 400);
        QCOMPARE(after[7].toObject()[QStringLiteral("word")].toInt(), 300);
    }

    void connectionFailures()
    {
        CliRun r = cli({"identify", "--port", "/nonexistent/ttyNONE"});
        QCOMPARE(r.exitCode, 3);
        // Only the beginning is compared, since the rest of the line is the reason given by the
        // system.
        QVERIFY2(r.err.startsWith(QLatin1String("calibrix-cli: cannot open /nonexistent/ttyNONE: ")),
                 qPrintable(r.err));
        // The port opens but nothing answers. This has the same exit code as a port that cannot be
        // opened, and only the text tells the two apart.
        r = cli({"identify", "--simulated-drive", "--fault", "no-reply"});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.err, QStringLiteral("calibrix-cli: no drive answers on sim:vx140\n"));
        // In the fast profile the message adds a hint, because a drive that is silent there may
        // still answer in the normal one.
        r = cli({"identify", "--simulated-drive", "--fault", "no-reply", "--fast-link"});
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.err, QStringLiteral("calibrix-cli: no drive answers on sim:vx140 in the fast link profile; try "
                                       "again without --fast-link\n"));
        // Damaged replies are repeated until a good one arrives, so the command succeeds with exit
        // 0. The link's complaint must reach standard error all the same, or a poor cable would go
        // unnoticed.
        r = cli({"read", "--simulated-drive", "--fault", "bad-crc:2"}, QStringLiteral("1234"));
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r))); // the repeats made up for it, and it is told
        QVERIFY2(r.err.contains(QStringLiteral("calibrix-cli: COM1: the link reported 通讯故障！ 接收CRC失败！")),
                 qPrintable(r.err));
        // No drive is named at all, which is a usage error with exit 2 and a pointer to the help,
        // and not a failed connection.
        r = cli({"identify"});
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, QStringLiteral("calibrix-cli: identify needs a drive: --port DEVICE (or --simulated-drive)\n"
                                       "See calibrix-cli --help.\n"));
    }
};

// A main function without a GUI application, so the tests also run where there is no display. The
// include below it is needed because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_GUILESS_MAIN(TstE2eCli)
#include "tst_e2e_cli.moc"
