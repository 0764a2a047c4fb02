#include "station/SharedFile.h"

#include "station/SystemNames.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// `wholeCap`: the most the file may hold (a larger one fails); otherwise only the first
// `length` bytes are read.
Result<SharedFile::Read> readAt(const QString& path, qint64 length, bool wholeCap,
                                std::optional<uid_t> owner) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading returns at once instead of waiting for a writer.
    const int fd =
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            return Failure(QStringLiteral("%1 is a link, which is not followed here").arg(path));
        return err == ENOENT
                   ? Failure::missing(QStringLiteral("%1: %2").arg(path, SystemNames::error(err)))
                   : Failure(QStringLiteral("%1: %2").arg(path, SystemNames::error(err)));
    }
    SharedFile::Read out;
    const auto fail = [&](const QString& why) {
        ::close(fd);
        return Failure(why);
    };
    if (::fstat(fd, &out.found) != 0)
        return fail(QStringLiteral("%1: %2").arg(path, SystemNames::error(errno)));
    if (!S_ISREG(out.found.st_mode))
        return fail(QStringLiteral("%1 is not a regular file").arg(path));
    if (owner && out.found.st_uid != *owner)
        return fail(
            QStringLiteral("%1 belongs to %2").arg(path, SystemNames::user(out.found.st_uid)));
    // One byte beyond the cap tells a file that is too large from one that fits exactly.
    const qint64 wanted = wholeCap ? length + 1 : length;
    out.content.resize(wanted);
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, out.content.data() + got, size_t(wanted - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QStringLiteral("%1: %2").arg(path, SystemNames::error(errno)));
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    out.content.truncate(got);
    if (wholeCap && got > length)
        return Failure(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(length));
    return out;
}

} // namespace

namespace SharedFile {

Result<Read> read(const QString& path, qint64 cap, std::optional<uid_t> owner) {
    return readAt(path, cap, true, owner);
}

Result<Read> head(const QString& path, qint64 length) {
    return readAt(path, length, false, std::nullopt);
}

} // namespace SharedFile
