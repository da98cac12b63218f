#pragma once

#include <QObject>
#include <QPointer>
#include <memory>

class QSocketNotifier;

// SIGINT and SIGTERM, taken so that a drive is never left half written
// without a word. The first signal asks every drive to stop: the exchange in
// flight is finished, nothing more is sent (no store), and the run ends with
// the report of what each drive went through. A second signal ends the
// program at once (exit status 130).
namespace Interrupt
{
constexpr int ExitStatus = 130;

// Installs the handlers; once per process, before any drive is touched.
void install();
// A stop was asked for (by a signal, or by request() in a test).
bool requested();
// Asks for a stop as the first signal does (for tests).
void request();
// Forgets a stop asked for (for tests).
void reset();

// Made in the thread that talks to a drive: `owner()` is the object the
// parameter transfers of that thread are bound to, and it is destroyed in
// that thread as soon as a stop is asked for, during one of the link's
// waits. A transfer bound to it then finishes the exchange in flight and
// sends nothing more.
class Watch : public QObject
{
public:
    Watch();
    ~Watch() override;

    QObject *owner() const { return owner_.data(); }

private:
    void stop();

    QPointer<QObject> owner_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
} // namespace Interrupt
