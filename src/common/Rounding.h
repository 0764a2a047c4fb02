#pragma once

// Numbers brought to the precision the program keeps them in.
namespace NumberText {

// A double as a single. A value that a single cannot hold becomes an infinity of its sign,
// as single arithmetic would give, rather than a conversion the language leaves undefined;
// `fits` tells which happened. NaN stays NaN.
float toSingle(double value, bool* fits = nullptr);
// Nearest whole number, a value exactly halfway going to the even one.
long long roundHalfEven(double value);
// Rounded to `decimals` decimals, a value exactly halfway going away from zero.
double roundHalfAway(double value, int decimals);

} // namespace NumberText
