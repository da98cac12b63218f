/*
 * Turns the finished reports of a provisioning run into CSV or JSON bytes and passes them to the
 * parameter file's writer. Register words go through one shared conversion to display units, so a
 * value reads alike in both forms. The CSV header and rows are built by separate code that must
 * keep the same column order. No state is held between calls, and everything comes from the
 * arguments.
 */
#include "cli/Report.h"

#include "link/Numbers.h"
#include "params/ParamFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would be
    // doubled too. The text a "b", c becomes "a ""b"", c".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

namespace
{

// The row is an index into the table, not a register number; that row's own conversion turns the
// raw word into display units.
QString shown(const ParamTable &table, int row, quint16 word)
{
    return Numbers::shortest(double(table[row].fromRegister(word)));
}

// The list is empty when nothing differed. One mismatch gives text such as "4: sent 100, read 99",
// whose comma makes csvField quote the whole field.
QString mismatchesText(const DriveReport &r)
{
    QStringList parts;
    for (const ParameterTransfer::Mismatch &m : r.mismatches)
        parts << QStringLiteral("%1: sent %2, read %3").arg(m.reg).arg(m.sent).arg(m.read);
    return parts.join(QStringLiteral("; "));
}

QJsonValue parameters(const ParamTable &table, const std::optional<ParameterTransfer::Words> &words)
{
    // Values that were not read become null, so a reader can tell them from an array of parameters
    // that happen to be zero.
    if (!words)
        return QJsonValue::Null;
    QJsonArray out;
    for (int i = 0; i < ParamTable::Size; ++i) {
        const quint16 w = (*words)[size_t(i)];
        // The value passes through its shortest text and back to a number, which keeps its digits
        // equal to those in the CSV. The unconverted register word stands beside it.
        out.append(QJsonObject{{QStringLiteral("register"), table[i].Register},
                               {QStringLiteral("name"), table[i].Name},
                               {QStringLiteral("value"), shown(table, i, w).toDouble()},
                               {QStringLiteral("word"), w}});
    }
    return out;
}
} // namespace

QByteArray ProvisionReport::csv(const QList<DriveReport> &reports, const ParamTable &table, const QStringList &notes)
{
    QStringList header{"port",  "device", "serial_number", "model", "firmware",   "result",
                       "error", "verify", "mismatches",    "store", "duration_ms"};
    // A register 5 gives the columns before_5 and after_5. The whole "before" block comes first,
    // then the whole "after" block, and the row loop below follows the same order.
    for (const char *when : {"before", "after"})
        for (const ParamEntry &e : table)
            header << QStringLiteral("%1_%2").arg(QLatin1String(when)).arg(e.Register);
    header << QStringLiteral("notes");
    const QString notesText = notes.join(QStringLiteral("; "));
    QString out = header.join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const DriveReport &r : reports) {
        QStringList row{r.target.name,
                        r.target.device,
                        r.serialNumber,
                        r.model(),
                        r.firmwareText(),
                        r.result(),
                        r.error,
                        DriveReport::text(r.verify),
                        mismatchesText(r),
                        DriveReport::text(r.store),
                        QString::number(r.durationMs)};
        // A set that was not read still adds one empty field per parameter; without them the later
        // columns of that row would shift left.
        for (const auto *words : {&r.before, &r.after})
            for (int i = 0; i < ParamTable::Size; ++i)
                row << (*words ? shown(table, i, (**words)[size_t(i)]) : QString());
        row << notesText;
        // Quoting waits until the row is complete so that each field passes through csvField once;
        // a second pass would double the quotes again.
        for (QString &field : row)
            field = csvField(field);
        out += row.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray ProvisionReport::json(const QList<DriveReport> &reports, const ParamTable &table, int exitCode,
                                 const QStringList &notes)
{
    QJsonArray drives;
    for (const DriveReport &r : reports) {
        QJsonArray mismatches;
        for (const ParameterTransfer::Mismatch &m : r.mismatches)
            mismatches.append(QJsonObject{{QStringLiteral("register"), m.reg},
                                          {QStringLiteral("name"), m.name},
                                          {QStringLiteral("sent"), m.sent},
                                          {QStringLiteral("read"), m.read}});
        // The exit code in here is the drive's own, while the one at the top level belongs to the
        // run. An unread model gives an empty "model" text but a null "modelCode".
        drives.append(QJsonObject{
            {QStringLiteral("port"), r.target.name},
            {QStringLiteral("device"), r.target.device},
            {QStringLiteral("serialNumber"), r.serialNumber},
            {QStringLiteral("model"), r.model()},
            {QStringLiteral("modelCode"), r.modelCode ? QJsonValue(*r.modelCode) : QJsonValue()},
            {QStringLiteral("firmware"), r.firmwareText()},
            {QStringLiteral("result"), r.result()},
            {QStringLiteral("exitCode"), r.exitCode},
            {QStringLiteral("error"), r.error},
            {QStringLiteral("verify"), DriveReport::text(r.verify)},
            {QStringLiteral("mismatches"), mismatches},
            {QStringLiteral("store"), DriveReport::text(r.store)},
            {QStringLiteral("durationMs"), qint64(r.durationMs)},
            {QStringLiteral("before"), parameters(table, r.before)},
            {QStringLiteral("after"), parameters(table, r.after)},
            {QStringLiteral("messages"), QJsonArray::fromStringList(r.messages)},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("exitCode"), exitCode},
                                     {QStringLiteral("notes"), QJsonArray::fromStringList(notes)},
                                     {QStringLiteral("drives"), drives}})
        .toJson(QJsonDocument::Indented);
}

bool ProvisionReport::save(const QString &path, const QList<DriveReport> &reports, const ParamTable &table,
                           int exitCode, QString *error, const QStringList &notes)
{
    // Any ending other than .json, in whatever case, gives CSV: run.JSON is JSON and run.txt is
    // CSV. The run's exit code is written in the JSON form only.
    const bool asJson = path.endsWith(QLatin1String(".json"), Qt::CaseInsensitive);
    const QByteArray bytes = asJson ? json(reports, table, exitCode, notes) : csv(reports, table, notes);
    return ParamFile::saveBytes(path, bytes, error);
}
