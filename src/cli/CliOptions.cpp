/*
 * Turns the arguments of calibrix-cli into either a checked CliRequest or a text with an exit
 * code, and builds the help text. parseCommandLine drives the work: it lets Qt split options from
 * positional words, finds the command in a table, refuses options foreign to that command, then
 * fills one CliRequest step by step. The helpers that check targets and tune options return a
 * reason on failure and nothing on success, and parseCommandLine wraps that reason as a usage
 * error. The order of the steps matters, since later ones rely on what earlier ones have already
 * refused. Both the parser and the help text register their options through addOptions, so they
 * share one list.
 */
#include "cli/CliOptions.h"

#include "cli/ExitCode.h"
#include "cli/Provision.h"
#include "link/PortMap.h"
#include "link/SettingRanges.h"
#include "params/ParamFile.h"
#include "sim/SimDrive.h"
#include "sim/SimOptions.h"
#include "tuning/GuidedTuner.h"

#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace
{
// Ties a command's spelling to its enum value and to the number of positional words that must
// follow it. The count is exact: parseCommandLine refuses fewer words as well as more.
struct CommandInfo {
    const char *name;
    CliCommand command;
    int files; // positional arguments after the command
};

// Searched in both directions: findCommand goes from the word to the row, commandName from the
// enum back to the word. Each CliCommand value has one row here; a value without one could not be
// typed and would have an empty name in messages.
const CommandInfo kCommands[] = {
    {"ports", CliCommand::Ports, 0}, {"identify", CliCommand::Identify, 0}, {"read", CliCommand::Read, 0},
    {"write", CliCommand::Write, 1}, {"faults", CliCommand::Faults, 0},     {"provision", CliCommand::Provision, 1},
    {"tune", CliCommand::Tune, 0},
};

// The options that only some commands take; every other option (the drive
// options, --trace, --user, --admin) applies to each command that talks to a drive.
const QHash<QString, QList<CliCommand>> &commandOptions()
{
    // Keys are long option names, so the short form -o has to be turned into "output" before a
    // lookup. An option missing from this table is accepted by all commands except ports, so a new
    // option meant for a single command must be entered here or it will be taken silently
    // elsewhere. For example, "faults --store" finds the row for store, which holds only Write and
    // Provision, and is refused.
    static const QHash<QString, QList<CliCommand>> options{
        {QStringLiteral("json"), {CliCommand::Ports, CliCommand::Identify, CliCommand::Read, CliCommand::Faults}},
        {QStringLiteral("output"), {CliCommand::Read}},
        {QStringLiteral("store"), {CliCommand::Write, CliCommand::Provision}},
        {QStringLiteral("no-verify"), {CliCommand::Write, CliCommand::Provision}},
        {QStringLiteral("allow-outside-range"), {CliCommand::Write, CliCommand::Provision}},
        {QStringLiteral("by-position"), {CliCommand::Write, CliCommand::Provision}},
        {QStringLiteral("clear"), {CliCommand::Faults}},
        {QStringLiteral("ports-from"), {CliCommand::Provision, CliCommand::Tune}},
        {QStringLiteral("report"), {CliCommand::Provision, CliCommand::Tune}},
        {QStringLiteral("jobs"), {CliCommand::Provision, CliCommand::Tune}},
        {QStringLiteral("overshoot"), {CliCommand::Tune}},
        {QStringLiteral("budget"), {CliCommand::Tune}},
        {QStringLiteral("test-current"), {CliCommand::Tune}},
        {QStringLiteral("keep"), {CliCommand::Tune}},
        {QStringLiteral("revert"), {CliCommand::Tune}},
        {QStringLiteral("with-auto"), {CliCommand::Tune}},
    };
    return options;
}

// Registers the options on a fresh parser, once for parsing and once for the help. The defaults
// shown for overshoot and budget are read from a default TuneSettings, the same source CliRequest
// starts from, so the printed default is the one used.
void addOptions(QCommandLineParser &parser)
{
    // An entry with a third string expects a value, and that string is its placeholder in the
    // help. Entries without one are plain flags, for which only isSet has a meaning.
    parser.addOptions({
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help.")},
        {QStringLiteral("version"), QStringLiteral("Shows the version.")},
        {QStringLiteral("port"),
         QStringLiteral("The drive's serial device: a path such as /dev/ttyUSB0, or COMn=DEVICE as in the window "
                        "program. provision takes it more than once."),
         QStringLiteral("DEVICE")},
        {QStringLiteral("ports-from"), QStringLiteral("provision: one --port value per line (# starts a comment)."),
         QStringLiteral("FILE")},
        {QStringLiteral("simulated-drive"),
         QStringLiteral("Talks to the built-in simulated drive (as COM1, device %1).").arg(SimulatedDevice)},
        {QStringLiteral("user"), QStringLiteral("Logs in as User (the default).")},
        {QStringLiteral("admin"), QStringLiteral("Logs in as Administrator.")},
        {QStringLiteral("json"), QStringLiteral("Prints JSON instead of text.")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("read: also saves the parameters to FILE, as Save To Disk does."),
         QStringLiteral("FILE")},
        {QStringLiteral("store"), QStringLiteral("write, provision: stores the parameters in EEPROM once verified.")},
        {QStringLiteral("no-verify"), QStringLiteral("write, provision: skips reading the parameters back.")},
        {QStringLiteral("allow-outside-range"),
         QStringLiteral("write, provision: writes values outside their setting range (refused otherwise); the output "
                        "and the report name each one.")},
        {QStringLiteral("by-position"),
         QStringLiteral("write, provision: takes the file's lines by position even where a name is not the "
                        "parameter set's name there (refused otherwise); each such line is named.")},
        {QStringLiteral("clear"), QStringLiteral("faults: clears the current fault record or all of them first."),
         QStringLiteral("current|all")},
        {QStringLiteral("report"), QStringLiteral("provision: writes a report row per drive (.csv or .json)."),
         QStringLiteral("FILE")},
        {QStringLiteral("jobs"),
         QStringLiteral("provision: drives at once (default: %1 per processor core, here %2).")
             .arg(JobsPerCore)
             .arg(defaultJobs()),
         QStringLiteral("N")},
        {QStringLiteral("overshoot"),
         QStringLiteral("tune: the overshoot limit in percent of the step (default %1).")
             .arg(TuneSettings{}.overshootLimit),
         QStringLiteral("PERCENT")},
        {QStringLiteral("budget"),
         QStringLiteral("tune: step tests in all, per drive (default %1).").arg(TuneSettings{}.budget),
         QStringLiteral("N")},
        {QStringLiteral("test-current"),
         QStringLiteral("tune: the step's current in amperes (required; above 0, within Current Tuning's I-test "
                        "range %1).")
             .arg(SettingRanges::TestCurrent.text()),
         QStringLiteral("AMPS")},
        {QStringLiteral("keep"), QStringLiteral("tune: leaves the best gains in the drive's RAM.")},
        {QStringLiteral("revert"), QStringLiteral("tune: writes the starting gains back at the end (the default).")},
        {QStringLiteral("with-auto"),
         QStringLiteral("tune: afterwards runs the drive's own Auto once and measures it, for comparison.")},
        {QStringLiteral("trace"), QStringLiteral("Traces every frame on standard error (password registers masked).")},
        {QStringLiteral("fast-link"),
         QStringLiteral("Sends each request in one piece and takes the reply as soon as it is whole, for drives and "
                        "adapters that need no byte pacing. Same frames and checks.")},
    });
    // Refused with a reason rather than as an unknown option.
    QCommandLineOption password(QStringLiteral("password"), QString(), QStringLiteral("PASSWORD"));
    // The option is declared with a value so that in "--password abc read" the word abc belongs to
    // the option and is not taken for the command. It stays out of the help because
    // parseCommandLine refuses it whenever it is set.
    password.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(password);
    // The simulated drive's options are added to the same parser, so they show up in the help and
    // are read back later by applySimOptions and simArguments.
    addSimOptions(parser);
}

// Builds the outcome for each refused command line: no request, the usage exit code and the reason
// as text. A caller recognises the failure by the missing request.
ParseOutcome usage(const QString &reason)
{
    return {std::nullopt, ExitCode::Usage, reason};
}

// The match is exact and case-sensitive, so "Read" is not a command. The pointer leads into the
// constant table and stays valid for the whole run; null means that no row matched.
const CommandInfo *findCommand(const QString &name)
{
    for (const CommandInfo &c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Turns one device text into a Target, trying the COMn=DEVICE form first and a plain device last.
// "COM2=/dev/ttyUSB0" gives the name COM2 and the device /dev/ttyUSB0, while "/dev/ttyUSB0" serves
// as both. On failure it returns nothing and sets error, which must not be null.
std::optional<Target> parseTarget(const QString &text, QString *error)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        *error = QStringLiteral("--port needs a device");
        return std::nullopt;
    }
    if (const auto mapping = PortMap::parseMapping(t))
        return Target{QStringLiteral("COM%1").arg(mapping->first), mapping->second};
    // Catches text that has the shape of a mapping but was not accepted as one, such as "COM2="
    // with no device. Without this test it would fall through to the last line and be treated as a
    // device with that odd name. A bare "COM3" has no equals sign, so it does not match and
    // remains a plain device.
    static const QRegularExpression comLike(QStringLiteral("^COM\\d+\\s*="), QRegularExpression::CaseInsensitiveOption);
    if (comLike.match(t).hasMatch()) {
        *error = QStringLiteral("--port %1: COMn=DEVICE wants n from 1 to 12 and a device").arg(t);
        return std::nullopt;
    }
    return Target{t, t};
}

// A list of ports is a few kilobytes; ten thousand long lines fit in this.
constexpr qint64 kMaxPortsFileBytes = 4 * 1024 * 1024;

// Appends one entry to out for each line that still has text after comments and blanks are
// removed. On false, error is set and out may already hold some lines, so the caller must drop it.
// A file with only comments succeeds and adds nothing; collectTargets then complains if no other
// drive was named.
bool readPortsFile(const QString &path, QList<QString> &out, QString *error)
{
    // An ordinary file only: a pipe would be waited on for good.
    QByteArray bytes;
    QString reason;
    // The cap passed here is one byte above the limit, so that the size check below can tell a
    // file that just fits from one that is too long: 4194304 bytes pass, 4194305 do not.
    if (!ParamFile::readOrdinary(path, kMaxPortsFileBytes + 1, bytes, &reason)) {
        *error = QStringLiteral("--ports-from: cannot read %1: %2").arg(path, reason);
        return false;
    }
    if (bytes.size() > kMaxPortsFileBytes) {
        *error = QStringLiteral("--ports-from: %1 is larger than %2 MiB").arg(path).arg(kMaxPortsFileBytes >> 20);
        return false;
    }
    // Splitting after a final newline would yield one more, empty, line. Dropping that newline
    // keeps the count right: a file of 10000 lines that ends in a newline counts as 10000 and not
    // 10001.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    int lineNo = 0;
    for (const QByteArray &raw : bytes.split('\n')) {
        ++lineNo;
        QString line = QString::fromUtf8(raw);
        // A # cuts the line wherever it stands, not only at its start, so a device name containing
        // # cannot be given in this file. "COM2=/dev/ttyUSB1 # left" becomes "COM2=/dev/ttyUSB1"
        // once trimmed.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // Trimming comes after the cut to remove the blanks before a comment. It also takes off
        // the carriage return left by Windows line ends, which would otherwise become part of the
        // device name.
        line = line.trimmed();
        if (!line.isEmpty())
            out << line;
        if (lineNo > 10000) {
            *error = QStringLiteral("--ports-from: %1 has more than 10000 lines").arg(path);
            return false;
        }
    }
    return true;
}

// The reverse of findCommand, used for messages. The empty result at the end is for a value that
// has no row in kCommands.
QString commandName(CliCommand command)
{
    for (const CommandInfo &c : kCommands)
        if (c.command == command)
            return QString::fromLatin1(c.name);
    return {};
}

// Gathers the drives from all three sources into request.targets and checks that their number
// suits the command. An empty result means success; a text is the reason for refusal. It needs
// request.command to be set already, and parseCommandLine must have run its option check before,
// so that --ports-from is not opened for a command that does not take it.
std::optional<QString> collectTargets(const QCommandLineParser &parser, CliRequest &request)
{
    QStringList specs;
    // The simulated drive goes through the same mapping form as a typed port, so it takes the name
    // COM1. Giving "--port COM1=/dev/ttyUSB0" along with it is therefore refused as a repeated
    // name. The targets keep this order: simulated drive, --port values as typed, then the lines
    // of the file.
    if (parser.isSet(QStringLiteral("simulated-drive")))
        specs << QStringLiteral("COM1=") + SimulatedDevice;
    specs << parser.values(QStringLiteral("port"));
    QString error;
    if (parser.isSet(QStringLiteral("ports-from"))) {
        QList<QString> lines;
        if (!readPortsFile(parser.value(QStringLiteral("ports-from")), lines, &error))
            return error;
        specs << lines;
    }
    // Names and devices are tracked apart because either one can clash alone. "COM1=/dev/ttyUSB0"
    // with "/dev/ttyUSB0" repeats a device under two names; "COM2=/dev/ttyUSB0" with
    // "COM2=/dev/ttyUSB1" repeats a name for two devices. The first would have two targets share
    // one port, the second would make the output ambiguous.
    QSet<QString> names, devices;
    for (const QString &given : std::as_const(specs)) {
        const std::optional<Target> target = parseTarget(given, &error);
        if (!target)
            return error;
        if (devices.contains(target->device) || names.contains(target->name))
            return QStringLiteral("%1 is given twice").arg(given.trimmed());
        devices << target->device;
        names << target->name;
        request.targets << *target;
    }
    const QString name = commandName(request.command);
    // The ports command talks to no drive, so an empty list is right for it. The options that name
    // drives were already refused for it in parseCommandLine.
    if (request.command == CliCommand::Ports)
        return std::nullopt;
    if (request.targets.isEmpty())
        return QStringLiteral("%1 needs a drive: --port DEVICE (or --simulated-drive)").arg(name);
    // Counts targets from all sources together, so --simulated-drive plus one --port is already
    // two and is refused for read, write, faults and identify.
    if (request.command != CliCommand::Provision && request.command != CliCommand::Tune && request.targets.size() > 1)
        return QStringLiteral("%1 talks to one drive: give one --port (provision and tune take many)").arg(name);
    return std::nullopt;
}
// A number as the command line gives it; nothing when it is not one.
std::optional<double> number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

// Fills the tune fields of the request; called only when the command is tune, as --test-current is
// required here. Fields whose option is absent keep the defaults of CliRequest. It returns the
// reason for a refusal, or nothing when all is in order.
std::optional<QString> parseTuneOptions(const QCommandLineParser &parser, CliRequest &request)
{
    if (parser.isSet(QStringLiteral("keep")) && parser.isSet(QStringLiteral("revert")))
        return QStringLiteral("--keep and --revert: choose one");
    // No field is kept for --revert: keep being false already means that the starting gains are
    // written back, so --revert merely spells out the default.
    request.keep = parser.isSet(QStringLiteral("keep"));
    request.withAuto = parser.isSet(QStringLiteral("with-auto"));
    // There is deliberately no fallback value for the current: testCurrent starts at 0, which the
    // check below would itself refuse.
    if (!parser.isSet(QStringLiteral("test-current")))
        return QStringLiteral("tune needs --test-current AMPS: the current of every step test");
    const QString amps = parser.value(QStringLiteral("test-current"));
    const std::optional<double> current = number(amps);
    // Current Tuning's rule: a step of 0 A teaches nothing, and the I-test box keeps to its range.
    if (!current || !(*current > 0) || !SettingRanges::TestCurrent.contains(*current))
        return QStringLiteral("--test-current wants amperes above 0 within %1, not \"%2\"")
            .arg(SettingRanges::TestCurrent.text(), amps);
    request.testCurrent = *current;
    if (parser.isSet(QStringLiteral("overshoot"))) {
        const std::optional<double> v = number(parser.value(QStringLiteral("overshoot")));
        // Both limits are allowed values. The typed text is quoted in the message instead of the
        // converted number, because there may be no number to show.
        if (!v || *v < TuneBounds::MinOvershoot || *v > TuneBounds::MaxOvershoot)
            return QStringLiteral("--overshoot wants a percentage from %1 to %2, not \"%3\"")
                .arg(TuneBounds::MinOvershoot)
                .arg(TuneBounds::MaxOvershoot)
                .arg(parser.value(QStringLiteral("overshoot")));
        request.overshoot = *v;
    }
    if (parser.isSet(QStringLiteral("budget"))) {
        bool ok = false;
        // toInt refuses fractions and values too large for an int, so "10.5" and "99999999999" end
        // in the same message as a word would.
        const int v = parser.value(QStringLiteral("budget")).trimmed().toInt(&ok);
        if (!ok || v < TuneBounds::MinBudget || v > TuneBounds::MaxBudget)
            return QStringLiteral("--budget wants a number of step tests from %1 to %2, not \"%3\"")
                .arg(TuneBounds::MinBudget)
                .arg(TuneBounds::MaxBudget)
                .arg(parser.value(QStringLiteral("budget")));
        request.budget = v;
    }
    return std::nullopt;
}
} // namespace

// Runs the checks in a fixed order and stops at the first refusal, so a command line with several
// mistakes reports one of them. The request is handed out only at the very end; no caller sees a
// half-filled one.
ParseOutcome parseCommandLine(const QStringList &args)
{
    QCommandLineParser parser;
    addOptions(parser);
    // parse() reports an error through its result, whereas QCommandLineParser::process() would
    // print and end the program itself. That keeps the choice of output and exit code with the
    // caller.
    if (!parser.parse(args))
        return usage(parser.errorText());
    // Tested ahead of help and version, so a password on the command line is refused even beside
    // --help.
    if (parser.isSet(QStringLiteral("password")))
        return usage(QStringLiteral("a password is never taken on the command line, where other users can read it "
                                    "in the process list: set CALIBRIX_PASSWORD, or type it when asked"));
    // Help and version are answered before a command is looked for, so "calibrix-cli --help" works
    // by itself. They carry no request but an Ok exit code, which sets them apart from a usage
    // error.
    if (parser.isSet(QStringLiteral("help")))
        return {std::nullopt, ExitCode::Ok, helpText()};
    if (parser.isSet(QStringLiteral("version")))
        return {std::nullopt, ExitCode::Ok, QStringLiteral("calibrix-cli %1\n").arg(QStringLiteral(CALIBRIX_VERSION))};

    // The parser has already taken out options and their values, so the command is the first
    // remaining word even when options stand before it.
    const QStringList positional = parser.positionalArguments();
    // The command names in this message and the next are written out by hand, as they are in
    // helpText; a new row in kCommands has to be added to these texts as well.
    if (positional.isEmpty())
        return usage(
            QStringLiteral("no command given (ports, identify, read, write, faults, provision, tune); see --help"));
    const CommandInfo *info = findCommand(positional.first());
    if (!info)
        return usage(QStringLiteral("unknown command \"%1\"; the commands are ports, identify, read, write, faults, "
                                    "provision, tune")
                         .arg(positional.first()));
    CliRequest request;
    request.command = info->command;
    const QString name = QString::fromLatin1(info->name);
    // The 1 stands for the command word itself. For write, files is 1, so two words are needed:
    // "write" alone has one and is refused here, while "write a.kvd b.kvd" has three and the next
    // check names b.kvd, at index 2, as the unexpected one.
    if (positional.size() < 1 + info->files)
        return usage(QStringLiteral("%1 needs a parameter file (.kvd)").arg(name));
    if (positional.size() > 1 + info->files)
        return usage(QStringLiteral("%1: unexpected argument \"%2\"").arg(name, positional.at(1 + info->files)));
    if (info->files > 0)
        request.file = positional.at(1);

    // Options that do not belong to this command are refused, not ignored:
    // a --store that silently does nothing would be worse than none.
    for (QString option : parser.optionNames()) {
        // Without this step -o would miss its row in commandOptions and be accepted by commands
        // that have no output file. The message then shows it as --output.
        if (option == QLatin1String("o"))
            option = QStringLiteral("output");
        const auto it = commandOptions().constFind(option);
        const QString shown = option.size() == 1 ? QStringLiteral("-") + option : QStringLiteral("--") + option;
        // Two cases are refused: an option with a row that leaves out this command, and an option
        // without a row when the command is ports. So "read --trace" passes, since trace has no
        // row, and "ports --trace" does not.
        if (it != commandOptions().cend() && !it->contains(request.command))
            return usage(QStringLiteral("%1 does not apply to %2").arg(shown, name));
        if (it == commandOptions().cend() && request.command == CliCommand::Ports)
            return usage(QStringLiteral("%1 does not apply to ports").arg(shown));
    }

    // Comes after the option check, so "read --ports-from FILE" is refused before the file is
    // touched, and before the job count below, which depends on the number of targets.
    if (const auto error = collectTargets(parser, request))
        return usage(*error);

    if (parser.isSet(QStringLiteral("user")) && parser.isSet(QStringLiteral("admin")))
        return usage(QStringLiteral("--user and --admin: choose one"));
    // User applies both when --user is given and when neither option is.
    request.account = parser.isSet(QStringLiteral("admin")) ? Account::Administrator : Account::User;
    request.json = parser.isSet(QStringLiteral("json"));
    request.output = parser.value(QStringLiteral("output"));
    request.store = parser.isSet(QStringLiteral("store"));
    request.verify = !parser.isSet(QStringLiteral("no-verify"));
    request.trace = parser.isSet(QStringLiteral("trace"));
    if (parser.isSet(QStringLiteral("fast-link")))
        request.profile = LinkProfile::Fast;
    // Storing makes the values permanent in EEPROM, so it is tied to a read-back that has
    // confirmed them.
    if (request.store && !request.verify)
        return usage(QStringLiteral("--store keeps only parameters that were read back as written: leave out "
                                    "--no-verify"));
    if (parser.isSet(QStringLiteral("clear"))) {
        // The lowercase, trimmed form is what is kept, so later code has just two spellings to
        // compare with: "ALL" is stored as "all". The message still quotes what was typed.
        request.clear = parser.value(QStringLiteral("clear")).trimmed().toLower();
        if (request.clear != QLatin1String("current") && request.clear != QLatin1String("all"))
            return usage(
                QStringLiteral("--clear wants current or all, not \"%1\"").arg(parser.value(QStringLiteral("clear"))));
    }
    if (parser.isSet(QStringLiteral("report"))) {
        request.report = parser.value(QStringLiteral("report"));
        // Only the comparison uses the lowercase copy. The report name keeps its own spelling, so
        // "Run.CSV" is accepted and stored unchanged.
        const QString lower = request.report.toLower();
        if (!lower.endsWith(QLatin1String(".csv")) && !lower.endsWith(QLatin1String(".json")))
            return usage(QStringLiteral("--report %1: the name must end in .csv or .json").arg(request.report));
    }
    if (parser.isSet(QStringLiteral("jobs"))) {
        bool ok = false;
        request.jobs = parser.value(QStringLiteral("jobs")).trimmed().toInt(&ok);
        // Refusing 0 here is what allows 0 to mean "not given" further down.
        if (!ok || request.jobs < 1)
            return usage(QStringLiteral("--jobs wants a number of drives from 1 up, not \"%1\"")
                             .arg(parser.value(QStringLiteral("jobs"))));
    }
    // For other commands the tune options were already refused in the loop above, so skipping this
    // step loses nothing.
    if (request.command == CliCommand::Tune) {
        if (const auto error = parseTuneOptions(parser, request))
            return usage(*error);
    }
    request.allowOutsideRange = parser.isSet(QStringLiteral("allow-outside-range"));
    request.byPosition = parser.isSet(QStringLiteral("by-position"));
    if (request.jobs == 0)
        request.jobs = defaultJobs();
    // More jobs than drives would have nothing to do, so the number is cut to the targets: 8 jobs
    // for 3 drives become 3, and 2 jobs for 5 drives stay 2. The inner max keeps the result from
    // dropping to 0 for ports, which has no targets.
    request.jobs = std::min<int>(request.jobs, std::max<int>(1, int(request.targets.size())));

    // The simulated drive's options are checked once here; each simulated
    // target applies them again to a drive of its own.
    SimDrive scratch;
    QString simError;
    // This runs even when no target is simulated, so a malformed simulator option is refused
    // beside a real port too. The scratch drive is thrown away afterwards; only the verdict
    // counts.
    if (!applySimOptions(parser, scratch, &simError))
        return usage(simError);
    // The options travel on as text, and not as the drive configured above, so that each simulated
    // target can be set up separately from them.
    request.simArgs = simArguments(parser);
    return {request, ExitCode::Ok, {}};
}

// Joins three pieces: a handwritten introduction, the option list Qt formats from addOptions, and
// a handwritten ending. Only the middle piece follows a change to the options by itself; commands,
// exit codes and examples must be edited here.
QString helpText()
{
    QCommandLineParser parser;
    addOptions(parser);
    QString options = parser.helpText();
    // The parser's own first lines name the program by its path; ours say what it does.
    options = options.mid(options.indexOf(QLatin1String("Options:")));
    // The column layout is made of spaces inside the literals, and each line needs its own \n,
    // because adjacent literals are joined with nothing between them.
    return QStringLiteral(
               "Usage: calibrix-cli COMMAND [options]\n"
               "\n"
               "Reads, writes and provisions VX140 drives over their serial link, with the same frames, waits,\n"
               "attempts and checks as the Calibrix windows. No display is needed.\n"
               "\n"
               "Commands:\n"
               "  ports                          the host's serial devices: description, manufacturer, serial\n"
               "                                 number, VID:PID\n"
               "  identify --port DEV            the drive's model and firmware, as Log In shows them (no login:\n"
               "                                 Log In shows both before it asks for a password)\n"
               "  read --port DEV [-o FILE.kvd]  the sixteen parameters, in the parameter-set order; -o saves\n"
               "                                 them exactly as Save To Disk does\n"
               "  write --port DEV FILE.kvd      writes the file's parameters as Write RAM does, reads them back\n"
               "        [--store] [--no-verify]  and compares; --store then keeps them in EEPROM\n"
               "  faults --port DEV              the ten fault records, decoded; --clear current|all clears\n"
               "        [--clear current|all]    first, as Err Check's two buttons do\n"
               "  provision FILE.kvd --port DEV [--port DEV ...] [--ports-from FILE] [--store]\n"
               "        [--report FILE.csv|FILE.json] [--jobs N]\n"
               "                                 for every drive (one thread each, --jobs at once): identify,\n"
               "                                 read before, write, verify, store (--store), read after\n"
               "  tune --port DEV [--port DEV ...] --test-current AMPS [--overshoot PERCENT] [--budget N]\n"
               "        [--keep|--revert] [--with-auto] [--report FILE.csv|FILE.json] [--jobs N]\n"
               "                                 for every drive (one thread each): the guided tuning of the\n"
               "                                 Tune... dialog, step tests with the test current until the\n"
               "                                 shortest settling within the overshoot limit is found; then\n"
               "                                 the best gains stay in RAM (--keep) or the starting gains\n"
               "                                 are written back (--revert, the default). Nothing is stored\n"
               "                                 in EEPROM\n"
               "\n"
               "Parameter files: write and provision take a file only as Save To Disk writes it: the sixteen\n"
               "names of the parameter set in order, plain decimal numbers, each value one its register holds\n"
               "and inside its setting range (the ranges the windows check). --by-position takes lines whose\n"
               "names differ by their place, --allow-outside-range writes values outside their range; each\n"
               "line or value they let through is named on standard error and in the report.\n"
               "\n"
               "Logging in: read, write, faults, provision and tune log in as the windows do, as User (--user, the\n"
               "default) or Administrator (--admin). The password comes from the environment variable\n"
               "CALIBRIX_PASSWORD, or is asked for on the terminal without echo; it is never taken as an\n"
               "argument, never printed and never logged.\n"
               "\n") +
           options +
           QStringLiteral("\n"
                          "Simulated drives: --simulated-drive, or any device named sim:NAME (each one a drive of\n"
                          "its own), takes the simulated drive's options above, e.g. --set 31=2560, --fault\n"
                          "no-reply:12 or --plant kp-scale=3,delay=2.\n"
                          "\n"
                          "Exit status:\n"
                          "  0  everything asked was done (every drive, for provision)\n"
                          "  1  a file could not be read or written, or it was refused before anything was sent: a\n"
                          "     number not written out in plain digits, a negative value, a value its register cannot\n"
                          "     hold, a value outside its setting range (unless --allow-outside-range), a line whose\n"
                          "     name is not the parameter set's name at that place (unless --by-position)\n"
                          "  2  the command line cannot be used (nothing was sent)\n"
                          "  3  connection: a port that does not open, a drive that does not answer\n"
                          "  4  verification: a parameter read back differs from what was written\n"
                          "  5  provision, tune: some drives failed (or drives failed for different reasons)\n"
                          "  6  the drive refused the password\n"
                          "  7  tune: a drive's tuning stopped for safety (clipped, oscillating, a fault recorded,\n"
                          "     a starting step to learn nothing from) or found no gains within the limit; the\n"
                          "     starting gains were written back, and the reason is given\n"
                          "  130  stopped by SIGINT or SIGTERM: each drive finished its exchange in flight and was\n"
                          "       sent nothing more (no store); the report tells how far each one got. tune\n"
                          "       finishes the capture in flight and writes the starting gains back. A second\n"
                          "       signal ends the program at once\n"
                          "\n"
                          "Examples:\n"
                          "  calibrix-cli ports\n"
                          "  calibrix-cli identify --port /dev/ttyUSB0\n"
                          "  CALIBRIX_PASSWORD=1234 calibrix-cli read --simulated-drive -o drive.kvd\n"
                          "  calibrix-cli write --port COM1=/dev/ttyUSB0 drive.kvd --store\n"
                          "  calibrix-cli faults --port /dev/ttyUSB0 --clear all --json\n"
                          "  calibrix-cli provision line3.kvd --ports-from stations.txt --store --report run.csv\n"
                          "  calibrix-cli tune --port /dev/ttyUSB0 --port /dev/ttyUSB1 --test-current 1.5 --keep\n"
                          "        --report tuned.json\n");
}
