#include "bench/PtyServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long the bench waits for the LF that may follow a CR before it takes CR alone.
constexpr qint64 LfGraceMs = 20;
// How often a port nobody has open is looked at again: the master reports a hang-up,
// not readiness, until the program opens the device.
constexpr int IdlePollMs = 50;
constexpr int BusyPollMs = 100;

// One line however odd the bytes: printable ASCII as it is, the rest as \xNN.
QByteArray escaped(const QByteArray& text) {
    QByteArray out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (u < 0x20 || u > 0x7e) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

qint64 monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace

PtyServer::PtyServer(BenchModel& model, QString linkPath, std::FILE* log)
    : model_(model), linkPath_(std::move(linkPath)), log_(log), startNs_(monotonicNs()) {}

PtyServer::~PtyServer() {
    if (master_ >= 0)
        ::close(master_);
}

qint64 PtyServer::elapsedMs() const {
    return (monotonicNs() - startNs_) / 1000000;
}

Result<void> PtyServer::start() {
    if (const Result<void> opened = openDevice(); !opened)
        return opened;
    return linkDevice();
}

Result<void> PtyServer::openDevice() {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        master_ = -1;
        return Failure(QStringLiteral("cannot open a pseudo-terminal: %1").arg(why));
    }
    device_ = QString::fromLocal8Bit(ptsname(master_));
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    tcsetattr(slave, TCSANOW, &raw);
    // Nobody holds the device open until the program does, so the bench sees each open and
    // close, and replies made while the port is closed are lost as on a real port.
    ::close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return {};
}

Result<void> PtyServer::linkDevice() {
    const QFileInfo link(linkPath_);
    if (!QDir().mkpath(link.absolutePath())) {
        return Failure(QStringLiteral("cannot create the folder %1").arg(link.absolutePath()));
    }
    if (link.isSymLink()) {
        // A link left by a bench that was killed is ours to replace; one to a device that
        // still exists elsewhere may be an operator's adapter.
        const QString target = link.symLinkTarget();
        if (QFileInfo::exists(target) && !target.startsWith(QLatin1String("/dev/pts/"))) {
            return Failure(
                QStringLiteral("%1 already links to %2; remove it or choose another port")
                    .arg(linkPath_, target));
        }
    } else if (link.exists()) {
        return Failure(
            QStringLiteral("%1 exists and is not a link; remove it or choose another port")
                .arg(linkPath_));
    }
    const QByteArray tmp = QFile::encodeName(linkPath_ + QStringLiteral(".%1").arg(getpid()));
    ::unlink(tmp.constData());
    if (::symlink(QFile::encodeName(device_).constData(), tmp.constData()) != 0 ||
        ::rename(tmp.constData(), QFile::encodeName(linkPath_).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(tmp.constData());
        return Failure(QStringLiteral("cannot link %1 to %2: %3").arg(linkPath_, device_, why));
    }
    return {};
}

void PtyServer::removeLink() {
    const QFileInfo link(linkPath_);
    if (link.isSymLink() && link.symLinkTarget() == device_)
        ::unlink(QFile::encodeName(linkPath_).constData());
}

void PtyServer::serve(int stopFd) {
    for (;;) {
        model_.advanceTo(elapsedMs());
        followDevice();
        if (master_ >= 0) {
            probeSlave();
            if (model_.awaitingLf() && elapsedMs() - lastByteMs_ >= LfGraceMs)
                model_.settleTerminator();
            printCommands();
            sendReplies();
        }

        int timeout = slaveOpen_ ? BusyPollMs : IdlePollMs;
        const qint64 now = elapsedMs();
        if (const qint64 due = model_.nextReplyDueMs(); due >= 0)
            timeout = static_cast<int>(std::clamp<qint64>(due - now, 0, timeout));
        if (const qint64 change = model_.nextLineChangeMs(); change >= 0 && !dead_)
            timeout = static_cast<int>(std::clamp<qint64>(change - now, 0, timeout));
        if (model_.awaitingLf())
            timeout = std::min(timeout, static_cast<int>(LfGraceMs));
        if (dead_)
            timeout = -1;

        pollfd fds[2] = {{stopFd, POLLIN, 0}, {master_, POLLIN, 0}};
        const nfds_t count = (master_ >= 0 && slaveOpen_) ? 2 : 1;
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            return;
    }
}

void PtyServer::followDevice() {
    if (dead_)
        return;
    if (model_.lineDead()) {
        pullCable();
        return;
    }
    // Counted rather than looked at, so that a drop-out shorter than one turn of the loop
    // still takes the program's device away.
    const int vanishings = model_.vanishingsBegun();
    if (vanishings != vanishingsSeen_) {
        vanishingsSeen_ = vanishings;
        if (!gone_)
            vanish();
    }
    if (gone_ && !model_.deviceGone())
        comeBack();
}

void PtyServer::probeSlave() {
    pollfd fd{master_, POLLIN, 0};
    ::poll(&fd, 1, 0);
    const bool open = !(fd.revents & POLLHUP);
    if (fd.revents & POLLIN)
        readCommands();
    if (open != slaveOpen_) {
        slaveOpen_ = open;
        note(open ? "port opened" : "port closed");
    }
}

void PtyServer::readCommands() {
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return; // EAGAIN: all read; EIO: the program has closed the port
        lastByteMs_ = elapsedMs();
        model_.advanceTo(lastByteMs_);
        // Bytes still on their way when the device went are lost with it.
        if (model_.lineDead() || model_.deviceGone())
            return;
        model_.receive(QByteArray(buffer, static_cast<qsizetype>(n)));
    }
}

void PtyServer::sendReplies() {
    const QByteArray out = model_.takeOutput();
    if (out.isEmpty())
        return;
    if (!slaveOpen_) {
        note("reply lost, port closed:", out);
        return;
    }
    qsizetype sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::write(master_, out.constData() + sent, out.size() - sent);
        if (n <= 0)
            break; // nobody reads and the buffer is full: the rest is lost, as on a real line
        sent += n;
    }
    note("->", out);
}

void PtyServer::printCommands() {
    const std::uint64_t settled = model_.commandCount() - (model_.awaitingLf() ? 1 : 0);
    const auto& log = model_.log();
    const std::uint64_t first = model_.commandCount() - log.size();
    for (; printed_ < settled; ++printed_) {
        if (printed_ < first)
            continue;
        const BenchModel::LoggedCommand& c = log[printed_ - first];
        const char* ending = c.crlf ? "CRLF" : "CR";
        const QByteArray text = escaped(c.text);
        std::printf("%10.3f  %-4s  %s\n", static_cast<double>(c.ms) / 1000.0, ending,
                    text.constData());
        if (log_) {
            std::fprintf(log_, "%lld %s %s\n", static_cast<long long>(c.ms), ending,
                         text.constData());
            std::fflush(log_);
        }
    }
    std::fflush(stdout);
}

void PtyServer::pullCable() {
    dead_ = true;
    closeDevice();
    note("line dead: the port is gone, as with a pulled cable");
}

void PtyServer::vanish() {
    gone_ = true;
    closeDevice();
    note("device vanished: the port is gone until it comes back");
}

void PtyServer::comeBack() {
    gone_ = false;
    Result<void> served = openDevice();
    if (served)
        served = linkDevice();
    if (!served) {
        const QString error = served.why();
        // Nothing more can be served; the bench stays up so that it still stops cleanly.
        closeDevice();
        dead_ = true;
        note("device cannot come back:", error.toLocal8Bit());
        std::fprintf(stderr, "tessaline-bench: the device cannot come back: %s\n",
                     qPrintable(error));
        return;
    }
    // Scripts find the new device here, as they find the first on the "ready" line.
    std::printf("back %s\n", qPrintable(device_));
    note("device back as", QFile::encodeName(device_));
}

void PtyServer::closeDevice() {
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
    slaveOpen_ = false;
    removeLink();
}

void PtyServer::note(const char* what, const QByteArray& text) {
    QByteArray shown = text;
    while (shown.endsWith("\r\n"))
        shown.chop(2);
    std::printf("%10.3f  %s%s%s\n", static_cast<double>(elapsedMs()) / 1000.0, what,
                shown.isEmpty() ? "" : " ", escaped(shown).constData());
    std::fflush(stdout);
}
