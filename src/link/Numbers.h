#pragma once

#include <QString>

// How typed numbers are read and how numbers are shown, the same way in every window.
namespace Numbers
{
// The decimal number the text begins with: blanks skipped, an optional sign,
// digits with one point as decimal separator (no exponent); 0 when
// the text does not begin with a number. "12abc" -> 12, "1.2.3" -> 1.2, "" -> 0.
double leadingNumber(const QString &text);
// Shortest decimal form with up to seven significant digits: 0.12, 6.4, 3, 1E+07 style
// never appears for the values the program shows (up to 7 integer digits).
QString shortest(double value);
// Rounds to the nearest integer, halves to even, as values are rounded for the wire.
double roundHalfEven(double value);
} // namespace Numbers
