/*
 * Turns the raw codes held in a drive's report into the words people read; a model or firmware
 * that was not read becomes an empty string.
 */
#include "cli/DriveRunReport.h"

#include "cli/ExitCode.h"
#include "link/DriveIdentity.h"

QString DriveRunReport::model() const
{
    return modelCode ? DriveIdentity::modelName(*modelCode) : QString();
}

QString DriveRunReport::firmwareText() const
{
    return firmware ? DriveIdentity::firmwareText(*firmware) : QString();
}

QString DriveRunReport::result() const
{
    switch (exitCode) {
    case ExitCode::Ok: return QStringLiteral("ok");
    case ExitCode::Verification: return QStringLiteral("verification");
    case ExitCode::LoginRefused: return QStringLiteral("login refused");
    case ExitCode::TuneFailed: return QStringLiteral("tune failed");
    case ExitCode::Interrupted: return QStringLiteral("interrupted");
    // Connection lands here, and so does a code not named above.
    default: return QStringLiteral("connection");
    }
}
