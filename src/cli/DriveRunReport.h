#pragma once

#include "cli/CliOptions.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// What every per-drive report of calibrix-cli holds (provision's and
// tune's): the drive, who it said it is, and how its run ended.
struct DriveRunReport {
    Target target;
    std::optional<quint16> modelCode;
    std::optional<quint16> firmware;
    int exitCode = 0; // ExitCode of this drive alone
    QString error;    // why it failed, empty when it did not
    qint64 durationMs = 0;
    QStringList messages; // what the link reported on the way (replies that failed a check)

    bool ok() const { return exitCode == 0; }
    QString model() const;        // "VX140"; empty when unknown or not read
    QString firmwareText() const; // "V1.2"; empty when not read
    // "ok", "connection", "verification", "login refused", "tune failed" or
    // "interrupted"; provision never ends in "tune failed", tune never in
    // "verification".
    QString result() const;
};
