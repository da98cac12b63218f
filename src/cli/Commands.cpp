/*
 * Runs the command that was asked for and turns its outcome into text or JSON, error lines and an
 * exit status. Checks that need no drive (the parameter file, a writable output or report, the
 * password) come first, so a refusal there leaves the drives untouched. read(), write() and
 * faults() then work on the first target through connectAndLogIn(), while identify() opens it
 * without a login. provision() and tune() pack the request into a plan, hand all targets to
 * provisionAll() or tuneAll() and print the reports that come back. The methods share password_,
 * which obtainPassword() must have filled before a login or a plan uses it.
 */
#include "cli/Commands.h"

#include "cli/DriveLogin.h"
#include "cli/DriveSession.h"
#include "cli/ExitCode.h"
#include "cli/FaultRecords.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "cli/Provision.h"
#include "cli/Report.h"
#include "cli/Tune.h"
#include "link/DriveIdentity.h"
#include "link/Numbers.h"
#include "link/PortDiscovery.h"
#include "link/Registers.h"
#include "params/ParamFile.h"
#include "params/ParameterSession.h"
#include "params/ParameterTransfer.h"
#include "params/WritePlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace
{
// Takes an array or an object; any other kind of value comes out as an empty object. The indented
// form ends with its own line break, so callers add none.
QString json(const QJsonValue &value)
{
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
}

// A number as the parameter file and the grid show it.
QString shown(float value)
{
    return Numbers::shortest(double(value));
}

// Tells how a raw register word becomes the value shown beside it: with Q10Amps a word of 1536 is
// 1536 / 1024 = 1.50, with MicroToMs a word of 2500 is 2.5.
QString scaleText(ParamScale scale)
{
    switch (scale) {
    case ParamScale::Q10Amps: return QStringLiteral("word / 1024, 2 decimals");
    case ParamScale::MicroToMs: return QStringLiteral("word / 1000");
    // Plain leaves the switch for the return below it. There is no default label, so a compiler
    // can warn when a new scale has no case here.
    case ParamScale::Plain: break;
    }
    return QStringLiteral("word");
}

// `attempts` has to be the limit of the class that did the reading or writing (DriveLogin or
// FaultRecords), as nothing here knows it. The drive's name is left out; callers put it in front.
QString gaveUp(quint16 reg, int attempts)
{
    return QStringLiteral("register %1 did not answer after %2 attempts").arg(reg).arg(attempts);
}

// A parameter file as the command line takes it: read strictly, its names
// the parameter set's in order (unless --by-position), every value one its
// register can hold and (unless --allow-outside-range) inside its setting
// range, the same judgement as the window's write preview. `notes` are what
// the options let through, for the output and the report.
struct CheckedFile {
    ParamTable table; // the parameter set's names, the file's values
    // One value per row of `table`, at the same index. These are what the transfer sends, while
    // the table gives the names and registers for the messages.
    ParameterTransfer::Values values{};
    // Empty when no option had to let anything through.
    QStringList notes;
};

// The number with its unit, such as "2.5 A" for 2.5 with the unit "A"; without a unit there is no
// trailing space.
QString valueText(const ParamEntry &entry, float value)
{
    const QString unit = entry.range().unitText();
    return shown(value) + (unit.isEmpty() ? QString() : QLatin1Char(' ') + unit);
}

// Judges the file in four stages: loading, names, what a register can hold, setting ranges. The
// first stage that fails ends the check with std::nullopt and its reason in `error`, but the
// stages after loading gather all their offending rows first, so one run shows everything wrong at
// that stage. Nothing here talks to a drive.
std::optional<CheckedFile> checkFile(const CliRequest &request, QString *error)
{
    const QString &path = request.file;
    const ParamFile::LoadResult loaded = ParamFile::load(path, ParamFile::Reading::Strict);
    // Path and reason go in with one arg() call on purpose. Chained calls would search the text
    // again after the first: a path such as "a%2.txt" would then have its own "%2" replaced by the
    // reason.
    if (!loaded.set) {
        // The reason names the line where there is one.
        *error = QStringLiteral("cannot load %1: %2").arg(path, loaded.reason);
        return std::nullopt;
    }
    CheckedFile out;
    // Only Value comes from the file; name, register and scale stay those of the parameter set. A
    // value therefore goes to the register of the row it stands in, whatever name the file gives
    // it, which is why the names are compared next.
    for (int i = 0; i < ParamTable::Size; ++i)
        out.table[i].Value = loaded.set->values[size_t(i)];
    // Taken only once the table is filled, since the checks below and the later transfer both go
    // by these values.
    out.values = ParameterTransfer::valuesOf(out.table);

    // A swapped or renamed line is refused: one file provisions many drives,
    // and a value in the wrong place would go to all of them.
    QStringList misnamed;
    for (const int row : ParamFile::misnamedRows(*loaded.set))
        misnamed << QStringLiteral("line %1 is \"%2\" where the parameter set has \"%3\" (register %4)")
                        .arg(row + 1)
                        .arg(loaded.set->names[size_t(row)].trimmed(), out.table[row].Name)
                        .arg(out.table[row].Register);
    if (!misnamed.isEmpty() && !request.byPosition) {
        *error = QStringLiteral("%1: %2; nothing was sent (--by-position takes the lines by their place all the same)")
                     .arg(path, misnamed.join(QStringLiteral("; ")));
        return std::nullopt;
    }
    for (const QString &m : std::as_const(misnamed))
        out.notes << QStringLiteral("--by-position: ") + m + QStringLiteral("; taken by its place");

    // What no register can hold is refused whatever the options: a negative
    // value too, which the link would round to 0 (-0.4) or wrap.
    QStringList unfit;
    // Runs after the name check, so a row named in these messages is either rightly named or was
    // accepted by its place.
    for (int i = 0; i < ParamTable::Size; ++i) {
        const ParamEntry &e = out.table[i];
        const float v = out.values[size_t(i)];
        // signbit() also catches -0.0, which a test for v < 0 would let pass.
        if (std::signbit(v) || !e.wireWord(v))
            unfit << QStringLiteral("%1 = %2 does not fit register %3").arg(e.Name, shown(v)).arg(e.Register);
    }
    if (!unfit.isEmpty()) {
        *error = path + QStringLiteral(": ") + unfit.join(QStringLiteral("; ")) + QStringLiteral("; nothing was sent");
        return std::nullopt;
    }

    // Comes after the check of what a register can hold, so --allow-outside-range can only let
    // through values that have already been found to fit their registers.
    QStringList outside;
    for (const WriteChange &c : outsideSettingRanges(out.table, out.values))
        outside << QStringLiteral("%1 = %2 is outside its setting range, %3")
                       .arg(c.name, valueText(out.table[c.row], c.after), c.range);
    if (!outside.isEmpty() && !request.allowOutsideRange) {
        *error = QStringLiteral("%1: %2; nothing was sent (--allow-outside-range writes them all the same)")
                     .arg(path, outside.join(QStringLiteral("; ")));
        return std::nullopt;
    }
    for (const QString &o : std::as_const(outside))
        out.notes << QStringLiteral("--allow-outside-range: ") + o + QStringLiteral("; written all the same");
    return out;
}

// Used both in the password prompt and in the refusal message, so the two name the account alike.
// Anything but Administrator reads as "User".
QString accountName(Account account)
{
    return account == Account::Administrator ? QStringLiteral("Administrator") : QStringLiteral("User");
}
} // namespace

// The request and both streams are kept as references and `progress` as a plain pointer, so all
// four must outlive this object. Only the password sources are moved in and owned.
Commands::Commands(const CliRequest &request, QTextStream &out, QTextStream &err, Password::Sources passwords,
                   FILE *progress, bool progressOnTerminal)
    : request_(request), out_(out), err_(err), passwords_(std::move(passwords)), progress_(progress),
      progressOnTerminal_(progressOnTerminal)
{
}

// The value returned is the exit status of the whole command; each method has already printed its
// own output and reasons by then.
int Commands::run()
{
    switch (request_.command) {
    case CliCommand::Ports: return ports();
    case CliCommand::Identify: return identify();
    case CliCommand::Read: return read();
    case CliCommand::Write: return write();
    case CliCommand::Faults: return faults();
    case CliCommand::Provision: return provision();
    case CliCommand::Tune: return tune();
    }
    // Reached only for a command value that has no case above.
    return ExitCode::Usage;
}

// Hands `code` back so that a caller can print the reason and leave in one statement, `return
// fail(...)`. Callers that go on afterwards, as with a report that could not be saved, ignore the
// result and keep their own status.
int Commands::fail(int code, const QString &why)
{
    err_ << "calibrix-cli: " << why << Qt::endl;
    return code;
}

// On false the reason is already on `err_`, so callers just return ExitCode::Usage without
// printing again. The one password obtained here serves all targets of the command.
bool Commands::obtainPassword()
{
    QString error;
    const auto password =
        Password::obtain(passwords_, QStringLiteral("%1 password: ").arg(accountName(request_.account)), &error);
    if (!password) {
        fail(ExitCode::Usage, error);
        return false;
    }
    password_ = *password;
    return true;
}

// Prints the whole list it is given, so a path through a command calls it once per drive, after
// the last exchange whose messages matter; a second call with the same session would repeat the
// lines.
void Commands::reportMessages(const QString &name, const QStringList &messages)
{
    for (const QString &m : messages)
        err_ << "calibrix-cli: " << name << ": the link reported " << m << Qt::endl;
}

// ---- ports -------------------------------------------------------------------

int Commands::ports()
{
    QList<PortInfo> devices = HostPortInfoSource().ports();
    // Ordered by device name as text, so COM10 comes before COM2.
    std::sort(devices.begin(), devices.end(), [](const PortInfo &a, const PortInfo &b) { return a.device < b.device; });
    // With no devices the output is still a valid, empty array; the sentence for an empty list
    // further down is for the text form alone.
    if (request_.json) {
        QJsonArray list;
        for (const PortInfo &d : devices)
            list.append(QJsonObject{{QStringLiteral("device"), d.device},
                                    {QStringLiteral("name"), d.name()},
                                    {QStringLiteral("description"), d.description},
                                    {QStringLiteral("manufacturer"), d.manufacturer},
                                    {QStringLiteral("serialNumber"), d.serialNumber},
                                    {QStringLiteral("vidPid"), d.usbId()}});
        out_ << json(list);
        return ExitCode::Ok;
    }
    // Finding no device is a valid answer, not a failure, hence ExitCode::Ok.
    if (devices.isEmpty()) {
        out_ << "No serial devices." << Qt::endl;
        return ExitCode::Ok;
    }
    // A negative width aligns left and pads to that many characters. A longer text is not cut; it
    // pushes the columns after it to the right. trimmed() removes the padding that would end the
    // line when the last columns are empty.
    out_ << QStringLiteral("%1  %2  %3  %4  %5")
                .arg(QStringLiteral("Device"), -20)
                .arg(QStringLiteral("VID:PID"), -9)
                .arg(QStringLiteral("Serial number"), -16)
                .arg(QStringLiteral("Manufacturer"), -20)
                .arg(QStringLiteral("Description"))
                .trimmed()
         << Qt::endl;
    for (const PortInfo &d : devices)
        out_ << QStringLiteral("%1  %2  %3  %4  %5")
                    .arg(d.device, -20)
                    .arg(d.usbId(), -9)
                    .arg(d.serialNumber, -16)
                    .arg(d.manufacturer, -20)
                    .arg(d.description)
                    .trimmed()
             << Qt::endl;
    return ExitCode::Ok;
}

// ---- identify ----------------------------------------------------------------

int Commands::identify()
{
    // Only the first target is used, and first() needs a list that is not empty, so the request
    // must name at least one target by the time it gets here.
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    QString error;
    if (!session.open(&error))
        return fail(ExitCode::Connection, error);
    // Identity is read without a login, so this command asks for no password.
    const DriveLogin::Reads reads = DriveLogin::readIdentity(session.link());
    // Printed before the result is checked, so that the link's messages also appear when the read
    // failed.
    reportMessages(target.name, session.messages());
    // Past this check model and firmware are dereferenced without another test, so `ok` has to
    // mean that both were read.
    if (!reads.ok)
        return fail(ExitCode::Connection,
                    target.name + QStringLiteral(": ") + gaveUp(reads.failedRegister, DriveLogin::Attempts));
    const QString model = DriveIdentity::modelName(*reads.model);
    const QString firmware = DriveIdentity::firmwareText(*reads.firmware);
    // For a model code without a known name the JSON carries an empty "model", and "modelCode"
    // still gives the number. The text form shows the code in place of the name.
    if (request_.json) {
        out_ << json(QJsonObject{{QStringLiteral("port"), target.name},
                                 {QStringLiteral("device"), target.device},
                                 {QStringLiteral("model"), model},
                                 {QStringLiteral("modelCode"), *reads.model},
                                 {QStringLiteral("firmware"), firmware},
                                 {QStringLiteral("firmwareValue"), *reads.firmware}});
        return ExitCode::Ok;
    }
    out_ << "Driver: " << (model.isEmpty() ? QStringLiteral("(unknown model code %1)").arg(*reads.model) : model)
         << Qt::endl;
    out_ << "Firmware: " << firmware << Qt::endl;
    return ExitCode::Ok;
}

// ---- read --------------------------------------------------------------------

namespace
{
// Opens the drive and logs in as Log In does; 0, or the exit status with the reason in `error`.
int connectAndLogIn(DriveSession &session, Account account, const QString &password, QString *error)
{
    // open() puts its own reason in `error`; the two failures further down compose theirs with the
    // drive's name.
    if (!session.open(error))
        return ExitCode::Connection;
    const DriveLogin::Reads reads = DriveLogin::readForLogin(session.link());
    // Has to come before the password is judged: a register that did not answer is a connection
    // failure and must not be reported as a refused password, which has its own exit status.
    if (!reads.ok) {
        *error = QStringLiteral("%1: log in: %2")
                     .arg(session.target().name, gaveUp(reads.failedRegister, DriveLogin::Attempts));
        return ExitCode::Connection;
    }
    if (!DriveLogin::accepts(reads, account, password)) {
        *error =
            QStringLiteral("%1: the drive refused the %2 password").arg(session.target().name, accountName(account));
        return ExitCode::LoginRefused;
    }
    return ExitCode::Ok;
}
} // namespace

// Saves the file last, after the parameters have been printed, so the values read are still on
// `out_` if saving fails.
int Commands::read()
{
    // A place the file cannot go is told before the drive is asked.
    if (QString why; !request_.output.isEmpty() && !ParamFile::checkWritable(request_.output, &why))
        return fail(ExitCode::Failed, QStringLiteral("cannot save %1: %2").arg(request_.output, why));
    if (!obtainPassword())
        return ExitCode::Usage;
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    QString error;
    // The condition is true for any status but 0, so a login that succeeds goes straight on. The
    // messages come before the reason because they often tell what led to it.
    if (const int code = connectAndLogIn(session, request_.account, password_, &error)) {
        reportMessages(target.name, session.messages());
        return fail(code, error);
    }
    ParameterSession params(session.link(), session.access());
    // One read of the whole parameter set. Its outcome carries the raw words, while the scaled
    // values end up in the session's table; both are indexed by the same row.
    const ParameterSession::Outcome r = params.read();
    reportMessages(target.name, session.messages());
    if (!r.ok())
        return fail(ExitCode::Connection, QStringLiteral("%1: read: %2").arg(target.name, r.failure(params.table())));
    const ParamTable &table = params.table();

    if (request_.json) {
        QJsonArray list;
        for (int i = 0; i < ParamTable::Size; ++i) {
            const ParamEntry &e = table[i];
            // The value goes through its shown text and back to a number, so JSON gives the same
            // figure as the text table instead of whatever digits the widened float would have.
            // "word" is the raw register content it was scaled from.
            list.append(QJsonObject{{QStringLiteral("register"), e.Register},
                                    {QStringLiteral("name"), e.Name},
                                    {QStringLiteral("value"), shown(e.Value).toDouble()},
                                    {QStringLiteral("word"), r.read.words[size_t(i)]},
                                    {QStringLiteral("scale"), scaleText(e.Scale)}});
        }
        out_ << json(QJsonObject{{QStringLiteral("port"), target.name},
                                 {QStringLiteral("device"), target.device},
                                 {QStringLiteral("parameters"), list}});
    } else {
        // Positive widths align right, used here for the numbers; negative ones align left, used
        // for the names.
        out_ << QStringLiteral("%1  %2  %3  %4  %5")
                    .arg(QStringLiteral("Reg"), 3)
                    .arg(QStringLiteral("Parameter"), -30)
                    .arg(QStringLiteral("Value"), 8)
                    .arg(QStringLiteral("Word"), 5)
                    .arg(QStringLiteral("Scale"))
             << Qt::endl;
        for (int i = 0; i < ParamTable::Size; ++i) {
            const ParamEntry &e = table[i];
            out_ << QStringLiteral("%1  %2  %3  %4  %5")
                        .arg(e.Register, 3)
                        .arg(e.Name, -30)
                        .arg(shown(e.Value), 8)
                        .arg(r.read.words[size_t(i)], 5)
                        .arg(scaleText(e.Scale))
                 << Qt::endl;
        }
    }
    // Writability was tested at the start, but saving can still fail by now, so the result is
    // checked again.
    if (!request_.output.isEmpty() && !ParamFile::save(request_.output, table, &error))
        return fail(ExitCode::Failed, QStringLiteral("cannot save %1: %2").arg(request_.output, error));
    return ExitCode::Ok;
}

// ---- write -------------------------------------------------------------------

int Commands::write()
{
    // The parameters go out first, then are read back and then stored, the last two only if asked
    // for. A single outcome tells how far that went, and the checks after the transfer follow the
    // same order, each one ruling out a stage so that the next can rely on it.
    QString error;
    const std::optional<CheckedFile> file = checkFile(request_, &error);
    if (!file)
        return fail(ExitCode::Failed, error);
    const ParamTable &table = file->table;
    // What the options let through is told on `err_` before the password prompt, so it can still
    // be reconsidered while nothing has been sent.
    for (const QString &note : file->notes)
        err_ << "calibrix-cli: " << note << Qt::endl;
    // The file is checked before anyone is asked for a password.
    if (!obtainPassword())
        return ExitCode::Usage;

    // Installed before the drive is opened, so that a signal during the login is noticed when the
    // watch is made after it.
    Interrupt::install();
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    if (const int code = connectAndLogIn(session, request_.account, password_, &error)) {
        reportMessages(target.name, session.messages());
        return fail(code, error);
    }
    // A signal ends the transfers after the exchange in flight.
    Interrupt::Watch watch;
    // No owner means that the interrupt has already come, so the transfer is not even started.
    if (!watch.owner())
        return fail(ExitCode::Interrupted,
                    target.name + QStringLiteral(": interrupted before writing; nothing was written"));
    // A store that went out is seen to its end.
    ParameterSession params(session.link(), session.access(), watch.owner(), table);
    // Locals are destroyed in reverse order: the parameter session goes first, then the watch
    // whose owner it was given, then the drive session whose link it uses. Keep the declarations
    // in this order.
    params.setStopCheck([] { return Interrupt::requested(); });
    params.setStoreOutlivesOwner(true);
    const ParameterSession::Outcome o = params.write(file->values, request_.verify, request_.store);
    using End = ParameterSession::Outcome::End;
    // For the failing returns below: the link's messages first, then the reason. The two returns
    // that report success call reportMessages() themselves.
    const auto failed = [&](int code, const QString &why) {
        reportMessages(target.name, session.messages());
        return fail(code, why);
    };
    // A stop before the first register is handled on its own, because the message after it looks
    // up the last row written as `written - 1`. With 5 written that is table[4]; with 0 it would
    // be an index of -1.
    if (o.end == End::Stopped && o.step == ParameterSession::Step::Write) {
        if (o.written.written == 0)
            return failed(ExitCode::Interrupted,
                          target.name + QStringLiteral(": interrupted before writing; nothing was written"));
        return failed(ExitCode::Interrupted,
                      QStringLiteral("%1: interrupted after register %2 (%3 of %4 written); not stored")
                          .arg(target.name)
                          .arg(table[o.written.written - 1].Register)
                          .arg(o.written.written)
                          .arg(ParamTable::Size));
    }
    if (o.end == End::Failed && o.step == ParameterSession::Step::Write)
        return failed(ExitCode::Connection, QStringLiteral("%1: write: %2").arg(target.name, o.failure(table)));
    // Both ways of ending early in the write stage have returned by now, so the full set has gone
    // out. This line stays true even if reading back or storing fails later.
    out_ << "Wrote " << ParamTable::Size << " parameters to " << target.name << "." << Qt::endl;
    if (!request_.verify) {
        out_ << "Not read back (--no-verify)." << Qt::endl;
        reportMessages(target.name, session.messages());
        return ExitCode::Ok;
    }
    // A stop during the write has returned above. A count equal to ParamTable::Size here means the
    // stop came after the last register was read back but before the store.
    if (o.end == End::Stopped) // while reading back, or once read back
        return failed(ExitCode::Interrupted,
                      QStringLiteral("%1: interrupted while reading back (%2 of %3 read); all written, not stored")
                          .arg(target.name)
                          .arg(o.read.count)
                          .arg(ParamTable::Size));
    if (o.end == End::Failed && o.step == ParameterSession::Step::Verify)
        return failed(ExitCode::Connection, QStringLiteral("%1: verify: %2").arg(target.name, o.failure(table)));
    // The differing parameters go to `out_` as part of the result and only the verdict to `err_`.
    // The EEPROM line is printed only when a store was asked for, since otherwise nobody expects
    // one.
    if (o.end == End::Mismatch) {
        out_ << params.mismatchText(o, ParameterSession::MismatchForm::Lines) << Qt::endl;
        if (request_.store)
            out_ << "Not stored in EEPROM." << Qt::endl;
        return failed(ExitCode::Verification,
                      target.name + QStringLiteral(": the drive does not hold what was written"));
    }
    // Stops, failed reads and mismatches have all returned before this point, so the read-back was
    // complete and equal.
    out_ << "Read back: all " << ParamTable::Size << " as written." << Qt::endl;
    // Write and verify failures have been dealt with, which leaves the store as the only stage
    // that can still have failed.
    if (o.end == End::Failed) // the store
        return failed(ExitCode::Connection, QStringLiteral("%1: store: %2").arg(target.name, o.failure(table)));
    // Goes by what was done, not by what the request asked for.
    if (o.stored)
        out_ << "Stored in EEPROM." << Qt::endl;
    reportMessages(target.name, session.messages());
    return ExitCode::Ok;
}

// ---- faults ------------------------------------------------------------------

int Commands::faults()
{
    // Clears first, if asked, and reads afterwards, so the records shown are those the drive holds
    // after the clearing.
    if (!obtainPassword())
        return ExitCode::Usage;
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    QString error;
    if (const int code = connectAndLogIn(session, request_.account, password_, &error)) {
        reportMessages(target.name, session.messages());
        return fail(code, error);
    }
    // An empty `clear` means that nothing is to be cleared, "all" clears all records, and any
    // other text clears the current one. A failed clear ends the command before the records are
    // read.
    if (!request_.clear.isEmpty() && !FaultRecords::clear(session.link(), request_.clear == QLatin1String("all"))) {
        reportMessages(target.name, session.messages());
        return fail(ExitCode::Connection,
                    QStringLiteral("%1: clear: %2").arg(target.name, gaveUp(Reg::FaultClear, FaultRecords::Attempts)));
    }
    const std::optional<FaultRecords::Records> records = FaultRecords::read(session.link());
    reportMessages(target.name, session.messages());
    // The records come as a whole or not at all, so there is no partial table to print.
    if (!records)
        return fail(ExitCode::Connection, QStringLiteral("%1: registers 16..25 did not answer after %2 attempts")
                                              .arg(target.name)
                                              .arg(FaultRecords::Attempts));
    if (request_.json) {
        QJsonArray list;
        for (int k = 0; k < FaultRecords::Count; ++k) {
            const quint16 v = (*records)[size_t(k)];
            list.append(QJsonObject{{QStringLiteral("record"), k},
                                    {QStringLiteral("value"), v},
                                    {QStringLiteral("faults"), QJsonArray::fromStringList(FaultRecords::decode(v))}});
        }
        // "cleared" is null when no clearing was asked for, otherwise the text of the option, so a
        // reader can tell the cases apart.
        out_ << json(QJsonObject{{QStringLiteral("port"), target.name},
                                 {QStringLiteral("device"), target.device},
                                 {QStringLiteral("cleared"), request_.clear.isEmpty() ? QJsonValue() : request_.clear},
                                 {QStringLiteral("records"), list}});
        return ExitCode::Ok;
    }
    if (!request_.clear.isEmpty())
        out_ << "Cleared " << (request_.clear == QLatin1String("all") ? "all records." : "the current record.")
             << Qt::endl;
    out_ << "Record  Value   Faults" << Qt::endl;
    for (int k = 0; k < FaultRecords::Count; ++k) {
        const quint16 v = (*records)[size_t(k)];
        const QStringList names = FaultRecords::decode(v);
        // The value is padded to four hexadecimal digits: 18 prints as 0x0012. A record that
        // decodes to no names prints "none", where JSON has an empty list.
        out_ << QStringLiteral("%1  0x%2  %3")
                    .arg(k, -6)
                    .arg(v, 4, 16, QLatin1Char('0'))
                    .arg(names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")))
             << Qt::endl;
    }
    return ExitCode::Ok;
}

// ---- provision ---------------------------------------------------------------

int Commands::provision()
{
    QString error;
    // The same check as for a single write, done once for all drives, so a bad file stops the run
    // before the first of them.
    const std::optional<CheckedFile> file = checkFile(request_, &error);
    if (!file)
        return fail(ExitCode::Failed, error);
    // A report that cannot be written is told before any drive is touched.
    if (!request_.report.isEmpty() && !ParamFile::checkWritable(request_.report, &error))
        return fail(ExitCode::Failed,
                    QStringLiteral("cannot write the report %1: %2 Nothing was sent.").arg(request_.report, error));
    for (const QString &note : file->notes)
        err_ << "calibrix-cli: " << note << Qt::endl;
    const ParamTable *table = &file->table;
    // Holds copies of all that a drive's run needs, so the plan is complete before provisionAll()
    // is called. The password has to be obtained before it is copied in.
    ProvisionPlan plan;
    plan.table = file->table;
    plan.values = file->values;
    if (!obtainPassword())
        return ExitCode::Usage;
    plan.verify = request_.verify;
    plan.store = request_.store;
    plan.account = request_.account;
    plan.password = password_;
    plan.simArgs = request_.simArgs;
    plan.profile = request_.profile;
    Interrupt::install();

    QStringList names;
    for (const Target &t : request_.targets)
        names << t.name;
    ProgressBoard board(progress_, progressOnTerminal_, names);
    // The reports come back together, so the table is printed after the whole run; until then the
    // board is what shows progress.
    QList<DriveReport> reports = provisionAll(request_.targets, plan, request_.jobs, &board);
    // Serial numbers are looked up by device once the runs are over. A drive whose port is no
    // longer listed keeps the serial number its report already had.
    const QList<PortInfo> devices = HostPortInfoSource().ports();
    for (DriveReport &r : reports)
        if (const auto d = findPort(devices, r.target.device))
            r.serialNumber = d->serialNumber;

    // The status is settled in steps: first from the drives, then replaced if the run was
    // interrupted, and last changed if the report could not be saved.
    int code = overallExitCode(reports);
    // 5 is the length of the heading "Drive", the narrowest the column may be; a name of 12
    // characters widens it to 12. size() is cast because std::max() needs both arguments of one
    // type.
    int width = 5;
    for (const QString &n : names)
        width = std::max(width, int(n.size()));
    out_ << QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                .arg(QStringLiteral("Drive"), -width)
                .arg(QStringLiteral("Result"), -13)
                .arg(QStringLiteral("Model"), -5)
                .arg(QStringLiteral("Firmware"), -8)
                .arg(QStringLiteral("Verify"), -8)
                .arg(QStringLiteral("Store"), -13)
                .arg(QStringLiteral("Time"))
         << Qt::endl;
    int succeeded = 0;
    for (const DriveReport &r : reports) {
        succeeded += r.ok() ? 1 : 0;
        // Milliseconds are shown as seconds with one decimal, so 12340 prints as "12.3 s".
        out_ << QStringLiteral("%1  %2  %3  %4  %5  %6  %7 s")
                    .arg(r.target.name, -width)
                    .arg(r.result(), -13)
                    .arg(r.model(), -5)
                    .arg(r.firmwareText(), -8)
                    .arg(DriveReport::text(r.verify), -8)
                    .arg(DriveReport::text(r.store), -13)
                    .arg(r.durationMs / 1000.0, 0, 'f', 1)
             << Qt::endl;
    }
    out_ << succeeded << " of " << reports.size() << " drives provisioned." << Qt::endl;
    // The link's messages are printed for drives that succeeded too; the error line is only for
    // those that did not.
    for (const DriveReport &r : reports) {
        if (!r.ok())
            err_ << "calibrix-cli: " << r.target.name << ": " << r.error << Qt::endl;
        reportMessages(r.target.name, r.messages);
    }
    // Takes precedence over whatever the drives returned, and is set before the report is saved so
    // that the report carries the same status.
    if (Interrupt::requested()) {
        code = ExitCode::Interrupted;
        out_ << "Interrupted: after the exchanges in flight the drives were sent nothing more." << Qt::endl;
    }
    // A report that cannot be saved turns a success into a failure, but does not hide a status
    // that already tells of a failed drive or an interrupt.
    if (!request_.report.isEmpty() &&
        !ProvisionReport::save(request_.report, reports, *table, code, &error, file->notes)) {
        fail(ExitCode::Failed, QStringLiteral("cannot write the report %1: %2").arg(request_.report, error));
        if (code == ExitCode::Ok)
            code = ExitCode::Failed;
    }
    return code;
}

// ---- tune --------------------------------------------------------------------

namespace
{
// One metric, chosen by a member pointer, rounded to a tenth: 4.37 becomes 44 / 10 = 4.4. It is
// "-" when there are no gains, when no samples back the metrics, or when the metric itself has no
// value.
QString figure(const std::optional<TunedGains> &g, Metric StepMetrics::*metric)
{
    if (!g || g->metrics.sampleCount == 0 || !((g->metrics).*metric).value)
        return QStringLiteral("-");
    return Numbers::shortest(std::round(*((g->metrics).*metric).value * 10) / 10);
}

// In samples: the period between samples is not known to the command line.
QString rise(const std::optional<TunedGains> &g)
{
    if (!g || g->metrics.sampleCount == 0 || !g->metrics.riseTime.samples.value)
        return QStringLiteral("-");
    return Numbers::shortest(std::round(*g->metrics.riseTime.samples.value * 10) / 10);
}

// Prefers milliseconds, to three decimals, and falls back to samples, to one decimal, when no time
// is known: 0.81234 becomes "0.812 ms" and 12.46 becomes "12.5 samples". The unit is part of the
// text because one column can hold both.
QString settling(const std::optional<TunedGains> &g)
{
    if (!g || g->metrics.sampleCount == 0)
        return QStringLiteral("-");
    const StepMetrics::Duration &d = g->metrics.settling2;
    if (d.ms.value)
        return Numbers::shortest(std::round(*d.ms.value * 1000) / 1000) + QStringLiteral(" ms");
    if (d.samples.value)
        return Numbers::shortest(std::round(*d.samples.value * 10) / 10) + QStringLiteral(" samples");
    return QStringLiteral("-");
}

// Needs no capture, unlike the figures above: gains that were only read still show here while the
// metrics beside them are "-".
QString gains(const std::optional<TunedGains> &g)
{
    return g ? QStringLiteral("Kp %1, Ki %2").arg(g->gains.kp).arg(g->gains.ki) : QStringLiteral("-");
}
} // namespace

int Commands::tune()
{
    QString error;
    // A report that cannot be written is told before any drive is touched.
    if (!request_.report.isEmpty() && !ParamFile::checkWritable(request_.report, &error))
        return fail(ExitCode::Failed,
                    QStringLiteral("cannot write the report %1: %2 Nothing was sent.").arg(request_.report, error));
    if (!obtainPassword())
        return ExitCode::Usage;
    // Filled completely before tuneAll() is called; the password must have been obtained by then.
    TunePlan plan;
    plan.settings.overshootLimit = request_.overshoot;
    plan.settings.budget = request_.budget;
    plan.settings.amps = request_.testCurrent;
    plan.keep = request_.keep;
    plan.withAuto = request_.withAuto;
    plan.account = request_.account;
    plan.password = password_;
    plan.simArgs = request_.simArgs;
    plan.profile = request_.profile;
    Interrupt::install();

    QStringList names;
    for (const Target &t : request_.targets)
        names << t.name;
    ProgressBoard board(progress_, progressOnTerminal_, names);
    const QList<TuneReport> reports = tuneAll(request_.targets, plan, request_.jobs, &board);

    // Here overallExitCode() is given the bare statuses, gathered from the reports.
    QList<int> codes;
    for (const TuneReport &r : reports)
        codes << r.exitCode;
    int code = overallExitCode(codes);
    int width = 5;
    for (const QString &n : names)
        width = std::max(width, int(n.size()));
    out_ << QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                .arg(QStringLiteral("Drive"), -width)
                .arg(QStringLiteral("Result"), -13)
                .arg(QStringLiteral("Gains"), -6)
                .arg(QStringLiteral("Kp, Ki"), -20)
                .arg(QStringLiteral("Rise"), -6)
                .arg(QStringLiteral("Overshoot %"), -11)
                .arg(QStringLiteral("Settling 2 %"), -16)
                .arg(QStringLiteral("Captures"))
         << Qt::endl;
    int succeeded = 0;
    for (const TuneReport &r : reports) {
        succeeded += r.ok() ? 1 : 0;
        // The starting gains with their capture if there is one, else the gains alone with empty
        // metrics, else nothing. In the second case the row shows Kp and Ki with dashes for the
        // figures.
        const std::optional<TunedGains> start =
            r.startCapture ? r.startCapture
                           : (r.start ? std::optional<TunedGains>(TunedGains{*r.start, {}}) : std::nullopt);
        // The rows point at `start` and into the report, which both last for this pass of the
        // loop; only the labels are copied.
        const std::pair<QString, const std::optional<TunedGains> *> rows[] = {{QStringLiteral("start"), &start},
                                                                              {QStringLiteral("best"), &r.best},
                                                                              {QStringLiteral("auto"), &r.driveAuto}};
        bool first = true;
        for (const auto &[label, g] : rows) {
            // The first row is printed even without gains, because it carries the drive's name,
            // result and number of captures. A drive that failed early thus still gets a line of
            // dashes, while empty "best" and "auto" rows are left out.
            if (!*g && !first)
                continue;
            out_ << QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8")
                        .arg(first ? r.target.name : QString(), -width)
                        .arg(first ? r.result() : QString(), -13)
                        .arg(label, -6)
                        .arg(gains(*g), -20)
                        .arg(rise(*g), -6)
                        .arg(figure(*g, &StepMetrics::overshoot), -11)
                        .arg(settling(*g), -16)
                        .arg(first ? QString::number(r.captures) : QString())
                 << Qt::endl;
            first = false;
        }
    }
    out_ << succeeded << " of " << reports.size() << " drives tuned." << Qt::endl;
    // What each drive holds now, as read back from it; nothing is stored in EEPROM.
    for (const TuneReport &r : reports) {
        // Works on the text in `left`. An empty one prints nothing, and any text other than the
        // three known ones is told as a state that could not be read back.
        if (r.left == QLatin1String("best"))
            out_ << r.target.name << " holds the best gains (in RAM only; store them in Parameters)." << Qt::endl;
        else if (r.left == QLatin1String("start"))
            out_ << r.target.name << " holds its starting gains." << Qt::endl;
        else if (r.left == QLatin1String("auto"))
            out_ << r.target.name << " holds the gains of the drive's Auto." << Qt::endl;
        else if (!r.left.isEmpty())
            out_ << r.target.name << ": what it holds now could not be read back: check the drive." << Qt::endl;
    }
    for (const TuneReport &r : reports) {
        if (!r.ok())
            err_ << "calibrix-cli: " << r.target.name << ": " << r.error << Qt::endl;
        reportMessages(r.target.name, r.messages);
    }
    // Set before the report is saved, as in provision(), so the saved status and the returned one
    // agree on an interrupt.
    if (Interrupt::requested()) {
        code = ExitCode::Interrupted;
        out_ << "Interrupted: each drive finished its capture in flight and got its starting gains back." << Qt::endl;
    }
    // Only a status of Ok is changed by a failed save; an earlier failure or interrupt is kept as
    // the exit status.
    if (!request_.report.isEmpty() && !TuneReportFile::save(request_.report, reports, code, &error)) {
        fail(ExitCode::Failed, QStringLiteral("cannot write the report %1: %2").arg(request_.report, error));
        if (code == ExitCode::Ok)
            code = ExitCode::Failed;
    }
    return code;
}
