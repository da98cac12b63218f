#pragma once

#include <QString>

// The fixed texts of Parameters Configuration, exactly as the drive's users
// know them (full-width marks and blanks included): its titles, Label1's
// progress texts, then its message boxes. Qt Core only: the parameter core
// may use them as well as the window.
namespace Texts
{
inline const QString PromptBlankTitle = QStringLiteral(" Prompt");
inline const QString PromptLowerFullBangTitle = QStringLiteral("prompt！");
inline const QString ParamsLabelStart = QStringLiteral("Read and Write Parameters to Driver");
inline const QString ParamsLabelIdle = QStringLiteral("Read and Write Parameters to Drive");
inline const QString ParamsLabelReading = QStringLiteral("Data from the drive returns, please wait...");
inline const QString ParamsLabelWriting = QStringLiteral("Writing drive chip, please wait...");
inline const QString ParamsLabelStoring = QStringLiteral("Writing driver EEPROM, please wait…");
inline const QString ParamsLabelResetting = QStringLiteral(" Write drivers, please wait... ");
inline const QString ReadDone = QStringLiteral("Read finish successfully!");
inline const QString WriteDone = QStringLiteral("Write drive finish!");
inline const QString EepromDone = QStringLiteral("Write EEprom action is finished!");
inline const QString ResetDone = QStringLiteral("Reset finish successfully!");
inline const QString ReadBeforeWriting =
    QStringLiteral("Please read the data from the drive to open the preservation or already！");
inline const QString ReadBeforeSaving = QStringLiteral("Please read RAM before saving configuration to a file.！");
inline const QString ConfirmEeprom =
    QStringLiteral("Please confirm whether the parameters for the driver existing parameters！");
inline const QString ReadOrOpenBeforeSaving = QStringLiteral("Please read the drives or open has save the file！");
// With the file's path (%1) and the reason (%2).
inline const QString FileNotLoaded =
    QStringLiteral("The file could not be loaded:\n%1\n%2\nThe parameters were not changed.");
// With the database file (%1) and why (%2).
inline const QString DatabaseUnusable =
    QStringLiteral("The parameter database %1 cannot be used:\n%2\nThe parameters are shown, but not kept in it.");
// One line per row: name (%1), value (%2), register (%3); then the closing line.
inline const QString ValueDoesNotFit = QStringLiteral("%1 = %2 does not fit register %3.");
inline const QString NothingWritten = QStringLiteral("\nNothing was written to the drive.");
// After a write the sixteen are read back: one line per register that does
// not hold what was sent, name (%1), sent (%2), read back (%3), each with its unit.
inline const QString VerifyMismatchHead = QStringLiteral("The drive does not hold what was written:");
inline const QString VerifyMismatchLine = QStringLiteral("%1: sent %2, read back %3");
inline const QString VerifyMismatchTail = QStringLiteral("\nThe write was not verified.");
inline const QString VerifyMismatchTitle = QStringLiteral("Write not verified");
// Added to the Write EEprom question after a write that was not verified.
inline const QString EepromRamUnverified =
    QStringLiteral("\nThe drive's RAM was not verified after the last write: it may not hold what was sent.");
// An edited value refused: name (%1), the text typed (%2), the setting range (%3).
inline const QString EditRefused = QStringLiteral("%1: \"%2\" is not a value from %3.\nThe value was not changed.");
// A file chosen for the compare view that could not be read: path (%1), why (%2).
inline const QString FileNotCompared = QStringLiteral("The file could not be read:\n%1\n%2");
// Restore: the snapshots' labels (%1 their number), the preview's note (%1
// the label), and the message when there is none yet.
inline const QString SnapshotRead = QStringLiteral("%1: read by Read RAM");
inline const QString SnapshotBeforeWrite = QStringLiteral("%1: on the drive before Write RAM");
inline const QString SnapshotBeforeReset = QStringLiteral("%1: on the drive before Reset Driver");
inline const QString SnapshotBeforeRestore = QStringLiteral("%1: on the drive before Restore");
inline const QString RestoreNote = QStringLiteral("Restore writes back the values of snapshot %1.");
inline const QString NoSnapshot = QStringLiteral("There is no snapshot to restore yet: Read RAM takes one.");
// Shown in the preview of Reset Driver.
inline const QString ResetPreviewNote =
    QStringLiteral("Reset Driver writes the factory defaults and then stores them in the drive's EEPROM.");
} // namespace Texts
