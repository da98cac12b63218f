/*
 * Checks how a batch of per-drive results becomes a report: the CSV text, the JSON document, the
 * file written to disk and the one exit code for the whole run. The CSV, JSON and save tests build
 * their input afresh from the same three fixture drives, so the expected strings below depend on
 * those fixtures field by field. The save tests write into temporary folders, and one of them
 * lowers a limit of the whole process for a moment, which has to be put back before anything else
 * writes a file. The exit code test builds its own reports, with nothing but their codes set.
 */
#include "cli/ExitCode.h"
#include "cli/Report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace
{
// The result starts zeroed, so a shorter list leaves zeros at the end. The copy does not check
// bounds: the list must not be longer than the array.
ParameterTransfer::Words words(std::initializer_list<quint16> w)
{
    ParameterTransfer::Words out{};
    std::copy(w.begin(), w.end(), out.begin());
    return out;
}

// The words are raw register contents in the order of the report's columns, not by register
// number: index 2 is register 31, index 13 register 153, index 14 register 255 and index 15
// register 81.
const ParameterTransfer::Words kFactory = words({1000, 200, 3072, 16, 0, 0, 0, 0, 128, 128, 50, 2000, 0, 1000, 0, 0});
const ParameterTransfer::Words kWritten =
    words({1200, 150, 2560, 64, 100, 200, 300, 400, 129, 130, 40, 500, 1, 1500, 5, 6400});

// A stored drive, one whose register 31 kept its value, and one that never opened.
QList<DriveReport> threeDrives()
{
    // The exit code keeps its default, which the tests below expect to be reported as 0 and "ok".
    DriveReport ok;
    ok.target = {"COM2", "/dev/ttyUSB0"};
    ok.serialNumber = QStringLiteral("A10K3XQ");
    ok.modelCode = 88;
    ok.firmware = 12;
    ok.before = kFactory;
    ok.after = kWritten;
    ok.verify = DriveReport::Verify::Ok;
    ok.store = DriveReport::Store::Stored;
    ok.durationMs = 4012;

    // No serial number is set, and model code 90 comes out without a model name, so this drive
    // shows how gaps in an otherwise readable drive are reported. Firmware 105 is to read V10.5:
    // the last digit goes behind the point.
    DriveReport kept;
    kept.target = {"/dev/pts/9", "/dev/pts/9"};
    kept.modelCode = 90;
    kept.firmware = 105;
    kept.before = kFactory;
    // The read-back equals what was written but for index 2, which still holds the factory word
    // 3072. The mismatch entry and the error text repeat the same numbers and must be changed
    // together with it.
    ParameterTransfer::Words readBack = kWritten;
    readBack[2] = 3072;
    kept.after = readBack;
    kept.verify = DriveReport::Verify::Mismatch;
    kept.mismatches = {{2, 31, QStringLiteral("PeakCurrent"), 2560, 3072}};
    kept.store = DriveReport::Store::NotRun;
    kept.exitCode = ExitCode::Verification;
    kept.error = QStringLiteral("verify: register 31 (PeakCurrent) sent 2560, read 3072");
    kept.durationMs = 2250;
    // Only the JSON form is expected to carry these messages; the CSV row of this drive has no
    // trace of them.
    kept.messages = {QStringLiteral("通讯故障！ 接收CRC失败！")};

    // Neither word set is given, nor model or firmware. The comma and the quotes in the device
    // name force the CSV writer to quote the field and double the inner quotes.
    DriveReport gone;
    gone.target = {"B", "/dev/odd,\"name\""};
    gone.exitCode = ExitCode::Connection;
    gone.error = QStringLiteral("cannot open /dev/odd,\"name\": No such file or directory");
    gone.durationMs = 3;
    return {ok, kept, gone};
}
} // namespace

// The record of a provisioning run, as comma-separated text and as JSON.
class TstCliReport : public QObject
{
    Q_OBJECT
private slots:
    void csv()
    {
        // Splitting at bare line feeds works because no field holds one. A carriage return before
        // the line feed would stay on the row and fail the comparisons.
        const QStringList lines =
            QString::fromUtf8(ProvisionReport::csv(threeDrives(), ParamTable())).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5); // header, three rows, and the empty text after the last line end
        QCOMPARE(lines[0],
                 QStringLiteral("port,device,serial_number,model,firmware,result,error,verify,mismatches,store,"
                                "duration_ms,"
                                "before_0,before_1,before_31,before_32,before_64,before_65,before_68,before_69,"
                                "before_72,before_73,before_78,before_79,before_80,before_153,before_255,before_81,"
                                "after_0,after_1,after_31,after_32,after_64,after_65,after_68,after_69,"
                                "after_72,after_73,after_78,after_79,after_80,after_153,after_255,after_81,notes"));
        // Some words are scaled for the reader and the rest printed as they are: 2560 in register
        // 31 becomes 2.5 (divided by 1024), and 6400 in register 81 becomes 6.4 (divided by 1000).
        QCOMPARE(lines[1], QStringLiteral("COM2,/dev/ttyUSB0,A10K3XQ,VX140,V1.2,ok,,ok,,stored,4012,"
                                          "1000,200,3,16,0,0,0,0,128,128,50,2000,0,1000,0,0,"
                                          "1200,150,2.5,64,100,200,300,400,129,130,40,500,1,1500,5,6.4,"));
        QCOMPARE(lines[2], QStringLiteral("/dev/pts/9,/dev/pts/9,,,V10.5,verification,"
                                          "\"verify: register 31 (PeakCurrent) sent 2560, read 3072\",mismatch,"
                                          "\"31: sent 2560, read 3072\",not run,2250,"
                                          "1000,200,3,16,0,0,0,0,128,128,50,2000,0,1000,0,0,"
                                          "1200,150,3,64,100,200,300,400,129,130,40,500,1,1500,5,6.4,"));
        // The row keeps its full width without any readings: after the duration come 32 empty
        // values, 16 before and 16 after, and then the empty notes field.
        QCOMPARE(lines[3], QStringLiteral("B,\"/dev/odd,\"\"name\"\"\",,,,connection,"
                                          "\"cannot open /dev/odd,\"\"name\"\": No such file or directory\","
                                          "not run,,not run,3,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,"));
        QCOMPARE(lines[4], QString());

        // What the run let through on request is on every row.
        const QStringList noted =
            QString::fromUtf8(ProvisionReport::csv(threeDrives(), ParamTable(),
                                                   {QStringLiteral("--allow-outside-range: PeakCurrent = 9 A is "
                                                                   "outside its setting range, above 0 to 8.3 A"),
                                                    QStringLiteral("second")}))
                .split(QLatin1Char('\n'));
        // Row 0 is the header and row 4 the empty end. The notes are joined with "; " into one
        // last field, quoted here because the first note contains a comma.
        for (int row = 1; row <= 3; ++row)
            QVERIFY2(noted[row].endsWith(QLatin1String(",\"--allow-outside-range: PeakCurrent = 9 A is outside "
                                                       "its setting range, above 0 to 8.3 A; second\"")),
                     qPrintable(noted[row]));
    }

    void json()
    {
        const QJsonDocument doc =
            QJsonDocument::fromJson(ProvisionReport::json(threeDrives(), ParamTable(), ExitCode::Partial));
        QVERIFY(doc.isObject());
        // The number is spelled out rather than taken from ExitCode, so that renumbering Partial
        // fails here.
        QCOMPARE(doc[QStringLiteral("exitCode")].toInt(), 5);
        QCOMPARE(doc[QStringLiteral("notes")].toArray(), QJsonArray());
        QCOMPARE(QJsonDocument::fromJson(ProvisionReport::json(threeDrives(), ParamTable(), 0, {"by position"}))
                     .object()[QStringLiteral("notes")]
                     .toArray(),
                 QJsonArray{QStringLiteral("by position")});
        const QJsonArray drives = doc[QStringLiteral("drives")].toArray();
        QCOMPARE(drives.size(), 3);

        const QJsonObject ok = drives[0].toObject();
        QCOMPARE(ok[QStringLiteral("port")].toString(), QStringLiteral("COM2"));
        QCOMPARE(ok[QStringLiteral("serialNumber")].toString(), QStringLiteral("A10K3XQ"));
        QCOMPARE(ok[QStringLiteral("model")].toString(), QStringLiteral("VX140"));
        QCOMPARE(ok[QStringLiteral("modelCode")].toInt(), 88);
        QCOMPARE(ok[QStringLiteral("firmware")].toString(), QStringLiteral("V1.2"));
        QCOMPARE(ok[QStringLiteral("result")].toString(), QStringLiteral("ok"));
        QCOMPARE(ok[QStringLiteral("exitCode")].toInt(), 0);
        QCOMPARE(ok[QStringLiteral("store")].toString(), QStringLiteral("stored"));
        QCOMPARE(ok[QStringLiteral("durationMs")].toInt(), 4012);
        const QJsonArray after = ok[QStringLiteral("after")].toArray();
        QCOMPARE(after.size(), 16);
        // The whole object is compared, so an extra or missing key fails too. The scaled value and
        // the raw word stand side by side. The outer parentheses keep the commas inside the braces
        // from splitting the macro's arguments.
        QCOMPARE(after[2].toObject(),
                 (QJsonObject{{"register", 31}, {"name", "PeakCurrent"}, {"value", 2.5}, {"word", 2560}}));
        QCOMPARE(after[15].toObject()[QStringLiteral("value")].toDouble(), 6.4);
        QCOMPARE(after[15].toObject()[QStringLiteral("register")].toInt(), 81);

        const QJsonObject kept = drives[1].toObject();
        QCOMPARE(kept[QStringLiteral("model")].toString(), QString());
        QCOMPARE(kept[QStringLiteral("modelCode")].toInt(), 90);
        QCOMPARE(kept[QStringLiteral("verify")].toString(), QStringLiteral("mismatch"));
        QCOMPARE(kept[QStringLiteral("mismatches")].toArray(),
                 (QJsonArray{QJsonObject{{"register", 31}, {"name", "PeakCurrent"}, {"sent", 2560}, {"read", 3072}}}));
        QCOMPARE(kept[QStringLiteral("messages")].toArray(), (QJsonArray{QStringLiteral("通讯故障！ 接收CRC失败！")}));

        const QJsonObject gone = drives[2].toObject();
        // A missing key would read as undefined, for which isNull() is false, so the keys must be
        // present and hold null.
        QVERIFY(gone[QStringLiteral("before")].isNull());
        QVERIFY(gone[QStringLiteral("after")].isNull());
        QVERIFY(gone[QStringLiteral("modelCode")].isNull());
        QCOMPARE(gone[QStringLiteral("device")].toString(), QStringLiteral("/dev/odd,\"name\""));
        QCOMPARE(gone[QStringLiteral("result")].toString(), QStringLiteral("connection"));
    }

    // The form follows the name; a report that cannot be written leaves no part of itself.
    void save()
    {
        QTemporaryDir dir;
        QString error;
        // The upper-case ending checks that the form is chosen without regard to case.
        const QString csvPath = dir.filePath(QStringLiteral("run.CSV"));
        QVERIFY(ProvisionReport::save(csvPath, threeDrives(), ParamTable(), 5, &error));
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QVERIFY(csv.readLine().startsWith("port,device,"));
        const QString jsonPath = dir.filePath(QStringLiteral("run.json"));
        QVERIFY(ProvisionReport::save(jsonPath, threeDrives(), ParamTable(), 5, &error));
        QFile json(jsonPath);
        QVERIFY(json.open(QIODevice::ReadOnly));
        QVERIFY(QJsonDocument::fromJson(json.readAll()).isObject());
        QVERIFY(!ProvisionReport::save(dir.filePath(QStringLiteral("no/such/folder/run.csv")), threeDrives(),
                                       ParamTable(), 5, &error));
        QVERIFY(!error.isEmpty());
    }

    // On a full disk the old report stays whole and the save says it failed
    // (the process may write only the first bytes of any file, as on a disk
    // that is full: SIGXFSZ ignored, the write past the limit fails).
    void fullDiskKeepsTheOldReport_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("csv") << "run.csv";
        QTest::newRow("json") << "run.json";
    }
    void fullDiskKeepsTheOldReport()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QString error;
        QVERIFY(ProvisionReport::save(path, threeDrives(), ParamTable(), 5, &error));
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray old = before.readAll();
        before.close();
        // The report must be longer than the 256 bytes allowed below, or the second save would not
        // meet the limit.
        QVERIFY(old.size() > 256);

        QList<DriveReport> changed = threeDrives();
        // 9999 has as many digits as 4012, so the new report differs from the old one in content
        // but not in length.
        changed[0].durationMs = 9999;
        rlimit normal{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &normal), 0);
        rlimit small = normal;
        // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
        // without privileges.
        small.rlim_cur = 256;
        // By default this signal ends the process, so it has to be ignored before the limit takes
        // effect; the write then returns an error instead.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool saved = ProvisionReport::save(path, changed, ParamTable(), 5, &error);
        // Limit and handler are restored before the checks, because a failing check returns from
        // the function at once and would leave later writes of the process limited.
        setrlimit(RLIMIT_FSIZE, &normal);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved);
        QVERIFY(!error.isEmpty());
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), old);
        // Hidden files are listed as well, so a temporary file left beside the report would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // The rows fix the order of the rules: one interrupted drive (130) decides the run whatever
    // the others say, a code shared by all the drives is passed on, and any other mixture gives 5.
    // So {0, 130, 3} gives 130, while {3, 4} gives 5 although no drive succeeded.
    void overallExitCode_data()
    {
        QTest::addColumn<QList<int>>("drives");
        QTest::addColumn<int>("expected");
        QTest::newRow("all good") << QList<int>{0, 0, 0} << 0;
        QTest::newRow("one drive, verification") << QList<int>{4} << 4;
        QTest::newRow("one of three failed") << QList<int>{0, 3, 0} << 5;
        QTest::newRow("all failed alike") << QList<int>{3, 3} << 3;
        QTest::newRow("all failed, differently") << QList<int>{3, 4} << 5;
        QTest::newRow("all refused the password") << QList<int>{6, 6} << 6;
        QTest::newRow("one interrupted") << QList<int>{0, 130, 3} << 130;
        QTest::newRow("all interrupted") << QList<int>{130, 130} << 130;
    }
    void overallExitCode()
    {
        QFETCH(QList<int>, drives);
        QFETCH(int, expected);
        QList<DriveReport> reports;
        for (int code : drives) {
            DriveReport r;
            r.exitCode = code;
            reports << r;
        }
        // The leading :: reaches the free function; without it the name would mean this test slot.
        QCOMPARE(::overallExitCode(reports), expected);
    }
};

// Runs the tests with a core application, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstCliReport)
#include "tst_cli_report.moc"
