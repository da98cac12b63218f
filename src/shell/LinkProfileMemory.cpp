/*
 * Keeps a key only for devices set to fast: choosing the other profile removes it, and a missing
 * key reads as false.
 */
#include "shell/LinkProfileMemory.h"

#include <QSettings>

QString LinkProfileMemory::keyOf(const QString &device)
{
    // For example, "/dev/ttyS0" becomes "%2Fdev%2FttyS0"; the encoded text is plain ASCII, so
    // fromLatin1 loses nothing.
    return QStringLiteral("link/fastProfile/") + QString::fromLatin1(device.toUtf8().toPercentEncoding());
}

bool LinkProfileMemory::fastFor(const QString &device) const
{
    if (fastForAll_)
        return true;
    return settings_ && !device.isEmpty() && settings_->value(keyOf(device), false).toBool();
}

void LinkProfileMemory::remember(const QString &device, bool fast)
{
    if (!settings_ || device.isEmpty())
        return;
    if (fast)
        settings_->setValue(keyOf(device), true);
    else
        settings_->remove(keyOf(device));
}
