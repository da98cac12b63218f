/*
 * Turns step captures into comma-separated text and back, and writes such text to disk. captures()
 * and parseCaptures() are a pair: the reader insists on the exact column line that the writer
 * builds from the capture ids, so a change to one needs the same change in the other. Reading goes
 * line by line through a Reader, which first collects the capture settings, then checks the column
 * line, then adds one sample per capture from each row. The first error ends the reading and
 * empties the result. Metrics are not taken from the text but computed once all the samples are
 * in.
 */
#include "tuning/CaptureCsv.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <charconv>
#include <cmath>
#include <set>

namespace
{
// These are free functions with no QObject behind them, so the translation context is named here;
// translations of the messages are looked up under it.
QString tr(const char *text)
{
    return QCoreApplication::translate("CaptureCsv", text);
}

// Shared by captureLine() and parseCaptures(), so that what is written is recognised again. A line
// that starts with # but not with this whole prefix is a comment.
const QByteArray CapturePrefix = "# capture,";

// An invalid time gives an empty field. setting() refuses an empty time, so a capture must have a
// valid one to be read back.
QByteArray isoTime(const QDateTime &t)
{
    if (!t.isValid())
        return {};
    // Local times carry no offset in ISO text; give them theirs.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray optionalNumber(const std::optional<double> &v)
{
    return v ? CaptureCsv::number(*v) : QByteArray();
}

// A value shared by every capture, or nothing when they differ or any lacks it.
template <typename Get> std::optional<double> common(const QList<Capture> &captures, Get get)
{
    std::optional<double> shared;
    for (const Capture &c : captures) {
        const std::optional<double> v = get(c);
        // The doubles are compared exactly: 0.02 and 0.02 are shared, 0.02 and 0.020001 are not.
        // An empty list also ends with nothing shared.
        if (!v || (shared && *shared != *v))
            return std::nullopt;
        shared = v;
    }
    return shared;
}

// Decimals of the period as written: sample times keep to them, so that
// 3 x 0.1 is "0.3", not the nearest double's "0.30000000000000004".
int decimalsOf(double periodMs)
{
    // number() never writes an exponent, so counting the characters after the point is enough:
    // 0.02 is "0.02", 4 characters with the point at 1, which gives 2; a period of 5 has no point
    // and gives 0.
    const QByteArray period = CaptureCsv::number(periodMs);
    const qsizetype point = period.indexOf('.');
    return point < 0 ? 0 : int(period.size() - point - 1);
}

QByteArray timeText(qsizetype i, double periodMs, int decimals)
{
    QByteArray text = QByteArray::number(double(i) * periodMs, 'f', decimals);
    // Zeros are cut only after a decimal point. Sample 50 at 0.02 ms is first "1.00" and becomes
    // "1", while sample 10 at 1 ms is "10" and must keep its zero.
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return text;
}

// The id comes first and bare, then pairs of key and value. An unknown period or pre-trigger count
// keeps its key with an empty value, so the pairs stay in step for captureHeader().
QByteArray captureLine(const Capture &c)
{
    QByteArray line = CapturePrefix + QByteArray::number(c.id);
    line += ",kp," + CaptureCsv::number(c.kp);
    line += ",ki," + CaptureCsv::number(c.ki);
    line += ",itest," + CaptureCsv::number(c.iTest);
    line += ",time," + isoTime(c.time);
    line += ",period_ms," + optionalNumber(c.periodMs);
    line += ",pretrigger," + (c.preTrigger ? QByteArray::number(*c.preTrigger) : QByteArray());
    return line + '\n';
}

// The whole field must be a finite number: "1.5x", an empty field and "nan" all give nothing.
// from_chars ignores the locale, so the decimal mark is a point on any machine.
std::optional<double> parseNumber(const QByteArray &field)
{
    double v = 0;
    const char *end = field.constData() + field.size();
    const auto [ptr, ec] = std::from_chars(field.constData(), end, v);
    if (field.isEmpty() || ec != std::errc() || ptr != end || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<int> parseInt(const QByteArray &field)
{
    bool ok = false;
    const int v = field.toInt(&ok);
    return ok ? std::optional(v) : std::nullopt;
}

// The state of one reading: the captures so far and the number of the current line. Its methods
// return false once they have recorded an error, and the caller must then stop.
struct Reader {
    CaptureCsv::ParseResult result;
    int lineNo = 0;

    bool fail(const QString &why)
    {
        result.line = lineNo;
        result.error = tr("Line %1: %2").arg(lineNo).arg(why);
        // Drops what was read so far, so that a failed result holds no half-filled captures.
        result.captures.clear();
        return false;
    }

    bool captureHeader(const QByteArray &line)
    {
        const QList<QByteArray> f = line.mid(CapturePrefix.size()).split(',');
        Capture c;
        const std::optional<int> id = parseInt(f.value(0));
        if (!id || *id <= 0)
            return fail(tr("the capture has no valid number."));
        c.id = *id;
        // The ids name the columns and the captures in messages, so two captures may not share
        // one.
        for (const Capture &other : result.captures)
            if (other.id == c.id)
                return fail(tr("capture %1 is listed twice.").arg(c.id));
        // One id and then whole pairs make an odd number of fields: the six settings captureLine()
        // writes give 1 + 2 x 6 = 13.
        if (f.size() % 2 != 1)
            return fail(tr("a capture setting has no value."));
        std::set<QByteArray> seen;
        for (qsizetype i = 1; i + 1 < f.size(); i += 2) {
            const QByteArray &key = f.at(i);
            const QByteArray &value = f.at(i + 1);
            seen.insert(key);
            if (!setting(c, key, value))
                return fail(tr("the capture's %1 \"%2\" is not valid.")
                                .arg(QString::fromLatin1(key), QString::fromLatin1(value)));
        }
        // Only these four are required. A missing period_ms or pretrigger leaves the value unset,
        // the same as an empty one.
        for (const char *needed : {"kp", "ki", "itest", "time"})
            if (!seen.count(needed))
                return fail(tr("the capture has no %1.").arg(QLatin1String(needed)));
        result.captures.append(c);
        return true;
    }

    // Puts one setting into the capture and returns false when its value is not acceptable. A key
    // given twice is applied twice, so the last value stands.
    static bool setting(Capture &c, const QByteArray &key, const QByteArray &value)
    {
        if (key == "kp" || key == "ki" || key == "itest") {
            const auto v = parseNumber(value);
            if (!v)
                return false;
            (key == "kp" ? c.kp : key == "ki" ? c.ki : c.iTest) = *v;
        } else if (key == "time") {
            c.time = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODateWithMs);
            return c.time.isValid();
        } else if (key == "period_ms") {
            // parseNumber() gives nothing for bad text too, so the return has to tell an empty
            // value, which is allowed, from an unreadable one. A period must be above 0; the
            // pre-trigger count below may be 0.
            c.periodMs = value.isEmpty() ? std::nullopt : parseNumber(value);
            return value.isEmpty() || (c.periodMs && *c.periodMs > 0);
        } else if (key == "pretrigger") {
            c.preTrigger = value.isEmpty() ? std::nullopt : parseInt(value);
            return value.isEmpty() || (c.preTrigger && *c.preTrigger >= 0);
        }
        return true; // a setting this version does not know
    }

    bool columns(const QByteArray &line)
    {
        if (result.captures.isEmpty())
            return fail(tr("no capture is listed before the columns."));
        // The expected line is built from the captures in the order they were listed. row() relies
        // on this match: field 3 + k belongs to capture k.
        QByteArray expected = "sample,time_ms,reference";
        for (const Capture &c : result.captures)
            expected += ",current_" + QByteArray::number(c.id);
        if (line != expected)
            return fail(tr("the columns should be \"%1\".").arg(QString::fromLatin1(expected)));
        return true;
    }

    bool row(const QByteArray &line, int index, std::vector<bool> &ended)
    {
        const QList<QByteArray> f = line.split(',');
        if (f.size() != 3 + result.captures.size())
            return fail(tr("the row has %1 fields, not %2.").arg(f.size()).arg(3 + result.captures.size()));
        // Rows count from 0 without gaps or repeats. An unreadable number compares unequal to any
        // index, so it fails here as well. The time and reference fields are not looked at.
        if (parseInt(f.at(0)) != index)
            return fail(tr("the sample number should be %1.").arg(index));
        for (qsizetype k = 0; k < result.captures.size(); ++k) {
            const QByteArray &cell = f.at(3 + k);
            if (cell.isEmpty()) {
                // An empty cell ends this capture. Cells "0.5", "", "0.7" in successive rows fail
                // at the third, since joining them would move the last sample to an earlier time.
                ended[size_t(k)] = true;
                continue;
            }
            const auto v = parseNumber(cell);
            if (!v)
                return fail(tr("\"%1\" is not a number.").arg(QString::fromLatin1(cell)));
            if (ended[size_t(k)])
                return fail(tr("capture %1 has a gap before this sample.").arg(result.captures.at(k).id));
            result.captures[k].samples.append(*v);
        }
        return true;
    }
};
} // namespace

QByteArray CaptureCsv::number(double v)
{
    if (!std::isfinite(v))
        return {};
    // Fixed notation of the largest doubles takes 309 digits, and of the
    // smallest about 330 places.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc())
        return {};
    return QByteArray(buf, end - buf);
}

// An empty list still gives the format line and the column line.
QByteArray CaptureCsv::captures(const QList<Capture> &list)
{
    QByteArray out = "# step captures,format,1\n";
    qsizetype rows = 0;
    QByteArray columns = "sample,time_ms,reference";
    for (const Capture &c : list) {
        out += captureLine(c);
        columns += ",current_" + QByteArray::number(c.id);
        rows = std::max(rows, c.samples.size());
    }
    out += columns + '\n';
    // For 3 captures this allows 12 + 16 x 5 = 92 bytes a row. It only saves reallocations; longer
    // rows still fit.
    out.reserve(out.size() + rows * (12 + 16 * (2 + list.size()))); // a row is rarely longer
    const auto period = common(list, [](const Capture &c) { return c.periodMs; });
    const auto reference = common(list, [](const Capture &c) { return std::optional(c.iTest); });
    const int decimals = period ? decimalsOf(*period) : 0;
    for (qsizetype i = 0; i < rows; ++i) {
        out += QByteArray::number(i) + ',';
        if (period)
            out += timeText(i, *period, decimals);
        out += ',' + optionalNumber(reference);
        for (const Capture &c : list) {
            out += ',';
            // The comma is written even when this capture has no more samples, so each row keeps
            // the 3 + n fields that row() demands.
            if (i < c.samples.size())
                out += number(c.samples.at(i));
        }
        out += '\n';
    }
    return out;
}

QByteArray CaptureCsv::history(const CaptureHistory &history)
{
    QByteArray out = "capture,baseline,time,kp,ki,itest,period_ms,onset";
    // The header and the rows below walk the same list of quantities, which keeps each figure
    // under its own key.
    for (StepMetrics::Quantity q : StepMetrics::quantities())
        out += ',' + StepMetrics::key(q).toLatin1();
    out += ",problem\n";
    for (const Capture &c : history.captures()) {
        out += QByteArray::number(c.id);
        out += c.id == history.baseline() ? ",1," : ",0,";
        out += isoTime(c.time) + ',' + number(c.kp) + ',' + number(c.ki) + ',' + number(c.iTest) + ',';
        out += optionalNumber(c.periodMs) + ',' + QByteArray::number(c.metrics.onset);
        for (StepMetrics::Quantity q : StepMetrics::quantities())
            out += ',' + optionalNumber(c.metrics.get(q).value);
        out += ',';
        // Quotes inside the text are doubled, as CSV readers expect: a "b" is written as "a
        // ""b""". This also lets the text contain commas.
        if (!c.metrics.problem.isEmpty())
            out += '"' + c.metrics.problem.toUtf8().replace('"', "\"\"") + '"';
        out += '\n';
    }
    return out;
}

CaptureCsv::ParseResult CaptureCsv::parseCaptures(const QByteArray &text)
{
    Reader r;
    // A final line end leaves one empty piece, which is dropped. Any other empty line fails,
    // either as a wrong column line or as a row with too few fields.
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    bool haveColumns = false;
    int rowIndex = 0;
    std::vector<bool> ended;
    for (QByteArray line : lines) {
        ++r.lineNo;
        if (line.endsWith('\r'))
            line.chop(1);
        // Capture lines and comments are recognised only before the column line; after it, every
        // line must be a sample row.
        if (!haveColumns && line.startsWith(CapturePrefix)) {
            if (!r.captureHeader(line))
                return r.result;
        } else if (!haveColumns && line.startsWith('#')) {
            continue; // a comment
        } else if (!haveColumns) {
            if (!r.columns(line))
                return r.result;
            haveColumns = true;
            ended.assign(size_t(r.result.captures.size()), false);
        } else if (!r.row(line, rowIndex++, ended)) {
            return r.result;
        }
    }
    if (!haveColumns) {
        // The error names the line after the last one, where the column line would have been.
        ++r.lineNo;
        r.fail(tr("the column line is missing."));
        return r.result;
    }
    // Done after the loop because the computation needs each capture's full samples, with its own
    // test current, period and pre-trigger count.
    for (Capture &c : r.result.captures)
        c.metrics = StepMetrics::compute(std::span<const double>(c.samples.constData(), size_t(c.samples.size())),
                                         StepOptions{c.iTest, c.periodMs, c.preTrigger, std::nullopt});
    return r.result;
}

bool CaptureCsv::save(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // at any step here leaves the earlier file alone.
    const bool written = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
    if (written && file.commit())
        return true;
    // The error text is taken before cancelWriting(), which sets an error of its own.
    if (error)
        *error = tr("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    file.cancelWriting();
    return false;
}
