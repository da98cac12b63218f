#pragma once

#include <QString>

// How typed numbers are read and how numbers are shown, the same way in every window.
namespace Numbers
{
// The decimal number the text begins with: blanks skipped, an optional sign,
// digits with one point as decimal separator (no exponent); 0 when
// the text does not begin with a number. "12abc" -> 12, "1.2.3" -> 1.2, "" -> 0.
double leadingNumber(const QString &text);
// Shortest plain decimal form with up to seven significant digits, never an
// exponent: 0.12, 6.4, 3, 0.00005, 10000000; -0 shows as 0.
QString shortest(double value);
// The value a box holds once it shows `value`: what its text reads back as,
// so that a value sent and the same box committed again send the same.
float asShown(float value);
// Rounds to the nearest integer, halves to even, as values are rounded for the wire.
double roundHalfEven(double value);
} // namespace Numbers
