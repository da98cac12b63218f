#include "params/ParamFile.h"

#include "link/Numbers.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <cmath>

namespace
{
QString tr(const char *text)
{
    return QCoreApplication::translate("ParamFile", text);
}

// Text is in the system's encoding; bytes that are not valid in it are taken
// one for one, so a name is never lost on the way in.
QString decode(const QByteArray &bytes)
{
    QStringDecoder dec(QStringConverter::System, QStringConverter::Flag::Stateless);
    const QString text = dec(bytes);
    return dec.hasError() ? QString::fromLatin1(bytes) : text;
}

std::optional<float> number(const QString &field)
{
    bool ok = false;
    const double v = field.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || !std::isfinite(float(v)))
        return std::nullopt;
    return float(v);
}
} // namespace

ParamFile::LoadResult ParamFile::load(const QString &path)
{
    LoadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = file.errorString();
        return result;
    }
    Set set;
    for (int i = 0; i < ParamTable::Size; ++i) {
        result.badLine = i + 1;
        if (file.atEnd()) {
            result.reason = tr("The file ends before line %1.").arg(i + 1);
            return result;
        }
        QByteArray raw = file.readLine(MaxLineBytes + 1);
        if (raw.size() > MaxLineBytes || (!raw.endsWith('\n') && !file.atEnd())) {
            result.reason = tr("Line %1 is too long.").arg(i + 1);
            return result;
        }
        if (raw.endsWith('\n'))
            raw.chop(1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString text = decode(raw);
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0) {
            result.reason = tr("Line %1 has no \"=\".").arg(i + 1);
            return result;
        }
        const qsizetype next = text.indexOf(QLatin1Char('='), eq + 1);
        const std::optional<float> v = number(text.mid(eq + 1, next < 0 ? -1 : next - eq - 1));
        if (!v) {
            result.reason = tr("Line %1 has no number after \"=\".").arg(i + 1);
            return result;
        }
        set.names[size_t(i)] = text.left(eq);
        set.values[size_t(i)] = *v;
    }
    result.badLine = 0;
    result.set = set;
    return result;
}

QByteArray ParamFile::line(const QString &name, float value)
{
    QStringEncoder enc(QStringConverter::System);
    QByteArray out = enc(name);
    out += '=';
    out += std::signbit(value) && value != 0 ? '-' : ' ';
    out += Numbers::shortest(std::fabs(double(value))).toLatin1();
    out += " \r\n";
    return out;
}

QByteArray ParamFile::format(const ParamTable &table)
{
    QByteArray out;
    for (const ParamEntry &e : table)
        out += line(e.Name, e.Value);
    return out;
}

namespace
{
// Unbuffered, each write reaches the file at once, so a full disk shows here.
// Left in a buffer, the bytes would first be written by the flush inside
// commit(), which renames the file over the old one even when that flush
// fell short. A short write is followed by another for the rest, which then
// fails with the reason (no space left, file too large).
bool writeAll(QSaveFile &file, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}
} // namespace

bool ParamFile::save(const QString &path, const ParamTable &table, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, format(table)) || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}
