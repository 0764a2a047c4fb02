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

// Fails with the system's reason when the bytes did not all reach the disk.
Result<void> writeAllTo(int fd, const QByteArray& content) {
    const char* p = content.constData();
    qsizetype left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure(systemError(errno));
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return Failure(systemError(errno));
    return {};
}

} // namespace

namespace FileUtil {

QString dataFolder(const QString& programFolder) {
    return QDir(programFolder).filePath(QStringLiteral("Data"));
}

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

Result<void> replaceWhole(const QString& path, const QByteArray& content, const QString& tempPath) {
    const QString temp = tempPath.isEmpty() ? path + QStringLiteral(".tmp") : tempPath;
    const QByteArray tempName = QFile::encodeName(temp);
    // The umask decides who else may write; a shared station folder lets its group.
    const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Failure(
            QStringLiteral("%1: %2").arg(QFileInfo(temp).fileName(), systemError(errno)));
    const Result<void> written = writeAllTo(fd, content);
    ::close(fd);
    if (!written) {
        ::unlink(tempName.constData());
        return Failure(QStringLiteral("%1: %2").arg(QFileInfo(temp).fileName(), written.why()));
    }
    if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(tempName.constData());
        return Failure(systemError(err));
    }
    // Make the rename itself durable.
    const QByteArray dirName = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dfd = ::open(dirName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<void> appendDurably(const QString& path, const QByteArray& content,
                           const QByteArray& headerIfNew) {
    const QFileInfo info(path);
    if (!headerIfNew.isEmpty() && !info.exists() && !info.isSymLink())
        return appendDurably(path, headerIfNew + content);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return Failure(systemError(errno));
    // A write that fails part-way (a full disk) is cut back to where the file ended, so that
    // no part of it is left to run into the next append as one torn line.
    struct stat before {};
    const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
    const Result<void> written = writeAllTo(fd, content);
    const bool cutBack = !written && regular && ::ftruncate(fd, before.st_size) == 0;
    if (::close(fd) != 0 && written)
        return Failure(systemError(errno));
    // A file this append found empty and could not fill goes again, so that the next append
    // makes it anew, with whatever header a new file gets.
    if (cutBack && before.st_size == 0)
        ::unlink(name.constData());
    return written;
}

Result<QByteArray> readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(file.errorString(),
                       QFileInfo::exists(path) ? Failure::Kind::Other : Failure::Kind::Missing);
    QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Failure(file.errorString());
    return content;
}

} // namespace FileUtil
