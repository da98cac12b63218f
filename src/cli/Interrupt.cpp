/*
 * Turns a stop signal into two things the drive threads can use: a flag they poll and a pipe that
 * wakes their event loops. A watch listens on the pipe in its own thread and deletes its owner
 * object there, which ends the transfers bound to it.
 */
#include "cli/Interrupt.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
std::atomic<bool> g_stop{false};
std::atomic<int> g_signals{0};
// A byte is written here on the first signal and never read: the read end
// stays readable, so every drive's notifier sees it, however late it looks.
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    // fetch_add returns the count before this signal: 0 lets the first go on, 1 sends the second
    // to _exit. Only async-signal-safe calls such as write and _exit may be used here, so no stdio
    // or Qt.
    if (g_signals.fetch_add(1) > 0) {
        static const char gone[] = "\ncalibrix-cli: stopped at once\n";
        [[maybe_unused]] const auto n = ::write(STDERR_FILENO, gone, sizeof gone - 1);
        ::_exit(Interrupt::ExitStatus);
    }
    static const char first[] = "\ncalibrix-cli: stopping: the exchanges in flight are finished, nothing more is "
                                "sent (again to stop at once)\n";
    [[maybe_unused]] const auto n = ::write(STDERR_FILENO, first, sizeof first - 1);
    // The flag is set before the byte is written, so a thread woken by the pipe already finds
    // requested() true.
    g_stop.store(true);
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto m = ::write(g_pipe[1], &byte, 1);
    }
}

bool makePipe()
{
    if (g_pipe[0] >= 0)
        return true;
    if (::pipe(g_pipe) != 0)
        return false;
    // Non-blocking mode keeps the handler's write from ever waiting and lets the drain loop in
    // reset() end once the pipe is empty.
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    return true;
}
} // namespace

void Interrupt::install()
{
    makePipe();
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Interrupt::requested()
{
    return g_stop.load();
}

void Interrupt::request()
{
    g_stop.store(true);
    if (makePipe()) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(g_pipe[1], &byte, 1);
    }
}

void Interrupt::reset()
{
    g_stop.store(false);
    g_signals.store(0);
    if (g_pipe[0] >= 0) {
        char buffer[64];
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
    }
}

Interrupt::Watch::Watch() : owner_(new QObject)
{
    // A stop asked for earlier leaves owner() null from the start.
    if (requested()) {
        stop();
        return;
    }
    if (!makePipe())
        return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { stop(); });
}

Interrupt::Watch::~Watch()
{
    notifier_.reset();
    delete owner_.data();
}

void Interrupt::Watch::stop()
{
    // The byte stays in the pipe, so an enabled notifier would fire again on each pass of the
    // event loop.
    if (notifier_)
        notifier_->setEnabled(false);
    delete owner_.data();
}
