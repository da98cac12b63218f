/*
 * Turns command-line options into calls on a simulated drive, and back into an argument list.
 * addSimOptions must register the options before the parser reads the command line;
 * applySimOptions then checks the values and applies them in a fixed order of its own, whatever
 * order the user typed. simArguments rebuilds the options from the parser, so another drive can go
 * through the same steps. One table of fault names serves both the help text and the lookup.
 */
#include "sim/SimOptions.h"

#include "link/Registers.h"
#include "sim/SimDrive.h"
#include "sim/StepModel.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <optional>
#include <utility>

namespace
{
// Decimal, or hexadecimal with a 0x prefix; nothing else, so a typo is caught.
std::optional<long> parseInteger(QString text)
{
    text = text.trimmed();
    bool ok = false;
    long value = 0;
    // The prefix is removed by hand and the base is stated, so 0x1F gives 31 and 010 gives 10
    // rather than an octal 8.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toLong(&ok, 16);
    else
        value = text.toLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// A register value: 0..65535, or a negative 16-bit number given as such.
std::optional<quint16> parseWord(const QString &text)
{
    const auto v = parseInteger(text);
    if (!v || *v < -32768 || *v > 65535)
        return std::nullopt;
    // The mask keeps the two's complement bits: -1 becomes 65535 and -32768 becomes 32768.
    return quint16(*v & 0xFFFF);
}

std::optional<std::pair<QString, QString>> splitPair(const QString &text, QChar sep)
{
    const int at = text.indexOf(sep);
    // Refuses a missing separator (-1) and an empty part on either side. The split is at the first
    // separator, so 1=2=3 gives 1 and 2=3, which the number parser then rejects.
    if (at <= 0 || at == text.size() - 1)
        return std::nullopt;
    return std::make_pair(text.left(at), text.mid(at + 1));
}

const std::pair<const char *, SimFault> kFaultNames[] = {
    {"none", SimFault::None},
    {"no-reply", SimFault::NoReply},
    {"late-reply", SimFault::LateReply},
    {"bad-crc", SimFault::BadCrc},
    {"wrong-address", SimFault::WrongAddress},
    {"wrong-function", SimFault::WrongFunction},
    {"extra-bytes", SimFault::ExtraBytes},
    {"altered-echo", SimFault::AlteredEcho},
    {"vanish", SimFault::Vanish},
};

// Every option above takes a value.
const char *const kOptionNames[] = {"fault-record", "user-password", "admin-password", "model",
                                    "firmware",     "set",           "state",          "turnaround-ms",
                                    "fault",        "ignore-writes", "plant"};

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}
} // namespace

void addSimOptions(QCommandLineParser &parser)
{
    QStringList faults;
    for (const auto &[name, fault] : kFaultNames)
        faults << QString::fromLatin1(name);
    // The third string of each entry names its value; that is what makes QCommandLineParser expect
    // one. A new option also has to be added to kOptionNames, or simArguments will leave it out.
    parser.addOptions({
        {QStringLiteral("fault-record"),
         QStringLiteral("Sets fault record K (0..9) to BITS (decimal or 0x hex). Repeatable."),
         QStringLiteral("K=BITS")},
        {QStringLiteral("user-password"), QStringLiteral("The password of the User login."), QStringLiteral("N")},
        {QStringLiteral("admin-password"), QStringLiteral("The password of the Administrator login."),
         QStringLiteral("N")},
        {QStringLiteral("model"), QStringLiteral("Model code (85..89 name the family's models)."), QStringLiteral("N")},
        {QStringLiteral("firmware"), QStringLiteral("Firmware version x 10 (12 means 1.2)."), QStringLiteral("N")},
        {QStringLiteral("set"), QStringLiteral("Sets register REG to VALUE. Repeatable."), QStringLiteral("REG=VALUE")},
        {QStringLiteral("state"), QStringLiteral("EEPROM image file, kept across restarts."), QStringLiteral("FILE")},
        {QStringLiteral("turnaround-ms"), QStringLiteral("Time the drive takes before it answers."),
         QStringLiteral("MS")},
        {QStringLiteral("fault"),
         QStringLiteral("Misbehaves on the next COUNT requests (all when COUNT is left out): %1. "
                        "late-reply:K:MS answers request K MS ms late and ignores request K + 1.")
             .arg(faults.join(QStringLiteral(", "))),
         QStringLiteral("NAME[:COUNT]")},
        {QStringLiteral("ignore-writes"),
         QStringLiteral("Register REG answers every write with a good echo but keeps its value. Repeatable."),
         QStringLiteral("REG")},
        {QStringLiteral("plant"),
         QStringLiteral("The winding and loop of the step test, any of R=OHMS,L=HENRY,bus=VOLTS,delay=PERIODS,"
                        "kp-scale=X,ki-scale=X,noise=AMPS,seed=N (the rest as the default drive: %1).")
             .arg(StepModel::Plant{}.text()),
         QStringLiteral("KEY=VALUE,...")},
    });
}

bool applySimOptions(const QCommandLineParser &parser, SimDrive &drive, QString *error)
{
    // The EEPROM image comes first, so that values given on the command line win.
    if (parser.isSet(QStringLiteral("state"))) {
        const QString path = parser.value(QStringLiteral("state"));
        if (path.isEmpty())
            return fail(error, QStringLiteral("--state needs a file name"));
        // The file itself may be missing, since the first store creates it, but its folder must
        // exist. It is checked here because setStateFile reports nothing when it cannot read.
        const QFileInfo dir(QFileInfo(path).absolutePath());
        if (!dir.isDir())
            return fail(error, QStringLiteral("--state: folder %1 does not exist").arg(dir.filePath()));
        drive.setStateFile(path);
    }

    // Set through setValue because a Modbus write to the administrator password, firmware or model
    // register is answered with an exception.
    const std::pair<const char *, quint16> identity[] = {
        {"user-password", Reg::UserPassword},
        {"admin-password", Reg::AdminPassword},
        {"model", Reg::ModelCode},
        {"firmware", Reg::Firmware},
    };
    for (const auto &[name, reg] : identity) {
        const QString option = QString::fromLatin1(name);
        if (!parser.isSet(option))
            continue;
        const auto v = parseWord(parser.value(option));
        if (!v)
            return fail(
                error,
                QStringLiteral("--%1: \"%2\" is not a number from 0 to 65535").arg(option, parser.value(option)));
        drive.setValue(reg, *v);
    }

    // Handled after the identity options, so --set wins when both name the same register, and the
    // last of several --set for one register wins. For example, 0x40=-1 puts 65535 in register 64.
    for (const QString &item : parser.values(QStringLiteral("set"))) {
        const auto kv = splitPair(item, QLatin1Char('='));
        const auto reg = kv ? parseInteger(kv->first) : std::nullopt;
        const auto value = kv ? parseWord(kv->second) : std::nullopt;
        if (!reg || *reg < 0 || *reg > 65535 || !value)
            return fail(error,
                        QStringLiteral("--set: \"%1\" is not REG=VALUE with REG and VALUE from 0 to 65535").arg(item));
        drive.setValue(quint16(*reg), *value);
    }

    for (const QString &item : parser.values(QStringLiteral("fault-record"))) {
        const auto kv = splitPair(item, QLatin1Char('='));
        const auto k = kv ? parseInteger(kv->first) : std::nullopt;
        const auto bits = kv ? parseWord(kv->second) : std::nullopt;
        // setFaultRecord drops an index out of range without a word, so the range has to be
        // checked here for the user to hear of it.
        if (!k || *k < 0 || *k >= Reg::FaultRecordCount || !bits)
            return fail(error, QStringLiteral("--fault-record: \"%1\" is not K=BITS with K from 0 to 9").arg(item));
        drive.setFaultRecord(int(*k), *bits);
    }

    if (parser.isSet(QStringLiteral("turnaround-ms"))) {
        const QString text = parser.value(QStringLiteral("turnaround-ms"));
        bool ok = false;
        const double ms = text.trimmed().toDouble(&ok);
        if (!ok || ms < 0 || ms > 10000)
            return fail(error, QStringLiteral("--turnaround-ms: \"%1\" is not a time from 0 to 10000 ms").arg(text));
        drive.setTurnaroundMs(ms);
    }

    for (const QString &item : parser.values(QStringLiteral("ignore-writes"))) {
        const auto reg = parseInteger(item);
        if (!reg || *reg < 0 || *reg > 65535)
            return fail(error, QStringLiteral("--ignore-writes: \"%1\" is not a register from 0 to 65535").arg(item));
        // This blocks writes that come in as requests; values given with --set still take effect,
        // since setValue does not consult the ignored registers.
        drive.ignoreWritesTo(quint16(*reg));
    }

    if (parser.isSet(QStringLiteral("plant"))) {
        StepModel::Plant plant;
        QString why;
        if (!StepModel::Plant::parse(parser.value(QStringLiteral("plant")), &plant, &why))
            return fail(error, QStringLiteral("--plant: %1").arg(why));
        // The sample block keeps the response that the constructor computed with the default plant
        // until the next step test runs.
        drive.setPlant(plant);
    }

    if (parser.isSet(QStringLiteral("fault"))) {
        // value() returns the last --fault given, so several of them do not add up.
        const QString text = parser.value(QStringLiteral("fault")).trimmed();
        const QStringList parts = text.split(QLatin1Char(':'));
        // Three parts are reserved for the late-reply form: late-reply:3:250 delays the answer to
        // request 3 by 250 ms and leaves request 4 unanswered.
        if (parts.size() == 3) {
            // late-reply:K:MS: request K answered MS ms late, request K + 1 not at all.
            const auto k = parseInteger(parts[1]);
            bool msOk = false;
            const double ms = parts[2].trimmed().toDouble(&msOk);
            if (parts[0] != QLatin1String("late-reply") || !k || *k < 1 || *k > 1000000 || !msOk || ms < 0 ||
                ms > 60000)
                return fail(error, QStringLiteral("--fault: \"%1\" is not late-reply:K:MS with K from 1 up and MS "
                                                  "from 0 to 60000")
                                       .arg(text));
            drive.injectLateReplyAt(int(*k), ms);
            // Returns past the rest of the function, so an option handled below this block would
            // be skipped for this form.
            return true;
        }
        const int colon = text.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? text : text.left(colon);
        // -1 keeps the fault until it is cleared: plain bad-crc spoils every reply, bad-crc:2 the
        // next two.
        int count = -1;
        if (colon >= 0) {
            const auto c = parseInteger(text.mid(colon + 1));
            if (!c || *c < 1 || *c > 1000000)
                return fail(error, QStringLiteral("--fault: \"%1\" has no count from 1 up").arg(text));
            count = int(*c);
        }
        bool known = false;
        for (const auto &[faultName, fault] : kFaultNames) {
            if (name == QLatin1String(faultName)) {
                drive.injectFault(fault, count);
                known = true;
                break;
            }
        }
        if (!known)
            return fail(error, QStringLiteral("--fault: unknown fault \"%1\"").arg(name));
    }
    return true;
}

QStringList simArguments(const QCommandLineParser &parser)
{
    QStringList out;
    // The order of this list does not matter, as applySimOptions has its own, but values() keeps
    // the order of repeated options, so the last one still wins.
    for (const char *name : kOptionNames) {
        const QString option = QString::fromLatin1(name);
        // An option that was not given has no values and adds nothing. Name and value go out as
        // separate arguments, such as --model and 88.
        for (const QString &value : parser.values(option))
            out << QStringLiteral("--") + option << value;
    }
    return out;
}
