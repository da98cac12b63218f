/*
 * Closes the backend in use before switching; the first registered prefix that matches wins, even
 * over a longer one.
 */
#include "link/PortRouter.h"

bool PortRouter::open(const QString &device, const LineSettings &settings)
{
    if (active_ && active_->isOpen())
        active_->close();
    active_ = &fallback_;
    for (const auto &[prefix, backend] : std::as_const(backends_)) {
        if (device.startsWith(prefix)) {
            active_ = backend;
            break;
        }
    }
    return active_->open(device, settings);
}
