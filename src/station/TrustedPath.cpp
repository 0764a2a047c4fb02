/*
 * Decides whether a file, and each folder on the way to it, is closed to changes by users other
 * than root and `uid`. check() resolves the links, judges the file itself, then climbs folder by
 * folder to "/", stopping at the first failure with its reason. recheck() repeats that walk and
 * compares path, device and inode with the earlier result.
 */
#include "station/TrustedPath.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>

namespace {

QString ownerName(uid_t uid) {
    // A uid without a passwd entry still gets a readable name, such as "user 1234".
    const passwd* pw = ::getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("user %1").arg(uid);
}

// Fails with why when someone else than root or `uid` could have changed the file (or, with
// `folder`, the folder) at `path`. `st` gets what was found there.
Result<void> closedToOthers(const QByteArray& path, bool folder, uid_t uid, struct stat& st) {
    const QString shown = QFile::decodeName(path);
    // lstat does not follow links. The caller has resolved them already, so a link met here fails
    // the file or folder test below.
    if (::lstat(path.constData(), &st) != 0)
        return Failure(
            QStringLiteral("%1: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    if (folder && !S_ISDIR(st.st_mode))
        return Failure(QStringLiteral("%1 is not a folder").arg(shown));
    if (!folder && !S_ISREG(st.st_mode))
        return Failure(QStringLiteral("%1 is not a file").arg(shown));
    if (st.st_uid != 0 && st.st_uid != uid)
        return Failure(QStringLiteral("%1 belongs to %2").arg(shown, ownerName(st.st_uid)));
    if (st.st_mode & S_IWOTH)
        return Failure(QStringLiteral("%1 is writable by every user").arg(shown));
    if (st.st_mode & S_IWGRP)
        return Failure(QStringLiteral("%1 is writable by its group").arg(shown));
    return {};
}

QByteArray parentOf(const QByteArray& path) {
    // "/etc/x" gives "/etc"; "/etc", whose only slash is at 0, gives "/" and not an empty path,
    // which the loop in check() needs to end.
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

namespace TrustedPath {

Result<FileIdentity> check(const QString& path, uid_t uid) {
    const QByteArray given = QFile::encodeName(path);
    char* resolved = ::realpath(given.constData(), nullptr);
    if (!resolved)
        return Failure(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    const QByteArray file(resolved);
    // realpath allocated this buffer because it was given null, so it is freed here once copied.
    std::free(resolved);

    struct stat st {};
    if (const Result<void> closed = closedToOthers(file, false, uid, st); !closed)
        return closed.failure();
    // Taken before the loop, which overwrites `st` with each folder's data.
    const FileIdentity found{QFile::decodeName(file), st.st_dev, st.st_ino};
    // A folder that others may write to lets them put another file under the same name.
    for (QByteArray folder = parentOf(file);; folder = parentOf(folder)) {
        if (const Result<void> closed = closedToOthers(folder, true, uid, st); !closed)
            return closed.failure();
        if (folder == "/")
            return found;
    }
}

Result<FileIdentity> recheck(const FileIdentity& checked, uid_t uid) {
    auto now = check(checked.path, uid);
    // The path can differ although checked.path had no links left: a folder on it may since have
    // become one.
    if (now && (now.value().path != checked.path || now.value().device != checked.device ||
                now.value().inode != checked.inode))
        return Failure(QStringLiteral("%1 was replaced after it was checked").arg(checked.path));
    return now;
}

} // namespace TrustedPath
