#pragma once

#include <QDate>
#include <QString>
#include <QTime>

// Texts of numbers, dates and times. The decimal point is always a point,
// whatever the machine's locale says.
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
// A whole number with at least `digits` digits, leading zeros added ("00", "000").
QString zeroPadded(long long value, int digits);
// "yyyy/mm/dd" and hh:mm:ss.
QString date(const QDate& d);
QString time(const QTime& t);

// A whole text read as a decimal number: optional sign, digits with at most one point
// (".8" and "0.8" alike), optional exponent; blanks around it allowed. Anything else fails.
double parseNumber(const QString& text, bool* ok = nullptr);
// The decimal number at the start of a text, as the DVM reply and the stored port are read:
// blanks, tabs and line feeds are skipped wherever they stand, the first other character
// ends the number, and a text without a number at its start gives 0.
// `found` tells whether any digit was read. A number beyond a double's range gives the
// largest double of its sign; one too small for a double gives 0.
double leadingValue(const QString& text, bool* found = nullptr);
// A double as a single. A value that a single cannot hold becomes an infinity of its sign,
// as single arithmetic would give, rather than a conversion the language leaves undefined;
// `fits` tells which happened. NaN stays NaN.
float toSingle(double value, bool* fits = nullptr);
// Nearest whole number, a value exactly halfway going to the even one.
long long roundHalfEven(double value);
// Rounded to `decimals` decimals, a value exactly halfway going away from zero.
double roundHalfAway(double value, int decimals);

} // namespace NumberText
