#include "station/EventCommand.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a command stopped with SIGKILL may take to go before it is given up.
constexpr std::chrono::seconds StopWait{5};
// How much of what a command writes is kept: its last line goes into the notice.
constexpr qsizetype OutputKept = 4096;
constexpr qsizetype LineShown = 200;

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// A descriptor moved above the three standard ones, so that no dup2 onto them can be a no-op
// that leaves it open and marked close-on-exec.
int aboveStandard(int fd) {
    if (fd > STDERR_FILENO || fd < 0)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// The program's environment without any variable of the event's own, which follow it.
std::vector<QByteArray> environmentFor(const QList<QPair<QByteArray, QByteArray>>& own) {
    std::vector<QByteArray> out;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : own)
            replaced = replaced || entry.startsWith(name + '=');
        if (!replaced)
            out.push_back(entry);
    }
    for (const auto& [name, value] : own)
        out.push_back(name + '=' + value);
    return out;
}

// The last line a command wrote, for the event log: one line, not too long.
QString lastLine(const QByteArray& said) {
    const QList<QByteArray> lines = said.trimmed().split('\n');
    QString line = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    if (line.size() > LineShown)
        line = line.left(LineShown) + QStringLiteral("…");
    return line;
}

} // namespace

EventCommand::EventCommand(FileIdentity command, QString program, QString programFolder,
                           std::chrono::milliseconds timeLimit, uid_t uid)
    : command_(std::move(command)), program_(std::move(program)),
      programFolder_(std::move(programFolder)), timeLimit_(timeLimit), uid_(uid) {}

EventCommand::~EventCommand() {
    if (running_ && running_->output >= 0)
        ::close(running_->output);
}

void EventCommand::post(const QString& kind, const QString& text, const QDateTime& at,
                        const QString& lamp) {
    if (refused_)
        return;
    if (qsizetype(waiting_.size()) >= MaxWaiting) {
        ++dropped_;
        lastDroppedKind_ = kind;
        return;
    }
    waiting_.push_back(Event{kind, text, at, lamp});
}

std::vector<EventCommand::Notice> EventCommand::poll() {
    std::vector<Notice> notices;
    if (running_)
        reap(notices);
    reportDropped(notices);
    if (!running_ && !waiting_.empty())
        start(notices);
    return notices;
}

std::vector<EventCommand::Notice> EventCommand::drain() {
    std::vector<Notice> all;
    for (;;) {
        for (Notice& n : poll())
            all.push_back(std::move(n));
        if (idle())
            break;
        // Wakes as soon as the command writes or ends (its output closes), or at the latest
        // after a moment, to look at its time.
        pollfd p{running_ ? running_->output : -1, POLLIN, 0};
        (void)::poll(&p, 1, 50); // a failed wait only looks again sooner
    }
    reportDropped(all);
    return all;
}

QString EventCommand::shown(const Event& event) const {
    return QStringLiteral("event command %1 (%2)").arg(command_.path, event.kind);
}

void EventCommand::start(std::vector<Notice>& notices) {
    Event event = std::move(waiting_.front());
    waiting_.pop_front();

    // The very file that was checked at start-up, and still nobody else's to change.
    const auto checked = TrustedPath::recheck(command_, uid_);
    if (!checked) {
        refused_ = true;
        waiting_.clear();
        notices.push_back({QStringLiteral("event-command-refused"),
                           QStringLiteral("event command %1 is run no more: %2")
                               .arg(command_.path, checked.why())});
        return;
    }

    const auto cannotStart = [&](int err) {
        notices.push_back(
            {QStringLiteral("event-command-failed"),
             QStringLiteral("%1 could not be started: %2").arg(shown(event), errorText(err))});
    };
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return cannotStart(errno);
    const int readEnd = aboveStandard(fds[0]);
    const int writeEnd = aboveStandard(fds[1]);
    if (readEnd < 0 || writeEnd < 0) {
        const int err = errno;
        for (const int fd : {readEnd, writeEnd})
            if (fd >= 0)
                ::close(fd);
        return cannotStart(err);
    }

    // Its input is nothing, its output comes back here, and nothing else of the program is
    // open in it: not the serial port, not the run's lock, not the display. It gets a process
    // group of its own, so that the terminal's Ctrl+C is not for it and a stop reaches its
    // children too, and the signal handling a new program expects.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);

    QByteArray path = QFile::encodeName(command_.path);
    QByteArray kind = event.kind.toUtf8();
    QByteArray text = event.text.toUtf8();
    char* argv[] = {path.data(), kind.data(), text.data(), nullptr};
    const QDateTime at = event.at.toOffsetFromUtc(event.at.offsetFromUtc());
    std::vector<QByteArray> environment = environmentFor({
        {"TESSALINE_PROGRAM", program_.toUtf8()},
        {"TESSALINE_LAMP", event.lamp.toUtf8()},
        {"TESSALINE_FOLDER", QFile::encodeName(programFolder_)},
        {"TESSALINE_TIME", at.toString(Qt::ISODate).toUtf8()},
    });
    std::vector<char*> envp;
    for (QByteArray& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(writeEnd);
    if (rc != 0) {
        ::close(readEnd);
        return cannotStart(rc);
    }
    ::fcntl(readEnd, F_SETFL, ::fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    running_ = Running{std::move(event), pid, readEnd, {}, Clock::now(), std::nullopt};
}

void EventCommand::readOutput() {
    Running& r = *running_;
    if (r.output < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(r.output, buffer, sizeof buffer);
        if (n > 0) {
            r.said.append(buffer, n);
            if (r.said.size() > OutputKept)
                r.said.remove(0, r.said.size() - OutputKept);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) { // nobody writes any more: no need to wake for it
            ::close(r.output);
            r.output = -1;
        }
        break;
    }
}

void EventCommand::reap(std::vector<Notice>& notices) {
    Running& r = *running_;
    readOutput();
    int status = 0;
    pid_t done = ::waitpid(r.pid, &status, WNOHANG);
    while (done < 0 && errno == EINTR)
        done = ::waitpid(r.pid, &status, WNOHANG);
    if (done == 0) {
        const auto now = Clock::now();
        if (!r.stopped && now - r.started >= timeLimit_) {
            ::kill(-r.pid, SIGKILL);
            r.stopped = now;
        } else if (r.stopped && now - *r.stopped >= StopWait) {
            notices.push_back(
                {QStringLiteral("event-command-failed"),
                 QStringLiteral("%1 ran longer than %2 s and could not be stopped (process %3)")
                     .arg(shown(r.event))
                     .arg(timeLimit_.count() / 1000.0)
                     .arg(r.pid)});
            if (r.output >= 0)
                ::close(r.output);
            running_.reset();
        }
        return;
    }
    readOutput();
    if (r.output >= 0)
        ::close(r.output);
    const QString said = lastLine(r.said);
    const QString saying = said.isEmpty() ? QString() : QStringLiteral(": ") + said;
    QString trouble;
    if (r.stopped)
        trouble = QStringLiteral("%1 ran longer than %2 s and was stopped")
                      .arg(shown(r.event))
                      .arg(timeLimit_.count() / 1000.0);
    else if (done == r.pid && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        trouble =
            QStringLiteral("%1 ended with status %2").arg(shown(r.event)).arg(WEXITSTATUS(status));
    else if (done == r.pid && WIFSIGNALED(status))
        trouble = QStringLiteral("%1 ended by signal %2 (%3)")
                      .arg(shown(r.event))
                      .arg(WTERMSIG(status))
                      .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
    if (!trouble.isEmpty())
        notices.push_back({QStringLiteral("event-command-failed"), trouble + saying});
    running_.reset();
}

void EventCommand::reportDropped(std::vector<Notice>& notices) {
    if (dropped_ == 0 || qsizetype(waiting_.size()) >= MaxWaiting)
        return;
    notices.push_back({QStringLiteral("event-commands-dropped"),
                       QStringLiteral("event commands dropped: %1 %2 found %3 waiting already "
                                      "(the last: %4)")
                           .arg(dropped_)
                           .arg(dropped_ == 1 ? QStringLiteral("event") : QStringLiteral("events"))
                           .arg(MaxWaiting)
                           .arg(lastDroppedKind_)});
    dropped_ = 0;
}
