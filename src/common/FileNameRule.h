#pragma once

#include <QString>

namespace FileNameRule {

// Why a text typed for a file's name (or a part of one) cannot be used, or an empty text.
// Blanks and commas are allowed; path separators, the characters other systems reserve,
// control characters, "." and ".." and names too long for one file-system entry are not.
QString refusal(const QString& text);

} // namespace FileNameRule
