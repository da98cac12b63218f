#pragma once

#include "cli/Provision.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The record of a provisioning run: one row per drive, as comma-separated
// text (a header line, fields quoted where they hold a comma, a quote or a
// line break) or as JSON. Parameter values are in display units, as in the
// parameter file; columns before_R / after_R are named by register R.
namespace ProvisionReport
{
QByteArray csv(const QList<DriveReport> &reports, const ParamTable &table);
QByteArray json(const QList<DriveReport> &reports, const ParamTable &table, int exitCode);
// Chooses the form by the name's ending (.csv or .json); the whole file or nothing.
bool save(const QString &path, const QList<DriveReport> &reports, const ParamTable &table, int exitCode,
          QString *error);
} // namespace ProvisionReport
