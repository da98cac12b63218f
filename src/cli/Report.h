#pragma once

#include "cli/Provision.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The record of a provisioning run: one row per drive, as comma-separated
// text (a header line, fields quoted where they hold a comma, a quote or a
// line break) or as JSON. Parameter values are in display units, as in the
// parameter file; columns before_R / after_R are named by register R.
// `notes` are what the run let through on request (--allow-outside-range,
// --by-position): the last CSV column of every row, "notes" in JSON.
// A field of comma-separated text: quoted (quotes doubled) where it holds a
// comma, a quote or a line break.
QString csvField(const QString &text);

namespace ProvisionReport
{
QByteArray csv(const QList<DriveReport> &reports, const ParamTable &table, const QStringList &notes = {});
QByteArray json(const QList<DriveReport> &reports, const ParamTable &table, int exitCode,
                const QStringList &notes = {});
// Chooses the form by the name's ending (.csv or .json); the whole file or
// nothing, as a parameter file is saved (see ParamFile::saveBytes).
bool save(const QString &path, const QList<DriveReport> &reports, const ParamTable &table, int exitCode, QString *error,
          const QStringList &notes = {});
} // namespace ProvisionReport
