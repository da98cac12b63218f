#include "params/FillFlag.h"

#include "link/Numbers.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace
{
QString pathIn(const QString &dir)
{
    return QDir(dir).filePath(FillFlag::FileName);
}

// The flag is tiny; anything longer is not a flag file and is not read in full.
constexpr qint64 kMaxLine = 256;

bool write(const QString &dir, const QByteArray &text)
{
    QSaveFile file(pathIn(dir));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(text) == text.size() && file.commit();
}
} // namespace

FillFlag::State FillFlag::read(const QString &dir)
{
    State state;
    QFile file(pathIn(dir));
    if (!file.open(QIODevice::ReadOnly))
        return state;
    const QString first = QString::fromLatin1(file.readLine(kMaxLine));
    state.filling = Numbers::leadingNumber(first) == 1.0;
    if (!state.filling)
        return state;
    const QString second = QString::fromLatin1(file.readLine(kMaxLine)).trimmed();
    bool ok = false;
    const qint64 id = second.toLongLong(&ok);
    if (ok && id >= 0)
        state.fillFrom = id;
    return state;
}

bool FillFlag::writeFilling(const QString &dir, qint64 lastIdBefore)
{
    return write(dir, " 1 \r\n " + QByteArray::number(lastIdBefore) + " \r\n");
}

bool FillFlag::writeDone(const QString &dir)
{
    return write(dir, " 0 \r\n");
}
