#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// A file found by the checks below: its path with every link resolved, the path it was named
// by, and which file it was.
struct FileIdentity {
    QString path;
    QString named;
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

// A command to run: check() of the file and, when it is a script, of the interpreter its
// "#!" line names (and of the program `env` is asked to find along `searchPath`, the PATH
// the command is given), by the same rule: a trusted script run by a program anyone can
// change is no trusted command.
Result<FileIdentity> checkCommand(const QString& path, uid_t uid, const QByteArray& searchPath);

// The PATH a command is given (the program's own), along which `env` looks.
QByteArray commandSearchPath();

// The same check of the command at the moment of use, by the path it was named by: a file
// put in its place since (a redeployment, a package upgrade) is as good as the first one
// when it passes, and refused when it does not.
Result<FileIdentity> recheck(const FileIdentity& checked, uid_t uid, const QByteArray& searchPath);

// A folder in which files of this user cannot be removed, renamed or replaced by anyone
// else: the folder and every folder above it belong to root or `uid`, and none is writable
// by its group or others, but for a folder of root's with the sticky bit (as /tmp), in
// which others cannot move what is not theirs. Gives the folder with its links resolved.
Result<QString> checkFolder(const QString& path, uid_t uid);

// Whether `path` (a folder) is of root's, with the sticky bit and writable by others: a
// folder the user may keep a folder of their own in, but must not write into directly.
bool isSharedSticky(const QString& path);

} // namespace TrustedPath
