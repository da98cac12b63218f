#pragma once

#include <QString>

// The fixed texts of Current Tuning and Step Analysis, exactly as the
// drive's users know them.
namespace Texts
{
inline const QString PromptLowerTitle = QStringLiteral("prompt");
inline const QString TuningWillClose = QStringLiteral("Current loop testing interface will be closed!");
// Start with a test current above the step test's limit: the typed value
// (%1) and the limit (%2), in amperes. Yes starts the test with the limit.
inline const QString TestCurrentClamped =
    QStringLiteral("The I-test box holds %1 A, more than the %2 A the step test allows.\n"
                   "Start the test with %2 A?\n(No sends nothing to the drive.)");
inline const QString TestCurrentClampedTitle = QStringLiteral("I-test");
} // namespace Texts
