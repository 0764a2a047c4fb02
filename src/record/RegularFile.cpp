/*
 * Opens a path, checks on the open descriptor that it is a regular file, and reads from the offset
 * to the size fstat gave. Kind, identity, size and bytes come from one descriptor, so a rename in
 * between cannot mix two files.
 */
#include "record/RegularFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace RegularFile {

Result<Content> read(const QString& path, qint64 from) {
    const QByteArray name = QFile::encodeName(path);
    // Without O_NONBLOCK, opening a pipe that has no writer would wait here, before fstat could
    // refuse it.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Failure(QString::fromLocal8Bit(std::strerror(errno)),
                       errno == ENOENT ? Failure::Kind::Missing : Failure::Kind::Other);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Failure(QStringLiteral("no regular file"));
    }
    Content found;
    found.device = st.st_dev;
    found.inode = st.st_ino;
    found.size = st.st_size;
    // An offset at or past the end is no failure: the bytes stay empty, and size and identity are
    // still filled in.
    if (st.st_size > from) {
        found.bytes.resize(st.st_size - from);
        qint64 done = 0;
        while (done < found.bytes.size()) {
            const ssize_t n = ::pread(fd, found.bytes.data() + done,
                                      static_cast<size_t>(found.bytes.size() - done), from + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // close may set errno itself, so the reason is kept first.
                const int error = errno;
                ::close(fd);
                return Failure(QString::fromLocal8Bit(std::strerror(error)));
            }
            if (n == 0)
                break; // cut short while being read: what was there is what was read
            done += n;
        }
        found.bytes.resize(done);
    }
    ::close(fd);
    return found;
}

} // namespace RegularFile
