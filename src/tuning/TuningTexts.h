#pragma once

#include <QString>

// The texts of the tuning area's additions (Step Analysis' workbench and the
// kept capture history), one place for each.
namespace TuningTexts
{
inline const QString AnalysisTitle = QStringLiteral("Step Analysis");

// The drive's gains beside the history: Kp (%1), Ki (%2); with the opening
// gains Kp (%3) and Ki (%4) when they differ.
inline const QString DriveHolds = QStringLiteral("Drive holds Kp %1, Ki %2 — as Step Analysis opened");
inline const QString DriveHoldsChanged = QStringLiteral("Drive holds Kp %1, Ki %2 — changed from %3/%4");
inline const QString DriveNotRead = QStringLiteral("The drive's gains are not read yet: open Current Tuning.");
inline const QString DriveUnknown = QStringLiteral(
    "The drive's gains are not known: a write or read of them failed. Open Current Tuning to read them, or revert.");
inline const QString NeedsCurrentTuning =
    QStringLiteral("Gains go to the drive through Current Tuning: open it to apply or revert.");

// A capture's gain outside its setting range: name (%1), value (%2), range (%3).
inline const QString GainRefused = QStringLiteral("%1 %2 is not a value from %3.\nNothing was written to the drive.");

// The capture history kept across sessions could not be read: the file (%1),
// why (%2) and where it was set aside (%3).
inline const QString HistoryDamaged = QStringLiteral("The capture history of earlier sessions could not be "
                                                     "read:\n%1\n%2\nIt was left as %3 for inspection; this "
                                                     "session's captures go to a new file.");
inline const QString HistoryDamagedKept = QStringLiteral("The capture history of earlier sessions could not be "
                                                         "read:\n%1\n%2\nIt was left as it is for inspection; "
                                                         "this session's captures are not kept.");
// The history could not be written: why (%1, naming the file).
inline const QString HistoryNotSaved =
    QStringLiteral("The capture history could not be saved.\n%1\nThe file keeps what it held before.");
inline const QString HistoryTitle = QStringLiteral("Capture history");
} // namespace TuningTexts
