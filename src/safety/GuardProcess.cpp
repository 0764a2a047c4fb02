#include "safety/GuardProcess.h"

#include "safety/GuardProtocol.h"
#include "safety/RunLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a journal may wait for a guard that does not read: the program's loop must not
// stand still behind it.
constexpr int SendWaitMs = 1000;
// How long release() waits for the guard to go after "end".
constexpr int ReleaseWaitMs = 500;

QString errorText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The guard's argv[0], for a process list: the executable's own path where it can be read.
QByteArray shownName(const QString& executable) {
    const QFileInfo info(executable);
    const QString target = info.isSymLink() ? info.symLinkTarget() : QString();
    return QFile::encodeName(target.isEmpty() ? executable : target);
}

} // namespace

GuardProcess::GuardProcess(QString programFolder, QString executable, int silenceLimitMs)
    : programFolder_(std::move(programFolder)), executable_(std::move(executable)),
      silenceLimitMs_(silenceLimitMs) {}

GuardProcess::~GuardProcess() {
    closePipe();
    reap(0);
}

void GuardProcess::beat() {
    if (pipe_ < 0)
        return;
    const qint64 now = RunLock::clockMs();
    if (now - lastSentMs_ < GuardProtocol::BeatEveryMs)
        return;
    lastSentMs_ = now;
    // A guard that does not read now is check()'s to find out.
    (void)send(GuardProtocol::beatLine(now));
}

void GuardProcess::watch(const RunJournal& journal) {
    // A sign of life follows every journal, so that the guard's last word from the program is
    // always one it can date.
    lastSentMs_ = RunLock::clockMs();
    const QByteArray line =
        GuardProtocol::journalLine(journal) + GuardProtocol::beatLine(lastSentMs_);
    if (pipe_ < 0 && !start())
        return;
    if (send(line)) {
        why_.clear();
        return;
    }
    if (pipe_ >= 0)
        return; // a guard that does not read now still has the pipe
    // The guard has gone (killed, or it failed): a new one takes over the run.
    if (start() && send(line))
        why_.clear();
}

Result<void> GuardProcess::watching() const {
    if (why_.isEmpty())
        return {};
    return Failure(why_);
}

void GuardProcess::hear() {
    if (back_ < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(back_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        heard_.append(buffer, n);
        qsizetype end;
        while ((end = heard_.indexOf('\n')) >= 0) {
            const GuardProtocol::Message m = GuardProtocol::parse(heard_.left(end));
            heard_.remove(0, end + 1);
            // Dated by the guard's clock (the same machine's): a beat that waited in the pipe
            // while the guard stood still is an old one.
            if (m.kind == GuardProtocol::Message::Kind::Beat)
                lastHeardMs_ = std::max(lastHeardMs_, m.clockMs);
        }
        if (heard_.size() > 4096)
            heard_.clear();
    }
}

Result<void> GuardProcess::check() {
    const pid_t pid = guard_.pid();
    if (pipe_ < 0 || pid <= 0)
        return watching();
    const std::optional<ChildProcess::Exit> ended = guard_.ended();
    if (!ended) {
        hear();
        const qint64 silent = RunLock::clockMs() - lastHeardMs_;
        if (silent <= silenceLimitMs_)
            return watching();
        // Alive but standing still: no guard. It is ended, so that it cannot wake up later
        // beside the one that takes its place.
        why_ = QStringLiteral("The run's guard (process %1) has given no sign of life for %2 s.")
                   .arg(pid)
                   .arg(silent / 1000);
        if (guard_.handle().valid())
            (void)guard_.handle().kill(); // one that cannot be ended is gone already
        reap(ReleaseWaitMs);
        guard_ = ChildProcess();
        closePipe();
        return watching();
    }
    // Gone: killed, or ended on its own (which a guard never does while its pipe is open).
    const std::optional<int> status = ended->status;
    if (status && WIFSIGNALED(*status))
        why_ = QStringLiteral("The run's guard (process %1) has gone: killed by signal %2.")
                   .arg(pid)
                   .arg(WTERMSIG(*status));
    else if (status && WIFEXITED(*status))
        why_ = QStringLiteral("The run's guard (process %1) has gone: it ended with status %2.")
                   .arg(pid)
                   .arg(WEXITSTATUS(*status));
    else
        why_ = QStringLiteral("The run's guard (process %1) has gone.").arg(pid);
    closePipe();
    return watching();
}

void GuardProcess::release() {
    if (pipe_ >= 0)
        // Unheard, the closed pipe only makes the guard ramp down a lamp that is off already.
        (void)send(GuardProtocol::endLine());
    closePipe();
    reap(ReleaseWaitMs);
    why_.clear();
}

namespace {

// A pipe closed on exec (the guard gets its ends as its own standard input and output);
// fails with why.
Result<std::pair<int, int>> guardPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Failure(errorText(errno));
    return std::pair<int, int>{fds[0], fds[1]};
}

} // namespace

bool GuardProcess::start() {
    reap(0);
    const Result<std::pair<int, int>> down = guardPipe();
    if (!down) {
        why_ = QStringLiteral("The run's guard could not be started: no pipe to it (%1).")
                   .arg(down.why());
        return false;
    }
    const Result<std::pair<int, int>> up = guardPipe();
    if (!up) {
        ::close(down->first);
        ::close(down->second);
        why_ = QStringLiteral("The run's guard could not be started: no pipe from it (%1).")
                   .arg(up.why());
        return false;
    }
    const int readEnd = down->first;
    const int writeEnd = down->second;

    // Its standard input is the program's pipe, its output the pipe back, its errors go
    // nowhere (and, as in every child, nothing else of the program is open in it). A session
    // of its own, out of reach of the terminal's hang-up and Ctrl+C; the signals it ignores
    // stay blocked until it has ignored them.
    ChildSetup setup(QFile::encodeName(executable_), {shownName(executable_), GuardProtocol::Option,
                                                      QFile::encodeName(programFolder_)});
    setup.standard(readEnd, up->second, ChildSetup::DevNull)
        .leads(ChildSetup::Leads::Session)
        .blocking({SIGHUP, SIGINT, SIGTERM, SIGPIPE});
    Result<ChildProcess> guard = ChildProcess::start(setup);
    ::close(readEnd);
    ::close(up->second);
    if (!guard) {
        ::close(writeEnd);
        ::close(up->first);
        why_ = QStringLiteral("The run's guard could not be started (%1): %2.")
                   .arg(executable_, guard.why());
        return false;
    }
    // A guard that stops reading must not stop the program with it, nor one that says
    // nothing.
    ::fcntl(writeEnd, F_SETFL, ::fcntl(writeEnd, F_GETFL) | O_NONBLOCK);
    ::fcntl(up->first, F_SETFL, ::fcntl(up->first, F_GETFL) | O_NONBLOCK);
    pipe_ = writeEnd;
    back_ = up->first;
    guard_ = std::move(guard).value();
    heard_.clear();
    // Until it has said anything, the guard counts as heard from at its start.
    lastHeardMs_ = RunLock::clockMs();
    lastSentMs_ = lastHeardMs_;
    // Who the program is, so that the guard can end it should it stand still.
    if (!send(GuardProtocol::helloLine(ProcessIdentity::own())))
        return pipe_ >= 0;
    return true;
}

bool GuardProcess::send(const QByteArray& bytes) {
    // A guard that has gone must not take the program with it by SIGPIPE: the signal is held
    // back for this one write and, when the write raised it, taken out again.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;

    QDeadlineTimer deadline(SendWaitMs);
    qsizetype done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(pipe_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n >= 0) {
            done += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN && !deadline.hasExpired()) {
            pollfd p{pipe_, POLLOUT, 0};
            // The next write says whether the wait helped.
            (void)::poll(&p, 1, static_cast<int>(deadline.remainingTime()));
            continue;
        }
        err = errno;
        break;
    }

    if (err == EPIPE && !pendingBefore) {
        const timespec zero{};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    if (err == 0)
        return true;
    if (err == EAGAIN) {
        why_ = QStringLiteral("The run's guard (process %1) does not take the run's news.")
                   .arg(guard_.pid());
        return false;
    }
    why_ = QStringLiteral("The run's guard (process %1) has gone: %2.")
               .arg(guard_.pid())
               .arg(errorText(err));
    closePipe();
    return false;
}

void GuardProcess::closePipe() {
    if (pipe_ >= 0)
        ::close(pipe_);
    pipe_ = -1;
    if (back_ >= 0)
        ::close(back_);
    back_ = -1;
}

void GuardProcess::reap(int waitMs) {
    // A guard that has not ended by then is left to end on its own; the next start looks
    // for it again.
    (void)guard_.ended(waitMs);
}
