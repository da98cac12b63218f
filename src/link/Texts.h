#pragma once

#include <QString>

// The program's fixed texts: message boxes (text and title), the status
// panel's communication texts and the progress texts of Parameters
// Configuration, exactly as the drive's users know them (full-width marks
// and blanks included). Control captions stay with their controls, and the
// range messages of SystemConfig's setting boxes with their rules.
namespace Texts
{
// Titles. Each window has always used its own spelling.
inline const QString ComErrorTitle = QStringLiteral("Com Error！");
inline const QString ComErrTitle = QStringLiteral("Com Err！");     // Current Tuning, Parameters
inline const QString ComErrPlainTitle = QStringLiteral("Com Err!"); // Com Config
inline const QString LinkFaultTitle = QStringLiteral("通讯故障！");
inline const QString PromptTitle = QStringLiteral("Prompt");
inline const QString PromptBangTitle = QStringLiteral("Prompt!");
inline const QString PromptFullBangTitle = QStringLiteral("Prompt！");
inline const QString PromptBlankTitle = QStringLiteral(" Prompt");
inline const QString PromptLowerTitle = QStringLiteral("prompt");
inline const QString PromptLowerFullBangTitle = QStringLiteral("prompt！");
inline const QString TipsTitle = QStringLiteral("Tips!");

// The link.
inline const QString HostFault = QStringLiteral("上位机故障！");
inline const QString AddressFunctionFault = QStringLiteral("接收设备号功能码失败！");
inline const QString CrcFault = QStringLiteral("接收CRC失败！");
inline const QString CheckConnection = QStringLiteral("Please check connection and restart！");
// Err Check's Clear All erases the drive's fault history: asked first.
inline const QString ConfirmClearAll = QStringLiteral("Clear All erases the fault history the drive keeps. Erase it?");
inline const QString ConfirmClearAllTitle = QStringLiteral("Clear All");
inline const QString CheckCable = QStringLiteral("Please check if the communication cable or the drive is ok！");

// Panel 2 of the status bar.
inline const QString StatusBusy = QStringLiteral("In Communications Equipment……");
inline const QString StatusReadOver = QStringLiteral("Communication Over");
inline const QString StatusWriteOver = QStringLiteral("Communication Over！");

// The shell.
inline const QString ConfigureComFirst = QStringLiteral("Please configure COM first!");
inline const QString CloseOtherWindowFirst = QStringLiteral("Please shut down the other window first!");
inline const QString ComNotFound = QStringLiteral("Com Not found! Please confirm connection and reconnect!");
inline const QString PasswordWrong = QStringLiteral("The password is not correct, please enter again");
inline const QString PasswordMalformed = QStringLiteral("Password length or character is not correct");
inline const QString PasswordsDiffer = QStringLiteral("Enter the password is incorrect，please enter again");
inline const QString ConfirmPasswordChange = QStringLiteral("Confirm to modify user password！");
inline const QString PasswordChanged = QStringLiteral(" The modification completed");

// Current Tuning.
inline const QString TuningWillClose = QStringLiteral("Current loop testing interface will be closed!");
// Start with a test current above the step test's limit: the typed value
// (%1) and the limit (%2), in amperes. Yes starts the test with the limit.
inline const QString TestCurrentClamped =
    QStringLiteral("The I-test box holds %1 A, more than the %2 A the step test allows.\n"
                   "Start the test with %2 A?\n(No sends nothing to the drive.)");
inline const QString TestCurrentClampedTitle = QStringLiteral("I-test");

// SystemConfig.
inline const QString StopPulserFirst = QStringLiteral("Close the InternerPulser?");
inline const QString FilterTimeRange = QStringLiteral("Filtering time range is 0 to 6.4 ms");
inline const QString RepeatsRange = QStringLiteral("Repeats range is 0 to 65535");
inline const QString DistanceRange = QStringLiteral("Distance range is 0 to 655.35 r");
inline const QString IntervalRange = QStringLiteral("Interval range is 0 to 65535 ms");

// Parameters Configuration: Label1, then its message boxes.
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
inline const QString FileNotSaved =
    QStringLiteral("The file could not be saved:\n%1\n%2\nAny earlier file of that name is unchanged.");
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
