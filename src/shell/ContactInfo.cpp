/*
 * Reads "key=text" lines into one table, the built-in text first and a local file second, because
 * a later value replaces an earlier one.
 */
#include "shell/ContactInfo.h"

#include "shell/ShellFiles.h"

#include <QFile>
#include <QStringList>

namespace
{
// A file that cannot be opened reads as empty text, which changes nothing in apply().
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}
} // namespace

void ContactInfo::apply(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines with no '=' (-1) or no key before it (0). Only the first '=' splits, so
        // "Web=a=b" yields "a=b".
        if (eq <= 0)
            continue;
        values_.insert(line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed());
    }
}

ContactInfo ContactInfo::load()
{
    ContactInfo info;
    info.apply(readText(QStringLiteral(":/contact.ini")));
    const QString local = ShellFiles::locate(QStringLiteral("contact.ini"));
    if (!local.isEmpty())
        info.apply(readText(local));
    return info;
}
