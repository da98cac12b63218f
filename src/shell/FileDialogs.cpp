#include "shell/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace
{
// "*.*" means every file where the filter texts come from; elsewhere a name
// without a dot would be hidden by it.
QString forThisPlatform(const QStringList &filters)
{
#ifdef Q_OS_WIN
    return filters.join(QStringLiteral(";;"));
#else
    QStringList out;
    for (QString f : filters)
        out << f.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
    return out.join(QStringLiteral(";;"));
#endif
}
} // namespace

QString QtFileDialogs::openFileName(QWidget *parent, const QStringList &filters)
{
    return QFileDialog::getOpenFileName(parent, QString(), QString(), forThisPlatform(filters));
}

QString QtFileDialogs::saveFileName(QWidget *parent, const QStringList &filters)
{
    return QFileDialog::getSaveFileName(parent, QString(), QString(), forThisPlatform(filters));
}

QString FileDialogs::withSuffix(const QString &path, const QString &suffix)
{
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path.endsWith(QLatin1Char('.')) ? path + suffix : path + QLatin1Char('.') + suffix;
}
