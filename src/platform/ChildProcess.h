#pragma once

#include "common/Result.h"
#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

#include <csignal>
#include <sys/types.h>

// What a child process of this program is started with: the program, its arguments and its
// environment, which descriptors of this process become its standard input, output and error
// (and its 3, 4, ...), whether it leads a process group or a session of its own, and which
// signals it starts with blocked. The rest is the same for every child, so that no caller can
// forget it: nothing else of this process is open in it (not the serial port, not the run's
// lock, not the display), and every signal is at its default, none of the program's handlers
// left in it.
//
// Everything is made ready here, before any start: starting from a ChildSetup allocates
// nothing and makes only system calls, so that a forked copy of the program, which may do no
// more, can start a child from a ChildSetup made before the fork. It holds pointers into its
// own lists, so it is neither copied nor moved.
class ChildSetup {
public:
    // Stands for /dev/null where a descriptor is asked for.
    static constexpr int DevNull = -1;
    // At most this many descriptors beyond the standard three.
    static constexpr int MaxPassed = 4;
    enum class Leads {
        ProcessGroup, // out of reach of the terminal's Ctrl+C
        Session,      // out of reach of the terminal's hang-up too
    };

    // This process's environment, with the variables of `set` replaced or added.
    static QByteArrayList
    inheritedEnvironment(const QList<QPair<QByteArray, QByteArray>>& set = {});

    // A child that runs `program` with `arguments` (its argv, the name it is shown by first)
    // and `environment` ("NAME=value" each).
    ChildSetup(QByteArray program, QByteArrayList arguments,
               QByteArrayList environment = inheritedEnvironment());
    // A copy of this process that runs a function of the caller's (ChildProcess::fork).
    ChildSetup();

    ChildSetup(const ChildSetup&) = delete;
    ChildSetup& operator=(const ChildSetup&) = delete;

    // The descriptors of this process that become the child's 0, 1 and 2 (DevNull by
    // default); the same descriptor may be given twice.
    ChildSetup& standard(int input, int output, int error);
    // A descriptor of this process that becomes the child's 3; the next one its 4, and so on.
    ChildSetup& pass(int fd);
    ChildSetup& leads(Leads what);
    // Signals the child starts with blocked, for a program that must set them up before it
    // takes them.
    ChildSetup& blocking(std::initializer_list<int> which);

private:
    friend class ChildProcess;

    QByteArray program_;
    QByteArrayList arguments_;
    QByteArrayList environment_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
    std::array<int, 3 + MaxPassed> descriptors_{DevNull, DevNull, DevNull};
    int count_ = 3; // how many of descriptors_ the child gets
    Leads leads_ = Leads::ProcessGroup;
    sigset_t blocked_{};
};

// A child of this process, started from a ChildSetup. Its process id stays its own until it
// is reaped, and its handle (a pidfd) reaches it or nothing. Letting a ChildProcess go
// neither stops nor waits for the child: a run's guard outlives the program that started it.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts the program of `setup`. Once this returns, the child runs that program, or it
    // never started and the failure says why (no such file, not executable, ...).
    static Result<ChildProcess> start(const ChildSetup& setup);
    // Starts a copy of this process, set up as `setup` says, that runs `body`. A copy of a
    // program with threads may only make system calls until it ends, by _exit.
    static Result<ChildProcess> fork(const ChildSetup& setup, const std::function<void()>& body);
    // start() for a forked copy of the program, which may only make system calls: the
    // child's process id, or minus the errno of what failed.
    static pid_t startFromCopy(const ChildSetup& setup) noexcept;

    // 0 once the child has been reaped, or when there is none.
    pid_t pid() const { return pid_; }
    ProcessHandle& handle() { return handle_; }

    // How a child ended: its wait status as waitpid gives it, or nothing when it was not this
    // process's child to wait for any more.
    struct Exit {
        std::optional<int> status;
    };
    // Waits up to `waitMs` (-1: for as long as it takes) for the child to end, and reaps it;
    // nothing while it still runs.
    std::optional<Exit> ended(int waitMs = 0);

private:
    ChildProcess(pid_t pid, ProcessHandle handle);
    static Result<ChildProcess> started(pid_t pid);

    pid_t pid_ = 0;
    ProcessHandle handle_;
};
