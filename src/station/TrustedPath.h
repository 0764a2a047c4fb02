#pragma once

#include "common/Result.h"

#include <QString>

#include <sys/types.h>

// A file found by the checks below: its path with every link resolved, and which file it was.
struct FileIdentity {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Whether a file may be trusted to say what runs under this user's name. The station folder
// is writable by every operator of the stand, so a file there could make a program run under
// another operator's login: only a file that nobody but root and the user can have changed
// is trusted, the rule ssh's StrictModes applies to its own files.
namespace TrustedPath {

// The file `path` names, when it and every folder above it belong to root or `uid` and are
// writable by neither their group nor others. Links are resolved first, and the file they
// lead to is what is judged.
Result<FileIdentity> check(const QString& path, uid_t uid);

// The same check at the moment of use, and the file still the one found then: a file put in
// its place since, even one just as trusted, is refused.
Result<FileIdentity> recheck(const FileIdentity& checked, uid_t uid);

} // namespace TrustedPath
