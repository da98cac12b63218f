#include "params/FillFlag.h"

#include "link/Numbers.h"

#include <QDir>
#include <QFile>

namespace
{
QString pathIn(const QString &dir)
{
    return QDir(dir).filePath(FillFlag::FileName);
}

// The flag is tiny; anything longer is not a flag file and is not read in full.
constexpr qint64 kMaxLine = 256;

// The new text goes over the old in place and the file is then cut to its
// length: no temporary file, no rename and no disk sync, a few microseconds.
// A program stopped between the two steps leaves the new lines followed by
// the old text's tail; every text ends its lines with CR LF, so the lines
// that are read are the new ones. A flag the disk lost (a power cut) reads
// as an older state or as 0: the fill itself is one database transaction,
// so no state of the flag can make the clean-up take a record that is not
// that fill's (it only takes records after the id it names).
bool write(const QString &dir, const QByteArray &text)
{
    QFile file(pathIn(dir));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    return file.write(text) == text.size() && file.resize(text.size());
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
