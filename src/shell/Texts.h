#pragma once

#include <QString>

// The fixed texts of the shell, and the titles and messages the task
// windows share, exactly as the drive's users know them (full-width marks
// and blanks included). Each window has always used its own spelling of a
// title. Control captions stay with their controls.
namespace Texts
{
inline const QString ComErrorTitle = QStringLiteral("Com Error！");
inline const QString ComErrTitle = QStringLiteral("Com Err！");     // Current Tuning, Parameters
inline const QString ComErrPlainTitle = QStringLiteral("Com Err!"); // Com Config
inline const QString PromptTitle = QStringLiteral("Prompt");
inline const QString PromptBangTitle = QStringLiteral("Prompt!");
inline const QString PromptFullBangTitle = QStringLiteral("Prompt！");
inline const QString CheckConnection = QStringLiteral("Please check connection and restart！");
inline const QString CheckCable = QStringLiteral("Please check if the communication cable or the drive is ok！");
inline const QString ConfigureComFirst = QStringLiteral("Please configure COM first!");
inline const QString CloseOtherWindowFirst = QStringLiteral("Please shut down the other window first!");
inline const QString ComNotFound = QStringLiteral("Com Not found! Please confirm connection and reconnect!");
inline const QString PasswordWrong = QStringLiteral("The password is not correct, please enter again");
inline const QString PasswordMalformed = QStringLiteral("Password length or character is not correct");
inline const QString PasswordsDiffer = QStringLiteral("Enter the password is incorrect，please enter again");
inline const QString ConfirmPasswordChange = QStringLiteral("Confirm to modify user password！");
inline const QString PasswordChanged = QStringLiteral(" The modification completed");
inline const QString FileNotSaved =
    QStringLiteral("The file could not be saved:\n%1\n%2\nAny earlier file of that name is unchanged.");
} // namespace Texts
