/*
 * Turns command-line arguments into the settings of a SimDrive and checks the result in its
 * registers, faults, timing, step model and replies. Most tests go through apply(), which parses
 * first and touches the drive only if that succeeds; either stage can fail, leaving its message in
 * error. Requests built by request() go straight to SimDrive::handle without port, link or clock,
 * so an empty result means that the drive stays silent. simArguments runs the other way, from a
 * parser back to arguments that set up another drive.
 */
#include "link/Registers.h"
#include "sim/SimDrive.h"
#include "sim/SimOptions.h"
#include "sim/StepModel.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QtTest>

// The simulated drive's command-line settings.
class TstSimOptions : public QObject
{
    Q_OBJECT

    static bool apply(const QStringList &args, SimDrive &drive, QString *error)
    {
        // A new parser for each call keeps options of an earlier call from adding up.
        QCommandLineParser parser;
        addSimOptions(parser);
        // The parser takes the first entry for the program name, so without "prog" the first
        // option would be lost. parse() reports a bad option to the caller, where process() would
        // end the test program.
        if (!parser.parse(QStringList{QStringLiteral("prog")} + args)) {
            *error = parser.errorText();
            return false;
        }
        return applySimOptions(parser, drive, error);
    }

    // Builds an eight-byte frame for device 1: function, register and data, each high byte first,
    // then the CRC. request(6, 31, 2560) begins 01 06 00 1F 0A 00. For function 3 the data word is
    // the number of registers, for function 6 the value to write.
    static QByteArray request(quint8 fn, quint16 reg, quint16 data)
    {
        QByteArray f;
        f.append(char(1)).append(char(fn)).append(char(reg >> 8)).append(char(reg & 0xFF));
        f.append(char(data >> 8)).append(char(data & 0xFF));
        return SimDrive::withCrc(f);
    }

private slots:
    void setsValues_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("reg");
        QTest::addColumn<int>("value");
        QTest::newRow("no options: model 88") << QStringList{} << int(Reg::ModelCode) << 88;
        QTest::newRow("no options: firmware 12") << QStringList{} << int(Reg::Firmware) << 12;
        QTest::newRow("user password") << QStringList{"--user-password", "4321"} << int(Reg::UserPassword) << 4321;
        QTest::newRow("admin password") << QStringList{"--admin-password", "7777"} << int(Reg::AdminPassword) << 7777;
        QTest::newRow("model") << QStringList{"--model", "85"} << int(Reg::ModelCode) << 85;
        // Numbers may be given in hex: 0x0F is 15.
        QTest::newRow("firmware") << QStringList{"--firmware", "0x0F"} << int(Reg::Firmware) << 15;
        QTest::newRow("set decimal") << QStringList{"--set", "31=2560"} << int(Reg::PeakCurrent) << 2560;
        // A negative value is kept as its 16-bit two's complement, so -1 reads back as 65535.
        QTest::newRow("set hex, negative") << QStringList{"--set", "0x20=-1"} << int(Reg::Microstep) << 65535;
        // A repeated option adds a setting; reading the second register alone would not show a
        // lost first one, but the last must not be dropped.
        QTest::newRow("set twice, both kept")
            << QStringList{"--set", "78=40", "--set", "79=500"} << int(Reg::IdleTime) << 500;
        // 253 is the model register, so both options aim at the same value and the one from --set
        // has to remain.
        QTest::newRow("set after model wins")
            << QStringList{"--model", "85", "--set", "253=86"} << int(Reg::ModelCode) << 86;
        QTest::newRow("fault record hex") << QStringList{"--fault-record", "0=0x41"} << int(Reg::FaultHistory) << 0x41;
        QTest::newRow("fault record 9") << QStringList{"--fault-record", "9=4", "--fault-record", "1=2"}
                                        << int(Reg::FaultHistory + 9) << 4;
    }
    void setsValues()
    {
        QFETCH(QStringList, args);
        QFETCH(int, reg);
        QFETCH(int, value);
        SimDrive drive;
        QString error;
        // QVERIFY2 prints the drive's own error text when options are refused unexpectedly.
        QVERIFY2(apply(args, drive, &error), qPrintable(error));
        QCOMPARE(drive.readValue(quint16(reg)), quint16(value));
    }

    // The second column is a piece of the error message: the option, the key or the bad value that
    // the user has to find in it.
    void rejectsBadValues_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("mentions");
        // There are ten records, numbered 0 to 9, so 10 is the first index refused.
        QTest::newRow("record 10") << QStringList{"--fault-record", "10=1"} << "--fault-record";
        QTest::newRow("record no bits") << QStringList{"--fault-record", "3"} << "--fault-record";
        QTest::newRow("record bits junk") << QStringList{"--fault-record", "3=zz"} << "--fault-record";
        // 70000 does not fit a 16-bit register and must be refused, not wrapped to 4464.
        QTest::newRow("password too big") << QStringList{"--user-password", "70000"} << "--user-password";
        QTest::newRow("model not a number") << QStringList{"--model", "VX"} << "--model";
        // Nothing after the equals sign is an error, not a 0.
        QTest::newRow("set without value") << QStringList{"--set", "31="} << "--set";
        QTest::newRow("set register too big") << QStringList{"--set", "65536=1"} << "--set";
        QTest::newRow("turnaround negative") << QStringList{"--turnaround-ms", "-1"} << "--turnaround-ms";
        QTest::newRow("unknown fault") << QStringList{"--fault", "sleepy"} << "sleepy";
        // A fault for no requests at all is refused; the smallest count is 1.
        QTest::newRow("fault count zero") << QStringList{"--fault", "bad-crc:0"} << "--fault";
        QTest::newRow("state in missing folder") << QStringList{"--state", "/nonexistent-dir/x.ini"} << "--state";
        QTest::newRow("ignore-writes not a register") << QStringList{"--ignore-writes", "r31"} << "--ignore-writes";
        QTest::newRow("ignore-writes too big") << QStringList{"--ignore-writes", "65536"} << "--ignore-writes";
        QTest::newRow("plant: unknown key") << QStringList{"--plant", "C=3"} << "unknown key \"C\"";
        QTest::newRow("plant: not KEY=VALUE") << QStringList{"--plant", "R"} << "--plant";
        QTest::newRow("plant: resistance 0") << QStringList{"--plant", "R=0"} << "R: \"0\"";
        QTest::newRow("plant: delay not whole") << QStringList{"--plant", "delay=1.5"} << "delay";
        QTest::newRow("plant: negative noise") << QStringList{"--plant", "noise=-1"} << "noise";
    }
    void rejectsBadValues()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, mentions);
        SimDrive drive;
        QString error;
        QVERIFY(!apply(args, drive, &error));
        QVERIFY2(error.contains(mentions), qPrintable(error));
    }

    void faultWithCountThenClears()
    {
        SimDrive drive;
        QString error;
        QVERIFY2(apply({"--fault", "no-reply:2"}, drive, &error), qPrintable(error));
        // A read of one register. Its normal reply has 5 + 2 * 1 = 7 bytes: address, function,
        // length, one data word and the CRC.
        const QByteArray probe = request(3, 0, 1);
        QVERIFY(drive.handle(probe).isEmpty());
        QVERIFY(drive.handle(probe).isEmpty());
        QCOMPARE(drive.handle(probe).size(), 7);
    }

    // late-reply:K:MS: request K is answered MS ms late, request K + 1 not
    // at all, and every other request as usual.
    void lateReplyThenMissedRequest()
    {
        SimDrive drive;
        QString error;
        QVERIFY2(apply({"--fault", "late-reply:2:40"}, drive, &error), qPrintable(error));
        const QByteArray probe = request(3, 0, 1);
        QList<double> delays;
        QList<qsizetype> sizes;
        for (int i = 0; i < 4; ++i) {
            // lastReplyDelayMs() belongs to the request handled last, so it is asked after each
            // handle() and before the next.
            sizes << drive.handle(probe).size();
            delays << drive.lastReplyDelayMs();
        }
        // Request 2 is answered in full but late; request 3 is the one that gets nothing.
        QCOMPARE(sizes, (QList<qsizetype>{7, 7, 0, 7}));
        QCOMPARE(delays, (QList<double>{0, 40, 0, 0}));
        QCOMPARE(int(drive.fault()), int(SimFault::None));
    }

    void rejectsBadLateReply_data()
    {
        QTest::addColumn<QString>("value");
        // Requests are counted from 1, so there is no request 0 to delay.
        QTest::newRow("request 0") << "late-reply:0:40";
        QTest::newRow("no time") << "late-reply:2:";
        QTest::newRow("negative time") << "late-reply:2:-5";
        QTest::newRow("time junk") << "late-reply:2:soon";
        // A time is accepted for late-reply alone; other faults take at most a count.
        QTest::newRow("another fault") << "no-reply:2:40";
        QTest::newRow("four parts") << "late-reply:2:40:1";
    }
    void rejectsBadLateReply()
    {
        QFETCH(QString, value);
        SimDrive drive;
        QString error;
        QVERIFY(!apply({"--fault", value}, drive, &error));
        QVERIFY2(error.startsWith(QStringLiteral("--fault")), qPrintable(error));
    }

    void faultNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fault");
        QTest::newRow("none") << "none" << int(SimFault::None);
        QTest::newRow("no-reply") << "no-reply" << int(SimFault::NoReply);
        QTest::newRow("late-reply") << "late-reply" << int(SimFault::LateReply);
        QTest::newRow("bad-crc") << "bad-crc" << int(SimFault::BadCrc);
        QTest::newRow("wrong-address") << "wrong-address" << int(SimFault::WrongAddress);
        QTest::newRow("wrong-function") << "wrong-function" << int(SimFault::WrongFunction);
        QTest::newRow("extra-bytes") << "extra-bytes" << int(SimFault::ExtraBytes);
        QTest::newRow("altered-echo") << "altered-echo" << int(SimFault::AlteredEcho);
        QTest::newRow("vanish") << "vanish" << int(SimFault::Vanish);
    }
    void faultNames()
    {
        QFETCH(QString, name);
        QFETCH(int, fault);
        SimDrive drive;
        QString error;
        QVERIFY2(apply({"--fault", name}, drive, &error), qPrintable(error));
        // Without a count the named fault is simply armed; no request has been handled yet that
        // could use it up.
        QCOMPARE(int(drive.fault()), fault);
    }

    // A register that ignores writes echoes them exactly (so the write looks
    // good) and keeps its value; other registers still take theirs.
    void ignoredWrites()
    {
        SimDrive drive;
        QString error;
        // The second register is given in hex, 0x50 = 80, to show that both notations work and
        // that a repeated option adds to the set.
        QVERIFY2(apply({"--ignore-writes", "31", "--ignore-writes", "0x50"}, drive, &error), qPrintable(error));
        const QByteArray peak = request(6, Reg::PeakCurrent, 2560);
        // An accepted write is answered with the same bytes, so this reply alone does not tell
        // that the value was ignored.
        QCOMPARE(drive.handle(peak), peak);
        // 3072 is the factory peak current, 3 * 1024, and not the 2560 just sent.
        QCOMPARE(drive.readValue(Reg::PeakCurrent), quint16(3072));
        QCOMPARE(drive.handle(request(6, Reg::PulseFilter, 1)), request(6, Reg::PulseFilter, 1));
        QCOMPARE(drive.readValue(Reg::PulseFilter), quint16(0));
        // A register outside the set takes its value as usual, which shows that the option does
        // not block all writes.
        QCOMPARE(drive.handle(request(6, Reg::Microstep, 64)), request(6, Reg::Microstep, 64));
        QCOMPARE(drive.readValue(Reg::Microstep), quint16(64));
        // What was never taken is not stored either.
        drive.handle(request(6, Reg::Store, 1));
        QCOMPARE(drive.eeprom().value(Reg::PeakCurrent), quint16(3072));
        QCOMPARE(drive.eeprom().value(Reg::Microstep), quint16(64));
    }

    // The options given once set up further drives the same way.
    void argumentsForFurtherDrives()
    {
        const QStringList args{"--model",         "86",     "--set",           "31=2560", "--set",   "32=64",
                               "--fault-record",  "2=0x41", "--ignore-writes", "153",     "--fault", "no-reply:1",
                               "--turnaround-ms", "2"};
        QCommandLineParser first;
        addSimOptions(first);
        // An option of the host program in the same parser; it must not leak into the arguments
        // for further drives.
        first.addOption({QStringLiteral("other"), QStringLiteral("not the drive's")});
        QVERIFY(first.parse(QStringList{"prog", "--other"} + args));
        // The returned list is not compared with args word for word but applied to a new drive, so
        // a different order of options would do no harm.
        const QStringList again = simArguments(first);
        QVERIFY(!again.contains(QStringLiteral("--other")));
        SimDrive drive;
        QString error;
        QVERIFY2(apply(again, drive, &error), qPrintable(error));
        QCOMPARE(drive.readValue(Reg::ModelCode), quint16(86));
        QCOMPARE(drive.readValue(Reg::PeakCurrent), quint16(2560));
        QCOMPARE(drive.readValue(Reg::Microstep), quint16(64));
        QCOMPARE(drive.faultRecord(2), quint16(0x41));
        QVERIFY(drive.ignoresWritesTo(Reg::ElecDamping));
        QCOMPARE(drive.fault(), SimFault::NoReply);
        QCOMPARE(drive.turnaroundMs(), 2.0);
        // The fault's count has to survive the round trip too: one request is lost and the next
        // gets its 7 bytes.
        QVERIFY(drive.handle(request(3, 0, 1)).isEmpty()); // one request only
        QCOMPARE(drive.handle(request(3, 0, 1)).size(), 7);
    }

    // The step model's winding and loop; the defaults are the drive's own.
    void plantOption_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plant"); // as Plant::text() gives it back
        QTest::newRow("nothing: the default") << ""
                                              << "R=2,L=0.0024,bus=48,delay=1,kp-scale=1,ki-scale=1,noise=0,seed=1";
        // Blanks around keys are ignored and the unit mH is converted: 1mH comes back as 0.001.
        QTest::newRow("every key, mH, blanks")
            << " R=0.5, L=1mH,bus=24,delay=2,kp-scale=0.3,ki-scale=3,noise=0.01,seed=7"
            << "R=0.5,L=0.001,bus=24,delay=2,kp-scale=0.3,ki-scale=3,noise=0.01,seed=7";
        // A key that is left out keeps its default, so a single key changes nothing else.
        QTest::newRow("one key") << "delay=0"
                                 << "R=2,L=0.0024,bus=48,delay=0,kp-scale=1,ki-scale=1,noise=0,seed=1";
    }
    void plantOption()
    {
        QFETCH(QString, text);
        QFETCH(QString, plant);
        SimDrive drive;
        QString error;
        QVERIFY2(apply({"--plant", text}, drive, &error), qPrintable(error));
        QCOMPARE(drive.plant().text(), plant);
        // Passed on as given to further drives.
        QCommandLineParser parser;
        addSimOptions(parser);
        QVERIFY(parser.parse({"prog", "--plant", text}));
        // The text is handed on untouched; the normalised form from Plant::text() is not put in
        // its place.
        QCOMPARE(simArguments(parser), (QStringList{"--plant", text}));
    }

    // The default plant is the drive's step response as it always was; a
    // plant changes it; its noise comes back the same from the same seed
    // and differs from one capture to the next.
    void plantShapesTheStepTest()
    {
        QCOMPARE(StepModel::response(StepModel::Plant{}, 1000, 200, 2.0), StepModel::response(1000, 200, 2.0));
        StepModel::Plant slow;
        // Twice the default inductance of 0.0024, enough to give a different response.
        slow.henry = 4.8e-3;
        QVERIFY(StepModel::response(slow, 1000, 200, 2.0) != StepModel::response(1000, 200, 2.0));

        StepModel::Plant noisy;
        noisy.noiseAmps = 0.01;
        noisy.seed = 5;
        // The last argument numbers the capture. Seed and capture number together fix the noise:
        // the same pair repeats the samples exactly, while a change of either one gives others.
        const QVector<double> a = StepModel::response(noisy, 1000, 200, 2.0, 1);
        QCOMPARE(StepModel::response(noisy, 1000, 200, 2.0, 1), a);
        QVERIFY(StepModel::response(noisy, 1000, 200, 2.0, 2) != a);
        noisy.seed = 6;
        QVERIFY(StepModel::response(noisy, 1000, 200, 2.0, 1) != a);

        // The drive runs its own captures with its plant, each with noise of its own.
        SimDrive drive;
        drive.setPlant(noisy);
        QByteArray first;
        // The count is taken beforehand so that the test depends on the two added runs, not on
        // where the counter starts.
        const int before = drive.stepTests();
        for (int run = 0; run < 2; ++run) {
            // The order matters: test current, then the start of the capture, then the read of its
            // samples. The read has to begin at StepSamples and ask for the full count to get
            // samples and not parameters.
            drive.handle(request(6, Reg::TestCurrent, 2048));
            drive.handle(request(6, Reg::StepTest, 1));
            const QByteArray block = drive.handle(request(3, Reg::StepSamples, Reg::StepSampleCount));
            // Three bytes before the data and two of CRC after it make the 5; each sample takes
            // two more.
            QCOMPARE(block.size(), 5 + 2 * Reg::StepSampleCount);
            // The first block is kept for comparison. Both runs use the same settings, so a
            // difference can come only from the noise.
            if (run == 0)
                first = block;
            else
                QVERIFY(block != first);
        }
        QCOMPARE(drive.stepTests(), before + 2);

        // Auto follows the plant: a gain unit three times as strong, a third of the gain.
        int kp1 = 0, ki1 = 0, kp3 = 0, ki3 = 0;
        StepModel::autoTune(kp1, ki1);
        StepModel::Plant strong;
        strong.kpScale = strong.kiScale = 3;
        StepModel::autoTune(strong, kp3, ki3);
        // Both gains are whole numbers, rounded separately, so a third of the rounded kp1 can miss
        // the directly computed kp3 by one.
        QVERIFY(std::abs(kp3 - int(std::lround(kp1 / 3.0))) <= 1);
        QVERIFY(std::abs(ki3 - int(std::lround(ki1 / 3.0))) <= 1);
    }

    void turnaround()
    {
        SimDrive drive;
        QString error;
        QVERIFY2(apply({"--turnaround-ms", "2.5"}, drive, &error), qPrintable(error));
        // Fractions of a millisecond are kept, not cut to 2.
        QCOMPARE(drive.turnaroundMs(), 2.5);
    }

    void stateSurvivesRestartAndOptionsWin()
    {
        // The folder and the state file in it are removed when this object goes out of scope, so
        // it must outlive both drives.
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("eeprom.txt"));
        QString error;
        {
            // The first drive lives in a block of its own and is gone before the next one loads
            // the file, as at a real restart.
            SimDrive drive;
            QVERIFY2(apply({"--state", state}, drive, &error), qPrintable(error));
            drive.handle(request(6, Reg::Microstep, 64));
            drive.handle(request(6, Reg::ElecDamping, 1500));
            // The two writes above reach the state through this store request.
            drive.handle(request(6, Reg::Store, 1));
        }
        SimDrive restarted;
        // The file brings 1500 for register 153, but the option has the last word and leaves 2000.
        QVERIFY2(apply({"--state", state, "--set", "153=2000"}, restarted, &error), qPrintable(error));
        // No option sets this register, so 64 in place of the factory 16 can only come from the
        // state file.
        QCOMPARE(restarted.readValue(Reg::Microstep), quint16(64));
        QCOMPARE(restarted.readValue(Reg::ElecDamping), quint16(2000));
    }
};

// A QCoreApplication is enough here, as no test opens a window. The .moc file has to be included
// after the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TstSimOptions)
#include "tst_simoptions.moc"
