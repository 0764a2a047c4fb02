#include "bench/BenchFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

namespace BenchFolder {

Result<void> check(const QString& folder, bool create) {
    const QFileInfo info(folder);
    if (info.isDir())
        return {};
    if (info.exists())
        return Failure(QStringLiteral("--folder %1 is not a folder").arg(folder));
    if (!create)
        return Failure(
            QStringLiteral("--folder %1 does not exist (--create makes it)").arg(folder));
    if (!QDir().mkpath(folder))
        return Failure(QStringLiteral("cannot create the folder %1").arg(folder));
    return {};
}

Result<QString> ports(const QString& folder) {
    const QString path = QDir(folder).absoluteFilePath(QStringLiteral("ports"));
    const QByteArray name = QFile::encodeName(path);
    struct stat dir {};
    if (::stat(QFile::encodeName(folder).constData(), &dir) != 0)
        return Failure(QStringLiteral("%1: %2").arg(folder, systemError(errno)));
    if (::mkdir(name.constData(), 0777) != 0) {
        if (errno == EEXIST && QFileInfo(path).isDir())
            return path;
        return Failure(
            QStringLiteral("cannot create the folder %1: %2").arg(path, systemError(errno)));
    }
    if (!(dir.st_mode & S_IWGRP))
        return path; // the umask's mode, as any folder this user makes
    // Made as the folder above it is, whatever this user's umask: the setgid bit alone
    // would not give the group's rights, nor DIR's group where DIR has no setgid bit.
    const mode_t mode = S_ISGID | S_IRWXU | S_IRWXG | (dir.st_mode & (S_IROTH | S_IXOTH));
    if (::chown(name.constData(), static_cast<uid_t>(-1), dir.st_gid) != 0 ||
        ::chmod(name.constData(), mode) != 0) {
        const int error = errno;
        ::rmdir(name.constData());
        return Failure(QStringLiteral("cannot make %1 for the group of %2: %3")
                           .arg(path, folder, systemError(error)));
    }
    return path;
}

} // namespace BenchFolder
