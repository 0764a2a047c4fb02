#include "platform/ChildProcess.h"

#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString startError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

std::vector<char*> pointers(QByteArrayList& list) {
    std::vector<char*> out;
    out.reserve(size_t(list.size()) + 1);
    for (QByteArray& entry : list)
        out.push_back(entry.data()); // its own copy now, which nothing changes any more
    out.push_back(nullptr);
    return out;
}

// --- The child's side, between the fork and the exec (or the caller's body): system calls
// only, nothing that allocates or takes a lock.

// A descriptor moved to `lowest` or above, closed on exec; -1 when it cannot be.
int movedAbove(int fd, int lowest) {
    return ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
}

// Sets the child up as `setup` says. `report` is where it tells the parent why it failed, and
// it keeps standing for that descriptor wherever it moves. Gives 0, or the errno of the step
// that failed.
int becomeChild(const int* descriptors, int count, ChildSetup::Leads leads, const sigset_t& blocked,
                int& report) {
    // Every signal at its default: none of the program's handlers may run in the child. All
    // are blocked since before the fork, so none came in between.
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        (void)::sigaction(sig, &dfl, nullptr); // SIGKILL, SIGSTOP and the C library's refuse
    }
    if (leads == ChildSetup::Leads::Session ? ::setsid() < 0 : ::setpgid(0, 0) != 0)
        return errno;

    // Each descriptor is first moved above every place it may be put, so that none is
    // overwritten before it has been put in its own (a pipe end may be 0 where the program's
    // own standard input was closed). The report goes right after them.
    const int above = count + 1;
    int moved[3 + ChildSetup::MaxPassed];
    for (int i = 0; i < count; ++i) {
        if (descriptors[i] != ChildSetup::DevNull) {
            moved[i] = movedAbove(descriptors[i], above);
        } else {
            const int null = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            moved[i] = null < 0 ? -1 : movedAbove(null, above);
            if (null >= 0)
                ::close(null);
        }
        if (moved[i] < 0)
            return errno;
    }
    const int reportMoved = movedAbove(report, above);
    if (reportMoved < 0)
        return errno;
    report = reportMoved;
    for (int i = 0; i < count; ++i)
        if (::dup2(moved[i], i) < 0) // without close-on-exec: the child's own
            return errno;
    if (::dup3(report, count, O_CLOEXEC) < 0)
        return errno;
    report = count;
    // Nothing else of this process stays open in the child.
    if (::close_range(unsigned(count) + 1, ~0U, 0) != 0)
        return errno;
    return ::sigprocmask(SIG_SETMASK, &blocked, nullptr) == 0 ? 0 : errno;
}

} // namespace

ChildSetup::ChildSetup(QByteArray program, QByteArrayList arguments, QByteArrayList environment)
    : program_(std::move(program)), arguments_(std::move(arguments)),
      environment_(std::move(environment)) {
    argv_ = pointers(arguments_);
    envp_ = pointers(environment_);
    sigemptyset(&blocked_);
}

ChildSetup::ChildSetup() {
    sigemptyset(&blocked_);
}

ChildSetup& ChildSetup::standard(int input, int output, int error) {
    descriptors_[0] = input;
    descriptors_[1] = output;
    descriptors_[2] = error;
    return *this;
}

ChildSetup& ChildSetup::pass(int fd) {
    Q_ASSERT(count_ < int(descriptors_.size()));
    if (count_ < int(descriptors_.size()))
        descriptors_[size_t(count_++)] = fd;
    return *this;
}

ChildSetup& ChildSetup::leads(Leads what) {
    leads_ = what;
    return *this;
}

ChildSetup& ChildSetup::blocking(std::initializer_list<int> which) {
    for (const int sig : which)
        sigaddset(&blocked_, sig);
    return *this;
}

QByteArrayList ChildSetup::inheritedEnvironment(const QList<QPair<QByteArray, QByteArray>>& set) {
    QByteArrayList out;
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : set)
            replaced = replaced || entry.startsWith(name + '=');
        if (!replaced)
            out.push_back(entry);
    }
    for (const auto& [name, value] : set)
        out.push_back(name + '=' + value);
    return out;
}

namespace {

// The one start of every child: forked with every signal blocked, set up, then the program
// executed or `body` run. The parent hears the errno of a step that failed through a pipe
// that closes, without a word, once the program runs (on exec) or the body begins.
pid_t launch(const ChildSetup::Leads leads, const int* descriptors, int count,
             const sigset_t& blocked, const char* program, char* const* argv, char* const* envp,
             const std::function<void()>* body) noexcept {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -errno;
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        int at = report[1];
        int err = becomeChild(descriptors, count, leads, blocked, at);
        if (err == 0 && body) {
            ::close(at);
            (*body)();
            ::_exit(0);
        }
        if (err == 0) {
            ::execve(program, argv, envp);
            err = errno;
        }
        (void)!::write(at, &err, sizeof err);
        ::_exit(127);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -forkError;
    }
    int err = 0;
    ssize_t got = 0;
    do
        got = ::read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got != ssize_t(sizeof err))
        return pid;
    // It never started: nothing of it is left to reap later.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -(err != 0 ? err : ECHILD);
}

} // namespace

ChildProcess::ChildProcess(pid_t pid, ProcessHandle handle)
    : pid_(pid), handle_(std::move(handle)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), handle_(std::move(other.handle_)) {
    other.pid_ = 0;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        handle_ = std::move(other.handle_);
        other.pid_ = 0;
    }
    return *this;
}

pid_t ChildProcess::startFromCopy(const ChildSetup& setup) noexcept {
    return launch(setup.leads_, setup.descriptors_.data(), setup.count_, setup.blocked_,
                  setup.program_.constData(), setup.argv_.data(), setup.envp_.data(), nullptr);
}

Result<ChildProcess> ChildProcess::start(const ChildSetup& setup) {
    if (setup.program_.isEmpty())
        return Failure(startError(ENOENT));
    return started(startFromCopy(setup));
}

Result<ChildProcess> ChildProcess::fork(const ChildSetup& setup,
                                        const std::function<void()>& body) {
    return started(launch(setup.leads_, setup.descriptors_.data(), setup.count_, setup.blocked_,
                          nullptr, nullptr, nullptr, &body));
}

Result<ChildProcess> ChildProcess::started(pid_t pid) {
    if (pid < 0)
        return Failure(startError(-pid));
    // Unreaped, a child's id cannot be taken by another process: the handle is its own. One
    // that cannot be opened leaves only the id to wait by.
    ProcessHandle handle =
        ProcessHandle::open(ProcessIdentity::of(pid).value_or(ProcessIdentity{pid, 0}))
            .value_or(ProcessHandle());
    return ChildProcess(pid, std::move(handle));
}

std::optional<ChildProcess::Exit> ChildProcess::ended(int waitMs) {
    if (pid_ <= 0)
        return Exit{};
    QDeadlineTimer deadline(waitMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(waitMs));
    for (;;) {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r != 0) {
            const bool ours = r == pid_;
            pid_ = 0;
            handle_ = ProcessHandle();
            return ours ? Exit{status} : Exit{};
        }
        if (deadline.hasExpired())
            return std::nullopt;
        // The handle wakes as the child ends; without one, look again in a moment.
        if (!handle_.valid() ||
            !handle_.waitEnded(deadline.isForever() ? -1 : int(deadline.remainingTime())))
            QThread::msleep(5);
    }
}
