#include "link/Numbers.h"

#include <QLocale>
#include <cmath>
#include <limits>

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
    if (!std::isfinite(value))
        return QStringLiteral("0");
    QString s = QString::number(value, 'g', 7);
    if (s == QLatin1String("-0"))
        s = QStringLiteral("0");
    return s;
}

double Numbers::roundHalfEven(double value)
{
    return std::nearbyint(value);
}
