/*
 * Runs a callback at once on a free link; otherwise tests the link again after its release or a 1
 * ms timer.
 */
#include "link/WhenLinkFree.h"

#include "link/ModbusLink.h"

#include <QPointer>
#include <QTimer>

void whenLinkFree(ModbusLink &link, QObject *guard, std::function<void()> fn)
{
    if (!link.isHeld() && !link.inTransaction()) {
        fn();
        return;
    }
    ModbusLink *l = &link;
    // The link is tested again instead of calling fn directly, because another sequence may have
    // taken it before the queued call runs.
    auto retry = [l, guard = QPointer<QObject>(guard), fn = std::move(fn)]() mutable {
        if (guard)
            whenLinkFree(*l, guard, std::move(fn));
    };
    if (link.isHeld()) {
        QObject::connect(&link, &ModbusLink::released, guard, std::move(retry),
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    } else {
        // A single transaction outside any hold ends within its own waits.
        QTimer::singleShot(1, guard, std::move(retry));
    }
}
