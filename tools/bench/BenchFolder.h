#pragma once

#include "common/Result.h"

#include <QString>

// The program folder the bench serves, and the ports/ folder in it where the program looks for
// its port's link.
namespace BenchFolder {

// The folder as given: it must be one, so that a mistyped --folder is refused rather than
// served where no program will ever look. With `create` a folder that does not exist yet is
// made, the folders above it too.
Result<void> check(const QString& folder, bool create);

// DIR/ports, made when missing. Where DIR is shared by its group (writable by it, as a
// station folder is), ports/ is made the same way: the group's to write, DIR's group, and the
// setgid bit so that what is made in it keeps that group. Any operator of the stand can then
// link an adapter there beside the bench's link. An existing ports/ is left as it is.
Result<QString> ports(const QString& folder);

} // namespace BenchFolder
