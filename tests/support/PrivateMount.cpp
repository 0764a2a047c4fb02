/*
 * Wraps the Linux mount calls for tests, each returning an empty string on success and otherwise
 * the step that failed with the system's reason. enter() has to succeed before the others are
 * used, since they mount in whatever namespace the process is in.
 */
#include "support/PrivateMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Reads errno, so it must be called directly after the call that failed.
QString failed(const char* what) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

namespace PrivateMount {

QString enter() {
    // Initialised on the first call only; later calls return the same answer, a failure included.
    static QString why = [] {
        if (::geteuid() != 0)
            return QStringLiteral("needs root to mount in a private namespace");
        if (::unshare(CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWNS)");
        // Nothing mounted from here on reaches the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("making / private");
        return QString();
    }();
    return why;
}

QString tmpfs(const QString& folder, int kilobytes) {
    // For 64 kilobytes this gives "size=64k,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k,mode=0755";
    if (::mount("tessaline-test", QFile::encodeName(folder).constData(), "tmpfs", 0,
                options.constData()) != 0)
        return failed("mounting a tmpfs");
    return {};
}

QString bind(const QString& source, const QString& target) {
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(),
                nullptr, MS_BIND, nullptr) != 0)
        return failed("binding");
    return {};
}

QString readOnly(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0)
        return failed("binding");
    // A bind mount does not take the read-only flag when it is made, so a second call sets it.
    // MS_BIND here limits the change to this mount and leaves the underlying file system writable.
    if (::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return failed("remounting read-only");
    return {};
}

void fill(const QString& folder) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral(".filler")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    static const char block[4096] = {};
    // Halves the block from 4096 down to 1 byte whenever a write no longer succeeds, so a
    // remainder too small for one size is still used up by the next.
    for (std::size_t size = sizeof block; size > 0; size /= 2)
        while (::write(fd, block, size) > 0) {
        }
    ::close(fd);
}

// MNT_DETACH takes the mount out of the tree at once, even while files on it are open.
void unmount(const QString& target) {
    ::umount2(QFile::encodeName(target).constData(), MNT_DETACH);
}

} // namespace PrivateMount
