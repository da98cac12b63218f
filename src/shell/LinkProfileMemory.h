#pragma once

#include <QString>

class QSettings;

// Whether the engineer chose the fast link profile for a device, kept for the
// next session. Without settings nothing is kept; a program started with
// --fast-link offers the fast profile for every device.
class LinkProfileMemory
{
public:
    LinkProfileMemory(QSettings *settings, bool fastForAll) : settings_(settings), fastForAll_(fastForAll) {}

    bool fastFor(const QString &device) const;
    void remember(const QString &device, bool fast);

    // The settings key of a device; its path is encoded, so that its slashes
    // do not make groups.
    static QString keyOf(const QString &device);

private:
    QSettings *settings_;
    bool fastForAll_;
};
