/*
 * Checks how a list of arguments turns into either a usable request or a refusal, and where the
 * password is taken from. The parsing tests go through parse() and look at the ParseOutcome: a
 * request when the line can be used, otherwise an exit code with a text. Device names are only
 * compared as strings and no drive is contacted, but lists of ports are really read from temporary
 * files. The password tests replace the environment and the terminal by callbacks, except for one
 * that sets the real variable and removes it again.
 */
#include "cli/CliOptions.h"
#include "cli/Password.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <sys/stat.h>

namespace
{
// Puts the program name in front, where a process finds it in its own argument list, so the tests
// spell out only what a user would type after it.
ParseOutcome parse(const QStringList &args)
{
    return parseCommandLine(QStringList{QStringLiteral("calibrix-cli")} + args);
}
} // namespace

// calibrix-cli's command line and where its password comes from.
class TstCliOptions : public QObject
{
    Q_OBJECT
private slots:
    // Every unusable command line ends with exit status 2 and a reason that
    // names what is wrong.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        // Needs to be only a part of the message, because the test looks for it with contains();
        // several rows therefore stop in mid-sentence.
        QTest::addColumn<QString>("reason");
        QTest::newRow("no command") << QStringList{} << "no command given";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command \"frobnicate\"";
        QTest::newRow("unknown option") << QStringList{"read", "--bogus"} << "Unknown option 'bogus'";
        QTest::newRow("read without a drive") << QStringList{"read"} << "read needs a drive: --port DEVICE";
        // Reading is limited to one drive, while provision and tune take several --port options.
        QTest::newRow("read with two drives")
            << QStringList{"read", "--port", "/dev/a", "--port", "/dev/b"} << "read talks to one drive";
        QTest::newRow("write without a file")
            << QStringList{"write", "--port", "/dev/a"} << "write needs a parameter file (.kvd)";
        QTest::newRow("provision without a file")
            << QStringList{"provision", "--port", "/dev/a"} << "provision needs a parameter file";
        QTest::newRow("provision without drives") << QStringList{"provision", "a.kvd"} << "provision needs a drive";
        QTest::newRow("argument too many")
            << QStringList{"read", "--port", "/dev/a", "x.kvd"} << "read: unexpected argument \"x.kvd\"";
        // An option that exists but belongs to another command is refused, not silently ignored;
        // the other "does not apply" rows hold the same rule for further pairs.
        QTest::newRow("--store for read")
            << QStringList{"read", "--port", "/dev/a", "--store"} << "--store does not apply to read";
        // The short form is reported under its long name, so the message says --output although -o
        // was typed.
        QTest::newRow("-o for faults") << QStringList{"faults", "--port", "/dev/a", "-o", "x.kvd"}
                                       << "--output does not apply to faults";
        QTest::newRow("--port for ports")
            << QStringList{"ports", "--port", "/dev/a"} << "--port does not apply to ports";
        QTest::newRow("--jobs for write")
            << QStringList{"write", "f.kvd", "--port", "/dev/a", "--jobs", "2"} << "--jobs does not apply to write";
        // Storing depends on the read-back, so asking for it while switching the verification off
        // contradicts itself and is refused before anything is sent.
        QTest::newRow("--store without verifying")
            << QStringList{"write", "f.kvd", "--port", "/dev/a", "--store", "--no-verify"}
            << "--store keeps only parameters that were read back as written";
        QTest::newRow("--clear sometimes") << QStringList{"faults", "--port", "/dev/a", "--clear", "sometimes"}
                                           << "--clear wants current or all, not \"sometimes\"";
        // The ending selects the report's format, so an unknown one is caught while parsing and
        // not after the drives have been written.
        QTest::newRow("report as text") << QStringList{"provision", "f.kvd", "--port", "/dev/a", "--report", "r.txt"}
                                        << "--report r.txt: the name must end in .csv or .json";
        QTest::newRow("--jobs 0") << QStringList{"provision", "f.kvd", "--port", "/dev/a", "--jobs", "0"}
                                  << "--jobs wants a number of drives from 1 up, not \"0\"";
        QTest::newRow("--jobs many") << QStringList{"provision", "f.kvd", "--port", "/dev/a", "--jobs", "many"}
                                     << "--jobs wants a number";
        // Two entries for one device would have two jobs talking on the same line.
        QTest::newRow("a device twice") << QStringList{"provision", "f.kvd", "--port", "/dev/a", "--port", "/dev/a"}
                                        << "/dev/a is given twice";
        // Names are compared without regard to case: COM2 and com2 clash although their devices
        // differ. The message quotes the second entry, the one that is too many.
        QTest::newRow("a name twice") << QStringList{"provision",   "f.kvd",  "--port",
                                                     "COM2=/dev/a", "--port", "com2=/dev/b"}
                                      << "com2=/dev/b is given twice";
        // 13 is the first number above the allowed 1 to 12.
        QTest::newRow("COM13") << QStringList{"read", "--port", "COM13=/dev/a"} << "COMn=DEVICE wants n from 1 to 12";
        // A port made of blanks counts as missing, so the text is trimmed before it is judged.
        QTest::newRow("empty port") << QStringList{"read", "--port", " "} << "--port needs a device";
        QTest::newRow("user and admin") << QStringList{"read", "--port", "/dev/a", "--user", "--admin"}
                                        << "--user and --admin: choose one";
        // Arguments for the simulator are checked along with the rest: "31=" names a register but
        // gives no value.
        QTest::newRow("simulated drive option")
            << QStringList{"identify", "--simulated-drive", "--set", "31="} << "--set: \"31=\" is not REG=VALUE";
        QTest::newRow("--by-position for read")
            << QStringList{"read", "--port", "/dev/a", "--by-position"} << "--by-position does not apply to read";
        QTest::newRow("--allow-outside-range for faults")
            << QStringList{"faults", "--port", "/dev/a", "--allow-outside-range"}
            << "--allow-outside-range does not apply to faults";
        // tune: the test current is Current Tuning's I-test, refused at 0 and outside its range.
        const QStringList tune{"tune", "--port", "/dev/a"};
        QTest::newRow("tune without a test current") << tune << "tune needs --test-current AMPS";
        // Zero is refused although the range in the message begins with it, and 5.01 lies just
        // above the upper end. "nan" and "inf" matter because Qt converts both to a double without
        // an error, and a NaN makes every less-than or greater-than test false, so a plain range
        // check could let it through.
        for (const char *amps : {"0", "-1", "5.01", "abc", "nan", "inf"})
            QTest::newRow(qPrintable(QStringLiteral("--test-current %1").arg(QLatin1String(amps))))
                << tune + QStringList{"--test-current", amps}
                << QStringLiteral("--test-current wants amperes above 0 within 0 to 5 A, not \"%1\"")
                       .arg(QLatin1String(amps));
        QTest::newRow("tune keep and revert")
            << tune + QStringList{"--test-current", "1", "--keep", "--revert"} << "--keep and --revert: choose one";
        // 30 lies above the upper end of 25. The lower end, 0, is a valid choice and is used in
        // tuneAccepted().
        QTest::newRow("tune --overshoot 30") << tune + QStringList{"--test-current", "1", "--overshoot", "30"}
                                             << "--overshoot wants a percentage from 0 to 25, not \"30\"";
        // 2 is just below the least budget of 3; the upper end of 60 is accepted in
        // tuneAccepted().
        QTest::newRow("tune --budget 2") << tune + QStringList{"--test-current", "1", "--budget", "2"}
                                         << "--budget wants a number of step tests from 3 to 60, not \"2\"";
        QTest::newRow("--keep for provision")
            << QStringList{"provision", "f.kvd", "--port", "/dev/a", "--keep"} << "--keep does not apply to provision";
        QTest::newRow("--test-current for read") << QStringList{"read", "--port", "/dev/a", "--test-current", "1"}
                                                 << "--test-current does not apply to read";
        QTest::newRow("ports file missing")
            << QStringList{"provision", "f.kvd", "--ports-from", "/nonexistent/ports.txt"}
            << "--ports-from: cannot read /nonexistent/ports.txt";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        const ParseOutcome p = parse(args);
        // Callers tell a usable line by the presence of a request, so a refusal must leave it
        // empty in addition to setting the exit code.
        QVERIFY(!p.request);
        QCOMPARE(p.exitCode, 2);
        QVERIFY2(p.text.contains(reason), qPrintable(p.text));
    }

    // tune: many drives, the defaults of the Tune… dialog, the I-test range's ends.
    void tuneAccepted()
    {
        // 5 is the upper end of the test current and still allowed. The remaining tune options are
        // left out, so the checks below see their defaults.
        ParseOutcome p = parse({"tune", "--port", "/dev/a", "--port", "/dev/b", "--test-current", "5"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->command, CliCommand::Tune);
        QCOMPARE(p.request->targets.size(), 2);
        QCOMPARE(p.request->testCurrent, 5.0);
        QCOMPARE(p.request->overshoot, 2.0);
        QCOMPARE(p.request->budget, 20);
        QVERIFY(!p.request->keep && !p.request->withAuto);
        // Tuning needs a password, unlike identify, which gets by without one.
        QVERIFY(p.request->needsLogin());
        // Takes the other ends of the ranges: a current barely above 0, an overshoot of exactly 0
        // and the full budget of 60.
        p = parse({"tune", "--simulated-drive", "--plant", "kp-scale=3", "--test-current", "0.001", "--keep",
                   "--with-auto", "--overshoot", "0", "--budget", "60", "--report", "r.json", "--jobs", "1"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->testCurrent, 0.001);
        QCOMPARE(p.request->overshoot, 0.0);
        QCOMPARE(p.request->budget, 60);
        QVERIFY(p.request->keep && p.request->withAuto);
        QCOMPARE(p.request->report, QStringLiteral("r.json"));
        // Only options meant for the simulator are passed on to it; --simulated-drive itself and
        // the tune options stay out of this list.
        QCOMPARE(p.request->simArgs, (QStringList{"--plant", "kp-scale=3"}));
    }

    // A password is never taken as an argument (the process list would show
    // it), and the refusal does not repeat it.
    void passwordArgumentRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        // The value stands alone here and could be taken for a stray argument, whose usual message
        // quotes it.
        QTest::newRow("--password VALUE") << QStringList{"read", "--simulated-drive", "--password", "4321"};
        QTest::newRow("--password=VALUE") << QStringList{"read", "--simulated-drive", "--password=4321"};
        // In front of the command, the value could be taken for the command itself, and the
        // message about an unknown command would repeat it.
        QTest::newRow("before the command") << QStringList{"--password", "4321", "identify", "--port", "/dev/a"};
    }
    void passwordArgumentRefused()
    {
        QFETCH(QStringList, args);
        const ParseOutcome p = parse(args);
        QVERIFY(!p.request);
        QCOMPARE(p.exitCode, 2);
        QVERIFY2(p.text.contains(QLatin1String("never taken on the command line")), qPrintable(p.text));
        QVERIFY(p.text.contains(QLatin1String("CALIBRIX_PASSWORD")));
        // Guards the output: the typed value must not turn up in the refusal, whichever of the
        // three forms was used.
        QVERIFY(!p.text.contains(QLatin1String("4321")));
        // The option is recognised only to be refused, so the help must not advertise it.
        QVERIFY(!helpText().contains(QLatin1String("--password")));
    }

    // Goes through usable lines command by command, checking what was given and also the defaults
    // of what was not. The same outcome variable is overwritten by each parse, so every check
    // belongs to the nearest call above it.
    void accepted()
    {
        ParseOutcome p = parse({"write", "--port", "COM2=/dev/ttyUSB0", "set.kvd", "--store", "--admin"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->command, CliCommand::Write);
        // NAME=DEVICE is split at the equals sign; a port given without a name uses the device as
        // its name.
        QCOMPARE(p.request->targets, (QList<Target>{{"COM2", "/dev/ttyUSB0"}}));
        QCOMPARE(p.request->file, QStringLiteral("set.kvd"));
        // Verification is on unless switched off, which is what allows --store to be given alone
        // here.
        QVERIFY(p.request->store && p.request->verify);
        QCOMPARE(p.request->account, Account::Administrator);
        QVERIFY(p.request->needsLogin());

        p = parse({"identify", "--simulated-drive", "--model", "86", "--json"});
        QVERIFY2(p.request, qPrintable(p.text));
        // No port is named, so the simulated drive supplies its own target under the name COM1.
        QCOMPARE(p.request->targets, (QList<Target>{{"COM1", "sim:vx140"}}));
        QVERIFY(p.request->targets.first().simulated());
        QCOMPARE(p.request->simArgs, (QStringList{"--model", "86"}));
        QVERIFY(p.request->json);
        // Without --admin the account is User.
        QCOMPARE(p.request->account, Account::User);
        QVERIFY(!p.request->needsLogin()); // Log In shows model and firmware before the password

        p = parse({"faults", "--port", "/dev/ttyS0", "--clear", "ALL", "--no-verify"});
        QVERIFY(!p.request); // --no-verify belongs to write and provision
        p = parse({"faults", "--port", "/dev/ttyS0", "--clear", "ALL"});
        QVERIFY2(p.request, qPrintable(p.text));
        // The choice is accepted in capitals but kept in small letters, so later code has one
        // spelling to compare with.
        QCOMPARE(p.request->clear, QStringLiteral("all"));

        p = parse({"read", "-o", "out.kvd", "--port", "/dev/ttyS0", "--trace"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->output, QStringLiteral("out.kvd"));
        QVERIFY(p.request->trace);
        // The prescribed timing is the default; the fast one has to be asked for with --fast-link,
        // as the next line does.
        QCOMPARE(p.request->profile, LinkProfile::Prescribed);

        p = parse({"provision", "set.kvd", "--port", "/dev/ttyS0", "--fast-link"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->profile, LinkProfile::Fast);
        // Both relaxations start switched off and take effect only when named, as in the loop
        // below.
        QVERIFY(!p.request->byPosition && !p.request->allowOutsideRange);

        for (const char *command : {"write", "provision"}) {
            p = parse(
                {QLatin1String(command), "set.kvd", "--port", "/dev/ttyS0", "--by-position", "--allow-outside-range"});
            QVERIFY2(p.request, qPrintable(p.text));
            QVERIFY(p.request->byPosition && p.request->allowOutsideRange);
        }
    }

    // Drives from --port, --simulated-drive and a file, in that order; as
    // many at once as there are drives unless --jobs says fewer.
    void provisionTargets()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("stations.txt"));
        QFile f(list);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Covers each kind of line: a comment, a plain device, an empty line, an indented
        // NAME=DEVICE with a comment behind it, and a path with dashes. Five lines thus give three
        // drives.
        f.write("# line 3\n/dev/ttyUSB0\n\n  COM4=/dev/ttyUSB1   # the spare\n/dev/serial/by-id/usb-X\n");
        // Closing writes out the buffered text; the parser opens the list by its name and would
        // otherwise risk finding it empty.
        f.close();

        ParseOutcome p = parse({"provision", "set.kvd", "--port", "/dev/pts/7", "--ports-from", list});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->targets, (QList<Target>{{"/dev/pts/7", "/dev/pts/7"},
                                                    {"/dev/ttyUSB0", "/dev/ttyUSB0"},
                                                    {"COM4", "/dev/ttyUSB1"},
                                                    {"/dev/serial/by-id/usb-X", "/dev/serial/by-id/usb-X"}}));
        // One from --port and three from the list make four, which is below the limit per
        // processor core, so all may run at once.
        QCOMPARE(p.request->jobs, 4);
        QVERIFY(p.request->report.isEmpty());

        // The ending is recognised in capitals too, and the file name is passed on exactly as
        // typed.
        p = parse({"provision", "set.kvd", "--ports-from", list, "--jobs", "2", "--report", "run.JSON"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->jobs, 2);
        QCOMPARE(p.request->report, QStringLiteral("run.JSON"));

        p = parse({"provision", "set.kvd", "--port", "/dev/a", "--jobs", "9"});
        QVERIFY2(p.request, qPrintable(p.text));
        // Nine jobs for a single drive are cut down to one instead of being refused.
        QCOMPARE(p.request->jobs, 1);

        // Many drives: a bounded number at once by default, as many as asked with --jobs.
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Opening with WriteOnly emptied the earlier list, so exactly these 1000 lines remain. The
        // number makes each device different, since a repeated one would be refused.
        for (int i = 0; i < 1000; ++i)
            f.write(QByteArray("/dev/ttyV") + QByteArray::number(i) + '\n');
        f.close();
        // Has to follow the same rule as the program: eight for each core, with at least one core
        // assumed. Four cores, for example, give 32 jobs.
        const int perCore = 8 * std::max(QThread::idealThreadCount(), 1);
        p = parse({"provision", "set.kvd", "--ports-from", list});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->targets.size(), 1000);
        QCOMPARE(p.request->jobs, perCore);
        // simplified() turns line breaks and indentation into single blanks, so the phrase is
        // found wherever the help text happens to wrap.
        QVERIFY(
            helpText().simplified().contains(QStringLiteral("(default: 8 per processor core, here %1)").arg(perCore)));
        // The limit per core applies only to the default; a number asked for is held back by
        // nothing but the count of drives.
        p = parse({"provision", "set.kvd", "--ports-from", list, "--jobs", "1000"});
        QVERIFY2(p.request, qPrintable(p.text));
        QCOMPARE(p.request->jobs, 1000);
    }

    // A list of ports is read from an ordinary file only: a pipe with no
    // writer is refused at once instead of being waited on for good.
    void portsFromAPipe()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("ports.txt"));
        // Opening a FIFO for reading normally blocks until someone opens it for writing, and
        // nobody does here. The parser therefore has to look at the kind of file before it reads.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer timer;
        timer.start();
        const ParseOutcome p = parse({"provision", "set.kvd", "--ports-from", fifo});
        // Far more than a refusal takes, yet short enough to expose any waiting on the pipe.
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!p.request);
        QCOMPARE(p.exitCode, 2);
        // Compared as a whole, unlike the usage errors, so both the path and the explanation are
        // fixed.
        QCOMPARE(
            p.text,
            QStringLiteral("--ports-from: cannot read %1: It is a device, a pipe or a socket, not a file.").arg(fifo));
    }

    // Help and version come back without a request, just like an error; the exit code of 0 is what
    // sets them apart.
    void helpAndVersion()
    {
        ParseOutcome p = parse({"--help"});
        QVERIFY(!p.request);
        QCOMPARE(p.exitCode, 0);
        // The entries beginning with two blanks and a digit are lines of the exit status table, so
        // changing its numbering or layout has to be matched here.
        for (const char *part : {"Usage: calibrix-cli COMMAND", "provision FILE.kvd", "CALIBRIX_PASSWORD",
                                 "  2  the command line cannot be used", "  3  connection", "  4  verification",
                                 "  5  provision, tune: some drives failed", "Examples:", "--ignore-writes",
                                 "tune --port DEV", "  7  tune:", "--test-current <AMPS>", "--plant"})
            QVERIFY2(p.text.contains(QLatin1String(part)), part);
        p = parse({"--version"});
        QCOMPARE(p.exitCode, 0);
        // Only the beginning is checked, so a new version number does not break the test.
        QVERIFY(p.text.startsWith(QLatin1String("calibrix-cli ")));
    }

    // The environment first, then a terminal to ask on; nothing else.
    void passwordSources_data()
    {
        QTest::addColumn<bool>("envSet");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("expected"); // empty with a reason when there is none
        QTest::addColumn<bool>("asked");
        // A terminal is available as well, which proves that the environment wins and nobody is
        // asked.
        QTest::newRow("from the environment") << true << true << "4321" << false;
        QTest::newRow("asked on the terminal") << false << true << "typed" << true;
        QTest::newRow("neither") << false << false << "" << false;
    }
    void passwordSources()
    {
        QFETCH(bool, envSet);
        QFETCH(bool, terminal);
        QFETCH(QString, expected);
        QFETCH(bool, asked);
        QString prompt;
        Password::Sources s;
        // No value means that the variable is not set, and only then is the terminal considered.
        s.environment = [&]() -> std::optional<QString> {
            return envSet ? std::optional<QString>(QStringLiteral("4321")) : std::nullopt;
        };
        s.haveTerminal = [&] { return terminal; };
        // Remembers the prompt, so that a prompt left empty afterwards shows that the question was
        // never put.
        s.ask = [&](const QString &p) -> std::optional<QString> {
            prompt = p;
            return QStringLiteral("typed");
        };
        QString error;
        const std::optional<QString> got = Password::obtain(s, QStringLiteral("User password: "), &error);
        // With no password the optional is empty and value_or() supplies the empty text expected
        // by the last row; the error text is checked separately.
        QCOMPARE(got.value_or(QString()), expected);
        QCOMPARE(!prompt.isEmpty(), asked);
        if (asked)
            QCOMPARE(prompt, QStringLiteral("User password: "));
        if (!got)
            QCOMPARE(error, QStringLiteral("no password: set CALIBRIX_PASSWORD (there is no terminal to ask on)"));
    }

    // Uses the real sources in place of the callbacks, to show that the variable's name and the
    // lookup fit together.
    void passwordFromTheProcessEnvironment()
    {
        qputenv(Password::EnvironmentVariable, "0042");
        QString error;
        // The leading zeros must survive, since the password is handed on as text and not as a
        // number. The prompt stays empty because the variable already answers.
        QCOMPARE(Password::obtain(Password::systemSources(), {}, &error),
                 std::optional<QString>(QStringLiteral("0042")));
        // The environment belongs to the whole process, so the variable is taken out again; the
        // next line also shows that its absence is noticed.
        qunsetenv(Password::EnvironmentVariable);
        QVERIFY(!Password::systemSources().environment());
    }
};

// Parsing needs no window system either, so the tests run on a machine without a display.
QTEST_GUILESS_MAIN(TstCliOptions)
#include "tst_cli_options.moc"
