#pragma once

#include "common/Result.h"

#include <QString>

namespace FileNameRule {

// Whether a text typed for a file's name (or a part of one) can be used; fails with why not.
// Blanks and commas are allowed; path separators, the characters other systems reserve,
// control characters, "." and ".." and names too long for one file-system entry are not.
Result<void> check(const QString& text);

} // namespace FileNameRule
