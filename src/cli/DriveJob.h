#pragma once

#include "cli/CliOptions.h"
#include "cli/DriveSession.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>

// What every per-drive job of calibrix-cli shares: its own drive session,
// the report it fills, its line of progress, and a run timed from its first
// step to its last whose report carries the session's messages.
//
// Report: a DriveRunReport (target, exitCode, error, durationMs, messages).
template <typename Report> class DriveJob
{
protected:
    DriveJob(const Target &target, const QStringList &simArgs, LinkProfile profile,
             const std::function<void(const QString &)> &progress)
        : progress_(progress), session_(target, simArgs, profile)
    {
        report_.target = target;
    }

    // Runs `steps`, then puts the time taken and the session's messages in the report.
    template <typename Steps> Report timed(Steps &&steps)
    {
        QElapsedTimer timer;
        timer.start();
        steps();
        report_.durationMs = timer.elapsed();
        report_.messages = session_.messages();
        return report_;
    }
    void step(const QString &text)
    {
        if (progress_)
            progress_(text);
    }
    void fail(int code, const QString &why)
    {
        report_.exitCode = code;
        report_.error = why;
    }

    const std::function<void(const QString &)> &progress_;
    Report report_;
    DriveSession session_;
};
