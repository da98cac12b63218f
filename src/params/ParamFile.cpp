#include "params/ParamFile.h"

#include "link/Numbers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryFile>
#include <cerrno>
#include <cmath>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{
QString tr(const char *text)
{
    return QCoreApplication::translate("ParamFile", text);
}

const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Text is in the system's encoding (UTF-8 after a byte-order mark); bytes
// that are not valid in it are taken one for one, so a name is never lost on
// the way in.
QString decode(const QByteArray &bytes, bool utf8)
{
    QStringDecoder dec(utf8 ? QStringConverter::Utf8 : QStringConverter::System, QStringConverter::Flag::Stateless);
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

// The number as the file writes it, or the reason it is not one.
std::optional<float> strictNumber(const QString &field, int lineNo, QString &reason)
{
    static const QRegularExpression plain(QStringLiteral("^[ \\t]*-?[0-9]+(\\.[0-9]+)?[ \\t]*$"));
    const QString shown = field.trimmed();
    if (!plain.match(field).hasMatch()) {
        if (shown.contains(QLatin1Char('e'), Qt::CaseInsensitive) && number(field))
            reason = tr("Line %1: \"%2\" has an exponent; write the number out in digits.").arg(lineNo).arg(shown);
        else if (shown.endsWith(QLatin1Char('.')) || shown.startsWith(QLatin1Char('.')) ||
                 shown.startsWith(QLatin1String("-.")))
            reason =
                tr("Line %1: \"%2\" is cut short: a decimal point needs digits on both sides.").arg(lineNo).arg(shown);
        else
            reason = tr("Line %1: \"%2\" is not a number as a parameter file writes one.").arg(lineNo).arg(shown);
        return std::nullopt;
    }
    const std::optional<float> v = number(field);
    if (!v)
        reason = tr("Line %1: \"%2\" is too large for a parameter.").arg(lineNo).arg(shown);
    return v;
}

QString tooLarge()
{
    return tr("Its first sixteen lines go on past %1 KiB, far more than a parameter file holds.")
        .arg(ParamFile::MaxReadBytes / 1024);
}

// Reads up to `max` bytes of an ordinary file into `out`. A pipe would make an
// ordinary open wait for a writer for good, so the file is opened without
// waiting and looked at before anything is read.
bool readHead(const QString &path, qint64 max, QByteArray &out, QString &reason)
{
    reason.clear();
    QFile file;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st = {};
    const bool statted = ::fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        reason = !statted              ? QString::fromLocal8Bit(std::strerror(errno))
                 : S_ISDIR(st.st_mode) ? tr("It is a folder, not a file.")
                                       : tr("It is a device, a pipe or a socket, not a file.");
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        reason = file.errorString();
        ::close(fd);
        return false;
    }
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        reason =
            info.isDir() ? tr("It is a folder, not a file.") : tr("It is a device, a pipe or a socket, not a file.");
        return false;
    }
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
#endif
    out = file.read(max);
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    return true;
}
} // namespace

ParamFile::LoadResult ParamFile::load(const QString &path, Reading reading)
{
    LoadResult result;
    QByteArray data;
    // One byte more than is used tells whether the file goes on past it.
    if (!readHead(path, MaxReadBytes + 1, data, result.reason))
        return result;
    const bool cut = data.size() > MaxReadBytes;
    data.truncate(MaxReadBytes);
    const bool bom = data.startsWith(kUtf8Bom);
    qsizetype pos = bom ? kUtf8Bom.size() : 0;
    Set set;
    for (int i = 0; i < ParamTable::Size; ++i) {
        result.badLine = i + 1;
        qsizetype end = pos < data.size() ? data.indexOf('\n', pos) : -1;
        if (end < 0 && cut) {
            result.reason = tooLarge();
            return result;
        }
        if (pos >= data.size()) {
            result.reason = tr("The file ends before line %1.").arg(i + 1);
            return result;
        }
        if (end < 0)
            end = data.size(); // the last line may lack its line end
        QByteArray raw = data.mid(pos, end - pos);
        pos = end + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString text = decode(raw, bom);
        const qsizetype eq = text.indexOf(QLatin1Char('='));
        if (eq < 0) {
            result.reason = tr("Line %1 has no \"=\".").arg(i + 1);
            return result;
        }
        const qsizetype next = text.indexOf(QLatin1Char('='), eq + 1);
        std::optional<float> v;
        if (reading == Reading::Lenient) {
            v = number(text.mid(eq + 1, next < 0 ? -1 : next - eq - 1));
            if (!v) {
                result.reason = tr("Line %1 has no number after \"=\".").arg(i + 1);
                return result;
            }
        } else {
            if (next >= 0) {
                result.reason = tr("Line %1 has a second \"=\".").arg(i + 1);
                return result;
            }
            v = strictNumber(text.mid(eq + 1), i + 1, result.reason);
            if (!v)
                return result;
        }
        set.names[size_t(i)] = text.left(eq);
        set.values[size_t(i)] = *v;
    }
    result.badLine = 0;
    result.set = set;
    return result;
}

QList<int> ParamFile::misnamedRows(const Set &set)
{
    static const ParamTable builtIn;
    QList<int> out;
    for (int i = 0; i < ParamTable::Size; ++i)
        if (set.names[size_t(i)].trimmed() != builtIn[i].Name)
            out << i;
    return out;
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
// True when `path` names nothing yet or an ordinary file (a link is followed).
// A device node or a pipe would be replaced by the renamed file, or read for good.
bool ordinaryOrAbsent(const QString &path, QString &reason)
{
#ifdef Q_OS_UNIX
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return true; // not there (or not reachable): the save itself tells why it fails
    if (S_ISREG(st.st_mode))
        return true;
    reason =
        S_ISDIR(st.st_mode) ? tr("It is a folder, not a file.") : tr("It is a device, a pipe or a socket, not a file.");
    return false;
#else
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return true;
    reason = info.isDir() ? tr("It is a folder, not a file.") : tr("It is a device, a pipe or a socket, not a file.");
    return false;
#endif
}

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
    return saveBytes(path, format(table), error);
}

bool ParamFile::saveBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    QString reason;
    if (!ordinaryOrAbsent(path, reason)) {
        if (error)
            *error = reason;
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeAll(file, bytes) || !file.commit()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool ParamFile::checkWritable(const QString &path, QString *error)
{
    QString reason;
    const QFileInfo info(path);
    const QFileInfo folder(info.absolutePath());
    if (!ordinaryOrAbsent(path, reason)) {
    } else if (!folder.exists()) {
        reason = tr("The folder %1 does not exist.").arg(QDir::toNativeSeparators(folder.filePath()));
    } else if (!folder.isDir()) {
        reason = tr("%1 is not a folder.").arg(QDir::toNativeSeparators(folder.filePath()));
    } else if (info.exists() && !info.isWritable()) {
        reason = tr("It may not be replaced: it is read-only.");
    } else {
        // The file is written beside its final place and renamed over it:
        // the folder must take a new file.
        QTemporaryFile probe(folder.filePath() + QStringLiteral("/.calibrix-probe-XXXXXX"));
        if (!probe.open())
            reason = tr("The folder %1 takes no new file: %2.")
                         .arg(QDir::toNativeSeparators(folder.filePath()), probe.errorString());
    }
    if (error)
        *error = reason;
    return reason.isEmpty();
}

bool ParamFile::readOrdinary(const QString &path, qint64 max, QByteArray &out, QString *reason)
{
    QString why;
    const bool ok = readHead(path, max, out, why);
    if (reason)
        *reason = why;
    return ok;
}
