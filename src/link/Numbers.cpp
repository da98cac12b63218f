#include "link/Numbers.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace
{
constexpr int kSignificantDigits = 7;
}

double Numbers::leadingNumber(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    const int start = i;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return 0;
    const int end = i;
    bool ok = false;
    const double v = text.mid(start, end - start).toDouble(&ok);
    if (std::isfinite(v) && ok)
        return v;
    if (!std::isinf(v) && std::abs(v) < 1)
        return 0; // too small for a double
    // Too many digits for a double: the number is huge, not absent, so that a
    // bound check clamps it to the upper bound rather than the lower one.
    const bool negative = text[start] == QLatin1Char('-');
    return negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
}

QString Numbers::shortest(double value)
{
    if (!std::isfinite(value) || value == 0)
        return QStringLiteral("0");
    // Seven significant digits, correctly rounded, then written out in full:
    // a box must never show an exponent, since a typed number has none and
    // "5e-05" would read back as 5.
    const QString e = QString::number(std::fabs(value), 'e', kSignificantDigits - 1); // d.dddddde+XX
    const qsizetype mark = e.indexOf(QLatin1Char('e'));
    QString digits = e.left(mark);
    digits.remove(QLatin1Char('.'));
    const int exponent = e.mid(mark + 1).toInt();
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    // The point goes after the first exponent + 1 digits, padded with zeros.
    const int point = exponent + 1;
    QString s;
    if (point <= 0)
        s = QStringLiteral("0.") + QString(-point, QLatin1Char('0')) + digits;
    else if (point >= digits.size())
        s = digits + QString(point - digits.size(), QLatin1Char('0'));
    else
        s = digits.left(point) + QLatin1Char('.') + digits.mid(point);
    return value < 0 ? QLatin1Char('-') + s : s;
}

float Numbers::asShown(float value)
{
    return float(leadingNumber(shortest(double(value))));
}

double Numbers::roundHalfEven(double value)
{
    return std::nearbyint(value);
}
