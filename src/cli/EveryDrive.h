#pragma once

#include "cli/CliOptions.h"
#include "cli/ExitCode.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"

#include <QList>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// The label that messages logged from this thread carry (the drive's name).
void setThreadLogLabel(const QString &label);

// One thread per drive, at most `jobs` at a time, in the order given: the
// way provision and tune both work on many drives. `one(target, progress)`
// does one drive's whole job and returns its report; each line of progress
// goes to the drive's row of `board`, and its outcome ends the row
// (`okFormat` with the seconds it took, or the failure). Once a stop has
// been asked for (Interrupt), the drives not yet started are reported as
// interrupted, with nothing sent to them.
//
// Report: a DriveRunReport (target, exitCode, error, durationMs, ok(), result()).
template <typename Report>
QList<Report>
forEveryDrive(const QList<Target> &targets, int jobs, ProgressBoard *board, const QString &okFormat,
              const std::function<Report(const Target &, const std::function<void(const QString &)> &)> &one)
{
    std::vector<Report> reports(size_t(targets.size()));
    std::vector<std::unique_ptr<QThread>> threads;
    QSemaphore free(std::max(jobs, 1));
    const auto done = [board, &okFormat](int row, const Report &r) {
        if (board)
            board->set(row, r.ok() ? okFormat.arg(r.durationMs / 1000.0, 0, 'f', 1)
                                   : QStringLiteral("FAILED (%1): %2").arg(r.result(), r.error));
    };
    for (qsizetype i = 0; i < targets.size(); ++i) {
        free.acquire();
        const Target target = targets[i];
        if (Interrupt::requested()) {
            // Never touched: told so, and no thread is started for it.
            free.release();
            Report &r = reports[size_t(i)];
            r.target = target;
            r.exitCode = ExitCode::Interrupted;
            r.error = QStringLiteral("interrupted before it started; nothing was sent");
            done(int(i), r);
            continue;
        }
        Report *slot = &reports[size_t(i)];
        threads.emplace_back(QThread::create([&one, &free, &done, board, target, slot, i] {
            setThreadLogLabel(target.name);
            *slot = one(target, [board, i](const QString &stepText) {
                if (board)
                    board->set(int(i), stepText);
            });
            done(int(i), *slot);
            free.release();
        }));
        threads.back()->start();
    }
    for (const auto &t : threads)
        t->wait();
    return QList<Report>(reports.begin(), reports.end());
}
