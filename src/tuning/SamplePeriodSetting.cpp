/*
 * Keeps the sample period in the settings under one key and lets only positive finite numbers
 * through, on reading as well as on writing.
 */
#include "tuning/SamplePeriodSetting.h"

#include <cmath>

namespace
{
bool usable(double ms)
{
    // Infinity passes the comparison with 0, so it needs a test of its own.
    return std::isfinite(ms) && ms > 0;
}
} // namespace

std::optional<double> SamplePeriodSetting::get() const
{
    const QVariant stored = settings_.value(QLatin1String(Key));
    bool ok = false;
    const double ms = stored.toDouble(&ok);
    if (!stored.isValid() || !ok || !usable(ms))
        return std::nullopt;
    return ms;
}

bool SamplePeriodSetting::set(std::optional<double> periodMs)
{
    if (!periodMs) {
        settings_.remove(QLatin1String(Key));
        return true;
    }
    if (!usable(*periodMs))
        return false;
    settings_.setValue(QLatin1String(Key), *periodMs);
    return true;
}
