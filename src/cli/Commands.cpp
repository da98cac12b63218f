#include "cli/Commands.h"

#include "cli/DriveLogin.h"
#include "cli/DriveSession.h"
#include "cli/ExitCode.h"
#include "cli/FaultRecords.h"
#include "cli/Progress.h"
#include "cli/Provision.h"
#include "cli/Report.h"
#include "link/DriveIdentity.h"
#include "link/Numbers.h"
#include "link/PortDiscovery.h"
#include "link/Registers.h"
#include "params/ParamFile.h"
#include "params/ParameterTransfer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace
{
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

QString scaleText(ParamScale scale)
{
    switch (scale) {
    case ParamScale::Q10Amps: return QStringLiteral("word / 1024, 2 decimals");
    case ParamScale::MicroToMs: return QStringLiteral("word / 1000");
    case ParamScale::Plain: break;
    }
    return QStringLiteral("word");
}

QString gaveUp(quint16 reg, int attempts)
{
    return QStringLiteral("register %1 did not answer after %2 attempts").arg(reg).arg(attempts);
}

// A parameter read that stopped at `row`.
QString readGaveUp(const ParamTable &table, int row)
{
    if (row < 0 || row >= ParamTable::Size)
        return QStringLiteral("the link refused the request");
    return gaveUp(table[row].Register, ParameterTransfer::Attempts);
}

// The file's names and values in a table, or the reason it cannot be used.
std::optional<ParamTable> loadTable(const QString &path, QString *error)
{
    const ParamFile::LoadResult loaded = ParamFile::load(path);
    if (!loaded.set) {
        *error = loaded.badLine > 0 ? QStringLiteral("%1, line %2: %3").arg(path).arg(loaded.badLine).arg(loaded.reason)
                                    : QStringLiteral("%1: %2").arg(path, loaded.reason);
        return std::nullopt;
    }
    ParamTable table;
    for (int i = 0; i < ParamTable::Size; ++i) {
        table[i].Name = loaded.set->names[size_t(i)];
        table[i].Value = loaded.set->values[size_t(i)];
    }
    return table;
}

QString unfitText(const QList<ParameterTransfer::Unfit> &unfit)
{
    QStringList lines;
    for (const ParameterTransfer::Unfit &u : unfit)
        lines << QStringLiteral("%1 = %2 does not fit register %3").arg(u.name, shown(u.value)).arg(u.reg);
    return lines.join(QStringLiteral("; ")) + QStringLiteral("; nothing was sent");
}

QString accountName(Account account)
{
    return account == Account::Administrator ? QStringLiteral("Administrator") : QStringLiteral("User");
}
} // namespace

Commands::Commands(const CliRequest &request, QTextStream &out, QTextStream &err, Password::Sources passwords,
                   FILE *progress, bool progressOnTerminal)
    : request_(request), out_(out), err_(err), passwords_(std::move(passwords)), progress_(progress),
      progressOnTerminal_(progressOnTerminal)
{
}

int Commands::run()
{
    switch (request_.command) {
    case CliCommand::Ports: return ports();
    case CliCommand::Identify: return identify();
    case CliCommand::Read: return read();
    case CliCommand::Write: return write();
    case CliCommand::Faults: return faults();
    case CliCommand::Provision: return provision();
    }
    return ExitCode::Usage;
}

int Commands::fail(int code, const QString &why)
{
    err_ << "calibrix-cli: " << why << Qt::endl;
    return code;
}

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

void Commands::reportMessages(const QString &name, const QStringList &messages)
{
    for (const QString &m : messages)
        err_ << "calibrix-cli: " << name << ": the link reported " << m << Qt::endl;
}

// ---- ports -------------------------------------------------------------------

int Commands::ports()
{
    QList<PortInfo> devices = HostPortInfoSource().ports();
    std::sort(devices.begin(), devices.end(), [](const PortInfo &a, const PortInfo &b) { return a.device < b.device; });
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
    if (devices.isEmpty()) {
        out_ << "No serial devices." << Qt::endl;
        return ExitCode::Ok;
    }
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
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    QString error;
    if (!session.open(&error))
        return fail(ExitCode::Connection, error);
    const DriveLogin::Reads reads = DriveLogin::readIdentity(session.link());
    reportMessages(target.name, session.messages());
    if (!reads.ok)
        return fail(ExitCode::Connection,
                    target.name + QStringLiteral(": ") + gaveUp(reads.failedRegister, DriveLogin::Attempts));
    const QString model = DriveIdentity::modelName(*reads.model);
    const QString firmware = DriveIdentity::firmwareText(*reads.firmware);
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
    if (!session.open(error))
        return ExitCode::Connection;
    const DriveLogin::Reads reads = DriveLogin::readForLogin(session.link());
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

int Commands::read()
{
    if (!obtainPassword())
        return ExitCode::Usage;
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    QString error;
    if (const int code = connectAndLogIn(session, request_.account, password_, &error)) {
        reportMessages(target.name, session.messages());
        return fail(code, error);
    }
    ParamTable table;
    ParameterTransfer transfer(session.link(), session.access());
    const ParameterTransfer::ReadResult r = transfer.readRam(table);
    reportMessages(target.name, session.messages());
    if (!r.ok())
        return fail(ExitCode::Connection,
                    QStringLiteral("%1: read: %2").arg(target.name, readGaveUp(table, r.failedRow)));
    r.applyTo(table);

    if (request_.json) {
        QJsonArray list;
        for (int i = 0; i < ParamTable::Size; ++i) {
            const ParamEntry &e = table[i];
            list.append(QJsonObject{{QStringLiteral("register"), e.Register},
                                    {QStringLiteral("name"), e.Name},
                                    {QStringLiteral("value"), shown(e.Value).toDouble()},
                                    {QStringLiteral("word"), r.words[size_t(i)]},
                                    {QStringLiteral("scale"), scaleText(e.Scale)}});
        }
        out_ << json(QJsonObject{{QStringLiteral("port"), target.name},
                                 {QStringLiteral("device"), target.device},
                                 {QStringLiteral("parameters"), list}});
    } else {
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
                        .arg(r.words[size_t(i)], 5)
                        .arg(scaleText(e.Scale))
                 << Qt::endl;
        }
    }
    if (!request_.output.isEmpty() && !ParamFile::save(request_.output, table, &error))
        return fail(ExitCode::Failed, QStringLiteral("cannot save %1: %2").arg(request_.output, error));
    return ExitCode::Ok;
}

// ---- write -------------------------------------------------------------------

int Commands::write()
{
    QString error;
    const std::optional<ParamTable> table = loadTable(request_.file, &error);
    if (!table)
        return fail(ExitCode::Failed, QStringLiteral("cannot load ") + error);
    const ParameterTransfer::Values values = ParameterTransfer::valuesOf(*table);
    if (const auto unfit = ParameterTransfer::unfitValues(*table, values); !unfit.isEmpty())
        return fail(ExitCode::Failed, request_.file + QStringLiteral(": ") + unfitText(unfit));
    // The file is checked before anyone is asked for a password.
    if (!obtainPassword())
        return ExitCode::Usage;

    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    if (const int code = connectAndLogIn(session, request_.account, password_, &error)) {
        reportMessages(target.name, session.messages());
        return fail(code, error);
    }
    ParameterTransfer transfer(session.link(), session.access());
    const ParameterTransfer::WriteResult written = transfer.writeRam(*table, values);
    if (written.anyFailed()) {
        reportMessages(target.name, session.messages());
        QStringList regs;
        for (const quint16 r : written.failedRegisters(*table))
            regs << QString::number(r);
        return fail(ExitCode::Connection, QStringLiteral("%1: write: register %2 did not take the write after %3 "
                                                         "attempts")
                                              .arg(target.name, regs.join(QStringLiteral(", ")))
                                              .arg(RegisterAccess::Attempts));
    }
    out_ << "Wrote " << ParamTable::Size << " parameters to " << target.name << "." << Qt::endl;
    if (!request_.verify) {
        out_ << "Not read back (--no-verify)." << Qt::endl;
        reportMessages(target.name, session.messages());
        return ExitCode::Ok;
    }
    const ParameterTransfer::VerifyResult check = transfer.verify(*table, written.sent);
    if (check.status != ParameterTransfer::Status::Done) {
        reportMessages(target.name, session.messages());
        return fail(ExitCode::Connection,
                    QStringLiteral("%1: verify: %2").arg(target.name, readGaveUp(*table, check.readBack.failedRow)));
    }
    if (!check.ok()) {
        out_ << "Read back: " << check.mismatches.size() << " of " << ParamTable::Size << " differ:" << Qt::endl;
        for (const ParameterTransfer::Mismatch &m : check.mismatches)
            out_
                << QStringLiteral("  register %1 (%2): sent %3, read %4").arg(m.reg).arg(m.name).arg(m.sent).arg(m.read)
                << Qt::endl;
        if (request_.store)
            out_ << "Not stored in EEPROM." << Qt::endl;
        reportMessages(target.name, session.messages());
        return fail(ExitCode::Verification, target.name + QStringLiteral(": the drive does not hold what was written"));
    }
    out_ << "Read back: all " << ParamTable::Size << " as written." << Qt::endl;
    if (request_.store) {
        if (transfer.storeToEeprom() != ParameterTransfer::Status::Done) {
            reportMessages(target.name, session.messages());
            return fail(
                ExitCode::Connection,
                QStringLiteral("%1: store: %2").arg(target.name, gaveUp(Reg::Store, ParameterTransfer::Attempts)));
        }
        out_ << "Stored in EEPROM." << Qt::endl;
    }
    reportMessages(target.name, session.messages());
    return ExitCode::Ok;
}

// ---- faults ------------------------------------------------------------------

int Commands::faults()
{
    if (!obtainPassword())
        return ExitCode::Usage;
    const Target &target = request_.targets.first();
    DriveSession session(target, request_.simArgs, request_.profile);
    QString error;
    if (const int code = connectAndLogIn(session, request_.account, password_, &error)) {
        reportMessages(target.name, session.messages());
        return fail(code, error);
    }
    if (!request_.clear.isEmpty() && !FaultRecords::clear(session.link(), request_.clear == QLatin1String("all"))) {
        reportMessages(target.name, session.messages());
        return fail(ExitCode::Connection,
                    QStringLiteral("%1: clear: %2").arg(target.name, gaveUp(Reg::FaultClear, FaultRecords::Attempts)));
    }
    const std::optional<FaultRecords::Records> records = FaultRecords::read(session.link());
    reportMessages(target.name, session.messages());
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
    const std::optional<ParamTable> table = loadTable(request_.file, &error);
    if (!table)
        return fail(ExitCode::Failed, QStringLiteral("cannot load ") + error);
    ProvisionPlan plan;
    plan.table = *table;
    plan.values = ParameterTransfer::valuesOf(*table);
    if (const auto unfit = ParameterTransfer::unfitValues(*table, plan.values); !unfit.isEmpty())
        return fail(ExitCode::Failed, request_.file + QStringLiteral(": ") + unfitText(unfit));
    if (!obtainPassword())
        return ExitCode::Usage;
    plan.verify = request_.verify;
    plan.store = request_.store;
    plan.account = request_.account;
    plan.password = password_;
    plan.simArgs = request_.simArgs;
    plan.profile = request_.profile;

    QStringList names;
    for (const Target &t : request_.targets)
        names << t.name;
    ProgressBoard board(progress_, progressOnTerminal_, names);
    QList<DriveReport> reports = provisionAll(request_.targets, plan, request_.jobs, &board);
    const QList<PortInfo> devices = HostPortInfoSource().ports();
    for (DriveReport &r : reports)
        if (const auto d = findPort(devices, r.target.device))
            r.serialNumber = d->serialNumber;

    int code = overallExitCode(reports);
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
    for (const DriveReport &r : reports) {
        if (!r.ok())
            err_ << "calibrix-cli: " << r.target.name << ": " << r.error << Qt::endl;
        reportMessages(r.target.name, r.messages);
    }
    if (!request_.report.isEmpty() && !ProvisionReport::save(request_.report, reports, *table, code, &error)) {
        fail(ExitCode::Failed, QStringLiteral("cannot write the report %1: %2").arg(request_.report, error));
        if (code == ExitCode::Ok)
            code = ExitCode::Failed;
    }
    return code;
}
