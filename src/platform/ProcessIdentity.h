#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// A process told apart from any later one that gets its number: its id together with the
// moment it started (in clock ticks after the boot, as the kernel gives it). Process ids wrap
// round, so an id alone may name a stranger by the time someone acts on it.
struct ProcessIdentity {
    pid_t pid = 0;
    qulonglong startTicks = 0;

    bool operator==(const ProcessIdentity&) const = default;

    // This process.
    static ProcessIdentity own();
    // The process that has this id now; nothing when there is none.
    static std::optional<ProcessIdentity> of(pid_t pid);

    // Whether this very process still runs (a zombie does not).
    bool running() const;
    // Whether it runs but stands still (SIGSTOP, a debugger): alive, yet of no use to anyone.
    bool stopped() const;

    // "4711@8812345", as lock files keep it; nothing for text that is no identity.
    QByteArray text() const;
    static std::optional<ProcessIdentity> fromText(const QByteArray& text);
};

// A process handle that cannot come to stand for another process (a pidfd): it is opened
// only while the identity still names the process, and a signal sent through it reaches that
// process or none.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // A handle of `who`, checked after it was opened: nothing when the process has gone, or
    // its id has come to name another. `why` says which.
    static std::optional<ProcessHandle> open(const ProcessIdentity& who, QString* why = nullptr);

    bool valid() const { return fd_ >= 0; }
    const ProcessIdentity& identity() const { return who_; }
    // Sends SIGKILL; false when the process could not be signalled (gone, or not ours to end).
    bool kill(QString* why = nullptr);
    // Waits up to `ms` for the process to end; true once it has.
    bool waitEnded(int ms) const;

private:
    int fd_ = -1;
    ProcessIdentity who_;
};
