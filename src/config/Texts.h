#pragma once

#include <QString>

// SystemConfig's fixed texts, exactly as the drive's users know them. The
// range messages of its setting boxes stay with their rules.
namespace Texts
{
inline const QString TipsTitle = QStringLiteral("Tips!");
inline const QString StopPulserFirst = QStringLiteral("Close the InternerPulser?");
inline const QString FilterTimeRange = QStringLiteral("Filtering time range is 0 to 6.4 ms");
inline const QString RepeatsRange = QStringLiteral("Repeats range is 0 to 65535");
inline const QString DistanceRange = QStringLiteral("Distance range is 0 to 655.35 r");
inline const QString IntervalRange = QStringLiteral("Interval range is 0 to 65535 ms");
} // namespace Texts
