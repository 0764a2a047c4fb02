#include "common/FileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

bool writeAllTo(int fd, const QByteArray& content, QString* error) {
    const char* p = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = systemError(errno);
            return false;
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        if (error)
            *error = systemError(errno);
        return false;
    }
    return true;
}

} // namespace

namespace FileUtil {

QString findNoCase(const QString& folder, const QString& name) {
    const QDir dir(folder);
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    const QStringList entries = dir.entryList(QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return dir.filePath(name);
}

bool replaceWhole(const QString& path, const QByteArray& content, QString* error,
                  const QString& tempPath) {
    const QString temp = tempPath.isEmpty() ? path + QStringLiteral(".tmp") : tempPath;
    const QByteArray tempName = QFile::encodeName(temp);
    // The umask decides who else may write; a shared station folder lets its group.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QFileInfo(temp).fileName(), systemError(errno));
        return false;
    }
    QString why;
    const bool written = writeAllTo(fd, content, &why);
    ::close(fd);
    if (!written) {
        ::unlink(tempName.constData());
        if (error)
            *error = QStringLiteral("%1: %2").arg(QFileInfo(temp).fileName(), why);
        return false;
    }
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        if (error)
            *error = systemError(err);
        return false;
    }
    // Make the rename itself durable.
    const QByteArray dirName = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool appendDurably(const QString& path, const QByteArray& content, QString* error,
                   const QByteArray& headerIfNew) {
    const QFileInfo info(path);
    if (!headerIfNew.isEmpty() && !info.exists() && !info.isSymLink())
        return appendDurably(path, headerIfNew + content, error);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return false;
    }
    // A write that fails part-way (a full disk) is cut back to where the file ended, so that
    // no part of it is left to run into the next append as one torn line.
    struct stat before {};
    const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    const bool ok = writeAllTo(fd, content, error);
    const bool cutBack = !ok && regular && ::ftruncate(fd, before.st_size) == 0;
    if (::close(fd) != 0 && ok) {
        if (error)
            *error = systemError(errno);
        return false;
    }
    // A file this append found empty and could not fill goes again, so that the next append
    // makes it anew, with whatever header a new file gets.
    if (cutBack && before.st_size == 0)
        ::unlink(name.constData());
    return ok;
}

bool readAll(const QString& path, QByteArray* content, QString* error, bool* missing) {
    if (missing)
        *missing = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (missing)
            *missing = !QFileInfo::exists(path);
        if (error)
            *error = file.errorString();
        return false;
    }
    *content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace FileUtil
