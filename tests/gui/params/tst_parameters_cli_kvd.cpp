/*
 * Gives two simulated drives the same register values, one read through the window and one by a
 * child process of the command line tool, then compares the two saved files byte for byte. Each
 * pair in the list feeds both sides, so their inputs cannot drift apart.
 */
#include "ParametersFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

// A parameter file made by calibrix-cli's read is the file the Parameters
// Configuration window's Save To Disk makes of the same drive.
class TstParametersCliKvd : public QObject
{
    Q_OBJECT
private slots:
    void readMatchesSaveToDisk()
    {
        // Values whose shown forms are not the register values.
        const QList<QPair<int, int>> values{{0, 65535}, {31, 1000}, {32, 64}, {81, 1}, {255, 6}, {79, 10}, {72, 0}};
        QTemporaryDir dir;
        const QString fromWindow = dir.filePath(QStringLiteral("window.kvd"));
        const QString fromCli = dir.filePath(QStringLiteral("cli.kvd"));

        ParametersFixture f;
        QStringList sets;
        for (const auto &[reg, value] : values) {
            f.rig.drive.setValue(quint16(reg), quint16(value));
            sets << QStringLiteral("--set") << QStringLiteral("%1=%2").arg(reg).arg(value);
        }
        QVERIFY(f.open());
        f.readRam();
        f.dialogs.saveAnswers << fromWindow;
        f.tool(2);
        QVERIFY(f.rig.prompter.boxes.isEmpty());

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CALIBRIX_PASSWORD"), QStringLiteral("1234"));
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(CALIBRIX_CLI), QStringList{"read", "--simulated-drive", "-o", fromCli} + sets);
        QVERIFY(cli.waitForFinished(60000));
        QCOMPARE(cli.exitCode(), 0);

        // readBytes gives an empty array for a file it cannot open, so the content checks below
        // keep two missing files from comparing equal.
        const QByteArray expected = readBytes(fromWindow);
        QVERIFY(expected.startsWith("Current Loop Proportional Gain= 65535 \r\n"));
        // Register 31 holds 1024 per ampere, so 1000 / 1024 = 0.977 is shown as 0.98.
        QVERIFY(expected.contains("PeakCurrent= 0.98 \r\n"));
        QVERIFY(expected.endsWith("Pulse Filtering Time= 0.001 \r\n"));
        QCOMPARE(readBytes(fromCli), expected);
    }
};

QTEST_MAIN(TstParametersCliKvd)
#include "tst_parameters_cli_kvd.moc"
