#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdio>

// One progress line per drive. On a terminal the lines stay in place and
// are rewritten as each drive moves on; anywhere else (a pipe, a log file)
// every change is a plain line of its own, "NAME: step". Any thread may call it.
class ProgressBoard
{
public:
    ProgressBoard(FILE *out, bool terminal, const QStringList &names);

    void set(int row, const QString &text);

private:
    void draw(bool first);

    FILE *out_;
    bool terminal_;
    QStringList names_;
    QStringList texts_;
    int width_ = 0;
    QMutex mutex_;
};
