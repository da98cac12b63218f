#pragma once

#include "tuning/CaptureHistory.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Captures as comma-separated text, for spreadsheets and for loading back.
//
// Numbers are written in their shortest form that reads back to the same
// double, never with an exponent (0.0009765625, not 9.765625e-04); times as
// ISO 8601 with milliseconds and the UTC offset. No field is quoted except
// the free text of the history's "problem" column. Lines end in LF.
//
// A capture file:
//   # step captures,format,1
//   # capture,1,kp,1000,ki,200,itest,2,time,2026-03-05T10:11:12.345+01:00,period_ms,0.02,pretrigger,10
//   # capture,3,kp,1500,ki,200,itest,2,time,2026-03-05T10:12:40.001+01:00,period_ms,,pretrigger,
//   sample,time_ms,reference,current_1,current_3
//   0,0,2,0,0
//   1,0.02,2,0.0009765625,0
// One "# capture" line per capture, in column order, with its id; an unknown
// period or pre-trigger count is empty. Then one row per sample number:
// time_ms is sample x period, with no more decimals than the period, when
// every capture has the same known period (empty otherwise); reference is the test current when every capture has
// the same one (empty otherwise; each capture's own is in its line). A
// capture shorter than the longest leaves its later cells empty.
//
// A history file: a header row, then one row per capture, oldest first:
//   capture,baseline,time,kp,ki,itest,period_ms,onset,<StepMetrics::key of
//   every quantity>,problem
// baseline is 1 for the baseline and 0 otherwise; a missing figure is an
// empty cell.
namespace CaptureCsv
{
// The shortest decimal text that reads back to exactly `v`, without
// exponent. Not finite: empty.
QByteArray number(double v);

QByteArray captures(const QList<Capture> &captures);
QByteArray history(const CaptureHistory &history);

struct ParseResult {
    // Read back with their ids; colours are not stored and metrics are
    // measured again.
    QList<Capture> captures;
    QString error; // empty when the text was read
    int line = 0;  // 1-based line of the error
    bool ok() const { return error.isEmpty(); }
};
// Reads a capture file. Also takes CR LF line ends, numbers with an exponent
// (as a spreadsheet may save them) and capture settings it does not know
// (skipped); anything else out of place is an error naming its line.
ParseResult parseCaptures(const QByteArray &text);

// Writes the whole file or leaves any previous one as it was. On failure
// `error` says which file and why.
bool save(const QString &path, const QByteArray &bytes, QString *error = nullptr);
} // namespace CaptureCsv
