#pragma once

#include <QString>

#include <optional>

// Numbers read from text: what the operator types, and what the DVM and the files hold.
namespace NumberText {

// A whole text read as a decimal number: optional sign, digits with at most one point
// (".8" and "0.8" alike), optional exponent; blanks around it allowed. Anything else is no
// number: every caller says in its own words what the text should have been.
std::optional<double> parseNumber(const QString& text);
// The decimal number at the start of a text, as the DVM reply and the stored port are read:
// blanks, tabs and line feeds are skipped wherever they stand, the first other character
// ends the number, and a text without a number at its start gives 0.
// `found` tells whether any digit was read. A number beyond a double's range gives the
// largest double of its sign; one too small for a double gives 0.
double leadingValue(const QString& text, bool* found = nullptr);

} // namespace NumberText
