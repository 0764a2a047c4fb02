#include "safety/RunLock.h"

#include "safety/RunJournal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr auto Magic = "Tessaline run lock";
// The sign of life is written in place, a number of fixed width, at most this often.
constexpr qint64 BeatEveryMs = 1000;
constexpr int BeatWidth = 20;
// A tryLock that must not wait still tries a few times: another start's look at the lock
// (standing()) holds it for a moment.
constexpr int QuickTries = 3;
constexpr int RetryMs = 20;

QString systemError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QByteArray roleName(RunLock::Role role) {
    return role == RunLock::Role::Guard ? "guard" : "program";
}

QByteArray beatText(qint64 ms) {
    return QByteArray::number(ms).rightJustified(BeatWidth, '0');
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

RunLock::RunLock(const QString& programFolder) : path_(path(programFolder)) {}

RunLock::~RunLock() {
    unlock();
}

qint64 RunLock::clockMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool RunLock::tryLock(int waitMs, Role role) {
    if (fd_ >= 0)
        return true;
    QDeadlineTimer deadline(waitMs);
    for (int tries = 0;; ++tries) {
        if (lockOnce(role))
            return true;
        if (error_ == Error::CannotOpen)
            return false;
        if (tries + 1 >= QuickTries && deadline.hasExpired())
            return false;
        QThread::msleep(RetryMs);
    }
}

bool RunLock::lockOnce(Role role) {
    const QByteArray name = QFile::encodeName(path_);
    // A group shares a station's folder: whoever holds the lock next must be able to write it.
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0664);
    bool writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ENOSPC || errno == EDQUOT)) {
        // A file that cannot be written (another user's, a read-only disk) still locks.
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        error_ = Error::CannotOpen;
        errorText_ = systemError(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error_ = Error::CannotOpen;
        errorText_ = QStringLiteral("it is not a plain file");
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        error_ = err == EWOULDBLOCK ? Error::Held : Error::CannotOpen;
        errorText_ = systemError(err);
        return false;
    }
    // The holder before may have removed the file just before letting go: a lock on a file
    // that no longer stands at the path locks nothing anybody else will look at.
    if (!sameFile(fd, name)) {
        ::close(fd);
        error_ = Error::Held;
        errorText_ = QStringLiteral("the lock file was replaced meanwhile");
        return false;
    }
    if (writable && info.st_uid == ::geteuid())
        ::fchmod(fd, 0664);
    fd_ = fd;
    writable_ = writable;
    error_ = Error::None;
    errorText_.clear();
    writeOwnText(role);
    return true;
}

void RunLock::writeOwnText(Role role) {
    if (!writable_)
        return;
    QByteArray text = QByteArray(Magic) + '\n';
    text += "holder " + ProcessIdentity::own().text() + '\n';
    text += "role " + roleName(role) + '\n';
    text += "host " + QSysInfo::machineHostName().toUtf8() + '\n';
    text += "boot " + QSysInfo::bootUniqueId() + '\n';
    text += "beat ";
    beatOffset_ = text.size();
    lastBeatMs_ = clockMs();
    text += beatText(lastBeatMs_) + '\n';
    // Nothing of an earlier holder's text may stay behind it. What cannot be written leaves
    // the lock held all the same, only without its holder's name.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.constData(), text.size(), 0) != text.size())
        beatOffset_ = -1;
}

void RunLock::beat() {
    if (fd_ < 0 || beatOffset_ < 0)
        return;
    const qint64 now = clockMs();
    if (now - lastBeatMs_ < BeatEveryMs)
        return;
    lastBeatMs_ = now;
    const QByteArray text = beatText(now);
    // Overwriting bytes the file has needs no new block, so a full disk still takes it; a
    // failure only makes the holder look silent, which a later beat mends.
    [[maybe_unused]] const ssize_t written =
        ::pwrite(fd_, text.constData(), static_cast<size_t>(text.size()), beatOffset_);
}

void RunLock::unlock() {
    if (fd_ < 0)
        return;
    // Removed while still held, so that nobody takes a lock on a file about to go. A folder
    // that cannot be written keeps the file, which locks nothing once let go.
    (void)::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
    fd_ = -1;
    writable_ = false;
    beatOffset_ = -1;
}

RunLock::Standing RunLock::standing() const {
    Standing s;
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return s;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return s;
    }
    // Free is what the kernel says: a lock nobody holds, whatever the file holds.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return s;
    }
    char buffer[1024];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    s.state = Standing::State::Alive;
    if (n <= 0)
        return s;
    const QList<QByteArray> lines = QByteArray(buffer, static_cast<qsizetype>(n)).split('\n');
    if (lines.value(0) != Magic)
        return s;
    QByteArray boot;
    std::optional<qint64> beat;
    for (const QByteArray& line : lines) {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray key = line.left(blank);
        const QByteArray value = blank < 0 ? QByteArray() : line.mid(blank + 1);
        if (key == "holder")
            s.holder = ProcessIdentity::fromText(value);
        else if (key == "role")
            s.role = value == "guard" ? Role::Guard : Role::Program;
        else if (key == "host")
            s.host = QString::fromUtf8(value);
        else if (key == "boot")
            boot = value;
        else if (key == "beat") {
            bool ok = false;
            const qint64 ms = value.toLongLong(&ok);
            if (ok)
                beat = ms;
        }
    }
    if (!s.host.isEmpty() && s.host != QSysInfo::machineHostName()) {
        s.state = Standing::State::OtherHost;
        return s;
    }
    // A sign of life means something only on the clock of this boot.
    if (beat && boot == QSysInfo::bootUniqueId())
        s.silentMs = std::max<qint64>(0, clockMs() - *beat);
    s.stopped = s.holder && s.holder->stopped();
    return s;
}

QString RunLock::path(const QString& programFolder) {
    return RunJournal::path(programFolder) + QStringLiteral(".lock");
}
