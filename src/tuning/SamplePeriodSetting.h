#pragma once

#include <QSettings>
#include <QString>
#include <optional>

// The time between the drive's recorded step samples, as the engineer last
// gave it. Unset until given: the drive does not report it, and a wrong
// figure would put every duration in ms off, so nothing is assumed. The
// simulated drive states its own (StepModel::SamplePeriodMs) for the window
// to preset.
class SamplePeriodSetting
{
public:
    static constexpr const char *Key = "tuning/samplePeriodMs";

    // Reads and writes `settings`, which must outlive this object.
    explicit SamplePeriodSetting(QSettings &settings) : settings_(settings) {}

    // The stored period in ms; nothing when unset or when what is stored is
    // not a positive finite number.
    std::optional<double> get() const;
    // Stores a positive finite period, or removes the key for nothing.
    // Anything else is refused (false) and leaves the setting as it was.
    bool set(std::optional<double> periodMs);

private:
    QSettings &settings_;
};
