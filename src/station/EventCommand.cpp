#include "station/EventCommand.h"

#include "station/SystemNames.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long the watcher may take, after the time limit, to stop what the command left running.
constexpr std::chrono::seconds StopWait{5};
// How long the program gives a watcher beyond that before it stops the watcher itself.
constexpr std::chrono::seconds WatcherGrace{5};
// How much of what a command writes is kept: its last line goes into the notice.
constexpr qsizetype OutputKept = 4096;

// The events that say how a run ended or that its lamp may still burn: never dropped.
constexpr EventKind KeptKinds[] = {EventKind::RunEnded, EventKind::GuardRampDown,
                                   EventKind::RampDownFailed, EventKind::NotConfirmedOff};

// What a watcher tells the program when it ends, in one write.
struct WatcherReport {
    int started = 0;    // 1 once the command was started
    int startError = 0; // the errno of a command that could not be started
    int ended = 0;      // 1 when the command ended on its own, `status` as waitpid gave it
    int status = 0;
    int stopped = 0;     // 1 when the command itself outlived its limit and was stopped
    int leftOver = 0;    // processes it left that outlived the limit and were stopped
    int unstoppable = 0; // processes still there after StopWait
};

// A text as a C string can carry it: a NUL would end it early.
QByteArray withoutNul(QByteArray bytes) {
    return bytes.replace('\0', "\\0");
}

// --- The watcher: runs between fork and _exit, where only async-signal-safe calls may be made.

void sleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

long nowMs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// Sends SIGKILL to every child of this process.
void killChildren() {
    char name[64] = "/proc/self/task/";
    // "/proc/self/task/<pid>/children": the watcher has one thread, its pid.
    char digits[16];
    int n = 0;
    for (pid_t p = ::getpid(); p > 0; p /= 10)
        digits[n++] = char('0' + p % 10);
    size_t at = std::strlen(name);
    while (n > 0)
        name[at++] = digits[--n];
    std::memcpy(name + at, "/children", 10);
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[4096];
    pid_t pid = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
            } else if (pid > 0) {
                ::kill(pid, SIGKILL);
                pid = 0;
            }
        }
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
    }
    ::close(fd);
}

// The watcher itself: stdin /dev/null, stdout and stderr the output pipe, fd 3 its report.
// The command gets the same standard descriptors, a process group of its own (so that the
// terminal's Ctrl+C is not for it) and nothing else of the watcher.
[[noreturn]] void watch(const ChildSetup& command, long limitMs, long stopWaitMs) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    WatcherReport report;
    const long deadline = nowMs() + limitMs;
    const pid_t started = ChildProcess::startFromCopy(command);
    if (started < 0) {
        report.startError = -started;
        (void)!::write(3, &report, sizeof report);
        ::_exit(0);
    }
    const pid_t commandPid = started;
    report.started = 1;

    // Until the command and everything it left behind have ended, or the limit.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done == commandPid) {
            report.ended = 1;
            report.status = status;
            continue;
        }
        if (done > 0)
            continue;
        if (done < 0 && errno == ECHILD)
            break;
        if (nowMs() >= deadline) {
            // Something still runs: the command itself, or what it left behind.
            report.stopped = report.ended ? 0 : 1;
            report.leftOver = report.ended ? 1 : 0;
            // Every child is stopped; their children come to this process as theirs end, and
            // are stopped in the next round.
            const long giveUp = nowMs() + stopWaitMs;
            for (;;) {
                killChildren();
                ::kill(-commandPid, SIGKILL); // its group, where /proc cannot list children
                while (::waitpid(-1, &status, WNOHANG) > 0) {
                }
                if (::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD)
                    break;
                if (nowMs() >= giveUp) {
                    report.unstoppable = 1;
                    break;
                }
                sleepMs(10);
            }
            break;
        }
        sleepMs(20);
    }
    (void)!::write(3, &report, sizeof report);
    ::_exit(0);
}

} // namespace

EventCommand::EventCommand(FileIdentity command, QString program, QString programFolder,
                           std::chrono::milliseconds timeLimit, uid_t uid)
    : command_(std::move(command)), program_(std::move(program)),
      programFolder_(std::move(programFolder)), timeLimit_(timeLimit), uid_(uid),
      searchPath_(TrustedPath::commandSearchPath()) {}

EventCommand::~EventCommand() {
    if (!running_)
        return;
    for (const int fd : {running_->output, running_->report})
        if (fd >= 0)
            ::close(fd);
}

bool EventCommand::kept(const QString& kind) {
    const std::optional<EventKind> named = eventKindNamed(kind);
    return named &&
           std::find(std::begin(KeptKinds), std::end(KeptKinds), *named) != std::end(KeptKinds);
}

QByteArray EventCommand::argument(const QString& text) {
    QByteArray bytes = withoutNul(text.toUtf8());
    if (bytes.size() <= MaxTextBytes)
        return bytes;
    const QByteArray ellipsis = QStringLiteral("…").toUtf8();
    qsizetype cut = MaxTextBytes - ellipsis.size();
    // Not in the middle of a character.
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return bytes.left(cut) + ellipsis;
}

QString EventCommand::lastLine(const QByteArray& said) {
    const QList<QByteArray> lines = said.trimmed().split('\n');
    const QString line = QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last().trimmed());
    QString out;
    for (const QChar c : line) {
        if (c == QChar(0))
            out += QStringLiteral("\\0");
        else if (c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (out.size() > LineShown)
        out = out.left(LineShown) + QStringLiteral("…");
    return out;
}

void EventCommand::post(const QString& kind, const QString& text, const QDateTime& at,
                        const QString& lamp) {
    if (qsizetype(waiting_.size()) >= MaxWaiting) {
        // The oldest ordinary event makes room; when only kept ones wait, an ordinary newcomer
        // is the one dropped, and a kept one waits beyond the limit.
        auto oldest = waiting_.begin();
        while (oldest != waiting_.end() && kept(oldest->kind))
            ++oldest;
        if (oldest != waiting_.end()) {
            ++dropped_;
            lastDroppedKind_ = oldest->kind;
            waiting_.erase(oldest);
        } else if (!kept(kind)) {
            ++dropped_;
            lastDroppedKind_ = kind;
            return;
        }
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
        // Wakes as soon as the command writes or its watcher ends (its report closes), or at
        // the latest after a moment, to look again.
        pollfd p[2] = {{running_ ? running_->output : -1, POLLIN, 0},
                       {running_ ? running_->report : -1, POLLIN, 0}};
        (void)::poll(p, 2, 50); // a failed wait only looks again sooner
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

    // Checked again now, by the name it was given: a file put in its place since (a new
    // version installed) runs when it passes the same check, and nothing runs while it fails.
    const auto checked = TrustedPath::recheck(command_, uid_, searchPath_);
    if (!checked) {
        if (checked.why() != refusedWhy_)
            notices.push_back({EventKind::EventCommandRefused,
                               QStringLiteral("event command %1 is not run: %2; it runs again "
                                              "once its file passes the check")
                                   .arg(command_.named.isEmpty() ? command_.path : command_.named,
                                        checked.why())});
        refusedWhy_ = checked.why();
        return;
    }
    refusedWhy_.clear();
    const QString named = command_.named;
    command_ = checked.value();
    command_.named = named.isEmpty() ? command_.path : named;

    const auto cannotStart = [&](const QString& why) {
        notices.push_back({EventKind::EventCommandFailed,
                           QStringLiteral("%1 could not be started: %2").arg(shown(event), why)});
    };

    // Made here, before the watcher is forked: the watcher may only make system calls.
    const QDateTime at = event.at.toOffsetFromUtc(event.at.offsetFromUtc());
    const QByteArray path = QFile::encodeName(command_.path);
    ChildSetup command(path, {path, withoutNul(event.kind.toUtf8()), argument(event.text)},
                       ChildSetup::inheritedEnvironment({
                           {"TESSALINE_PROGRAM", withoutNul(program_.toUtf8())},
                           {"TESSALINE_LAMP", withoutNul(event.lamp.toUtf8())},
                           {"TESSALINE_FOLDER", QFile::encodeName(programFolder_)},
                           {"TESSALINE_TIME", at.toString(Qt::ISODate).toUtf8()},
                       }));
    command.standard(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO); // the watcher's own

    // Its input is nothing, its output comes back here, and its watcher tells how it ended on
    // a pipe of its own (its 3).
    int output[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        for (const int fd : {output[0], output[1], report[0], report[1]})
            if (fd >= 0)
                ::close(fd);
        return cannotStart(SystemNames::error(err));
    }
    ChildSetup watcherSetup;
    watcherSetup.standard(ChildSetup::DevNull, output[1], output[1]).pass(report[1]);
    const long limitMs = long(timeLimit_.count());
    const long stopWaitMs = long(std::chrono::milliseconds(StopWait).count());
    Result<ChildProcess> watcher =
        ChildProcess::fork(watcherSetup, [&] { watch(command, limitMs, stopWaitMs); });
    for (const int fd : {output[1], report[1]})
        ::close(fd);
    if (!watcher) {
        ::close(output[0]);
        ::close(report[0]);
        return cannotStart(watcher.why());
    }
    for (const int fd : {output[0], report[0]})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    running_ = Running{std::move(event), std::move(watcher).value(), output[0], report[0], {},
                       Clock::now()};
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
    // Only its own watcher: any other child of the program (the run's guard) is not ours.
    const QString limit = QString::number(timeLimit_.count() / 1000.0);
    if (!r.watcher.ended()) {
        if (Clock::now() - r.started < timeLimit_ + StopWait + WatcherGrace)
            return;
        // A watcher that does not end is stopped with whatever of the command it holds.
        ::kill(-r.watcher.pid(), SIGKILL);
        (void)r.watcher.handle().kill();
        (void)r.watcher.ended(-1);
        notices.push_back({EventKind::EventCommandFailed,
                           QStringLiteral("%1 ran longer than %2 s and could not be stopped")
                               .arg(shown(r.event), limit)});
        for (const int fd : {r.output, r.report})
            if (fd >= 0)
                ::close(fd);
        running_.reset();
        return;
    }
    readOutput();
    WatcherReport report;
    const bool heard = ::read(r.report, &report, sizeof report) == ssize_t(sizeof report);
    for (const int fd : {r.output, r.report})
        if (fd >= 0)
            ::close(fd);
    const QString said = lastLine(r.said);
    const QString saying = said.isEmpty() ? QString() : QStringLiteral(": ") + said;
    QString trouble;
    if (!heard)
        trouble = QStringLiteral("%1: its watcher ended without a word").arg(shown(r.event));
    else if (!report.started)
        trouble = QStringLiteral("%1 could not be started: %2")
                      .arg(shown(r.event), SystemNames::error(report.startError));
    else if (report.stopped)
        trouble =
            QStringLiteral("%1 ran longer than %2 s and was stopped").arg(shown(r.event), limit);
    else if (WIFEXITED(report.status) && WEXITSTATUS(report.status) != 0)
        trouble = QStringLiteral("%1 ended with status %2")
                      .arg(shown(r.event))
                      .arg(WEXITSTATUS(report.status));
    else if (WIFSIGNALED(report.status))
        trouble = QStringLiteral("%1 ended by signal %2 (%3)")
                      .arg(shown(r.event))
                      .arg(WTERMSIG(report.status))
                      .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(report.status))));
    if (heard && report.leftOver)
        trouble += (trouble.isEmpty() ? shown(r.event) : QString()) +
                   QStringLiteral(" left processes that ran longer than %1 s; they were stopped")
                       .arg(limit);
    if (heard && report.unstoppable)
        trouble += (trouble.isEmpty() ? shown(r.event) : QStringLiteral(";")) +
                   QStringLiteral(" some of its processes could not be stopped");
    if (!trouble.isEmpty())
        notices.push_back({EventKind::EventCommandFailed, trouble + saying});
    running_.reset();
}

void EventCommand::reportDropped(std::vector<Notice>& notices) {
    if (dropped_ == 0 || qsizetype(waiting_.size()) >= MaxWaiting)
        return;
    notices.push_back({EventKind::EventCommandsDropped,
                       QStringLiteral("event commands dropped: %1 %2 when %3 waited already, the "
                                      "oldest first (the last dropped: %4)")
                           .arg(dropped_)
                           .arg(dropped_ == 1 ? QStringLiteral("event") : QStringLiteral("events"))
                           .arg(MaxWaiting)
                           .arg(lastDroppedKind_)});
    dropped_ = 0;
}
