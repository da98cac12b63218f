/*
 * Resolves a file name to a path by probing fixed places relative to the executable.
 */
#include "shell/ShellFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString ShellFiles::locate(const QString &name)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString candidates[] = {
        QDir(programDir).filePath(name),
        QDir(programDir).filePath(QStringLiteral("../share/calibrix/") + name),
    };
    // A folder of that name is passed over; cleanPath folds "/opt/bin/../share" into "/opt/share".
    for (const QString &path : candidates)
        if (QFileInfo(path).isFile())
            return QDir::cleanPath(path);
    return {};
}
