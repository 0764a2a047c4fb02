#pragma once

#include <QString>

// Numbers as the program shows them, sends them to the supply and writes them to its files.
// The decimal point is always a point, whatever the machine's locale says.
namespace NumberText {

// Seven significant digits of a single, trailing zeros and point dropped, never an
// exponent: what follows "PC " and what a bare single in a file looks like (8, 0.15, 7.800004).
QString plainSingle(float value);
// Fifteen significant digits of a double, likewise (0.830527, 12.345678).
QString plainDouble(double value);
// The general form of a single as the panel shows it: like plainSingle, but with an
// exponent for very small or very large values (1.5E-05, 1.234568E+07).
QString generalSingle(float value);
// A fixed number of decimals, at least one digit before the point, a minus sign when
// negative: the patterns "0.0000" (4), "0.000000" (6) and "0.00" (2).
QString fixed(double value, int decimals);
// A whole number with at least `digits` digits, leading zeros added ("00", "000"); a minus
// sign stands before the digits and is not one of them (-5 with 2 digits is "-05").
QString zeroPadded(long long value, int digits);

} // namespace NumberText
