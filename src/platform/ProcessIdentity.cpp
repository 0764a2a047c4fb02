/*
 * Tells processes apart by pairing an id with the start time read from /proc, and signals them
 * through a pidfd. The queries read the stat file afresh at each call, so an answer holds only for
 * the moment it was read. An identity can be written as text and parsed back, which does not check
 * that the process lives. A handle is opened from an identity and checked against it once; from
 * then on the descriptor alone decides which process is signalled or awaited.
 */
#include "platform/ProcessIdentity.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <unistd.h>
// Debian 12's C library declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

// The fields of /proc/PID/stat after the command's name, which may itself hold blanks and
// parentheses: the state is the first, the start time the twentieth.
std::optional<QList<QByteArray>> statFields(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The last parenthesis ends the name: in "7 (a) b) S 1" the text from two characters after it
    // is "S 1", so index 0 is the state and index 19 the start time.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    return text.mid(close + 2).split(' ');
}

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

ProcessIdentity ProcessIdentity::own() {
    // If its own stat entry cannot be read, the start stays 0 and the identity still carries the
    // right id.
    return of(::getpid()).value_or(ProcessIdentity{::getpid(), 0});
}

std::optional<ProcessIdentity> ProcessIdentity::of(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QList<QByteArray>> fields = statFields(pid);
    if (!fields || fields->size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong start = fields->at(19).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ProcessIdentity{pid, start};
}

bool ProcessIdentity::running() const {
    const std::optional<QList<QByteArray>> fields = statFields(pid);
    // A zombie keeps its id and start time until it is reaped, so the state must be looked at as
    // well as the start.
    if (!fields || fields->size() < 20 || fields->at(0) == "Z" || fields->at(0) == "X")
        return false;
    return fields->at(19).toULongLong() == startTicks;
}

bool ProcessIdentity::stopped() const {
    const std::optional<QList<QByteArray>> fields = statFields(pid);
    return fields && fields->size() >= 20 && fields->at(19).toULongLong() == startTicks &&
           (fields->at(0) == "T" || fields->at(0) == "t");
}

QByteArray ProcessIdentity::text() const {
    return QByteArray::number(pid) + '@' + QByteArray::number(startTicks);
}

std::optional<ProcessIdentity> ProcessIdentity::fromText(const QByteArray& text) {
    const qsizetype at = text.indexOf('@');
    // Refuses text without an '@' as well as text with nothing before it.
    if (at <= 0)
        return std::nullopt;
    bool okPid = false, okStart = false;
    const qlonglong pid = text.left(at).toLongLong(&okPid);
    const qulonglong start = text.mid(at + 1).trimmed().toULongLong(&okStart);
    // The upper bound keeps the cast to pid_t below from changing the number.
    if (!okPid || !okStart || pid <= 0 || pid > 0x7fffffff)
        return std::nullopt;
    return ProcessIdentity{static_cast<pid_t>(pid), start};
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept : fd_(other.fd_), who_(other.who_) {
    // Just one handle may own the descriptor, or it would be closed twice, the second time perhaps
    // as another file's.
    other.fd_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        who_ = other.who_;
        other.fd_ = -1;
    }
    return *this;
}

std::optional<ProcessHandle> ProcessHandle::open(const ProcessIdentity& who, QString* why) {
    const int fd = ::pidfd_open(who.pid, 0);
    if (fd < 0) {
        if (why)
            *why = QStringLiteral("process %1: %2").arg(who.pid).arg(errorText(errno));
        return std::nullopt;
    }
    // The handle stands for whatever had the id when it was opened: only once the id still
    // names the same start is it the process meant. Checked after the opening, so that it
    // cannot have changed in between.
    const std::optional<ProcessIdentity> now = ProcessIdentity::of(who.pid);
    if (!now || now->startTicks != who.startTicks) {
        ::close(fd);
        if (why)
            *why =
                QStringLiteral("process %1 has gone (its number names another now)").arg(who.pid);
        return std::nullopt;
    }
    ProcessHandle h;
    h.fd_ = fd;
    h.who_ = who;
    return h;
}

bool ProcessHandle::kill(QString* why) {
    if (fd_ < 0)
        return false;
    if (::pidfd_send_signal(fd_, SIGKILL, nullptr, 0) == 0)
        return true;
    if (why)
        *why = errorText(errno);
    return false;
}

bool ProcessHandle::waitEnded(int ms) const {
    // An empty handle has nothing to wait for and counts as ended.
    if (fd_ < 0)
        return true;
    // A pidfd turns readable when its process ends, so a result of 0 means the time ran out first.
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}
