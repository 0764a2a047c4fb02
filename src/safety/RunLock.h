#pragma once

#include "platform/ProcessIdentity.h"

#include <QString>

#include <optional>

// The lock of a program folder: whoever may run a lamp from it holds it — the program for
// its whole life (one program a folder), or a guard ramping down for a program that died.
// It is a kernel lock on the file (flock), so a holder that dies lets go of it at once,
// whatever it left on the disk, and a lock file that stays behind is no lock. The file says
// who holds it and when that holder last showed a sign of life, so that another start can
// tell a live holder from one that stands still.
class RunLock {
public:
    enum class Role { Program, Guard };

    explicit RunLock(const QString& programFolder);
    // Lets go, as unlock() does.
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock, waiting up to `waitMs` for another holder to let go.
    bool tryLock(int waitMs = 0, Role role = Role::Program);
    // Removes the file and lets go.
    void unlock();
    bool isLocked() const { return fd_ >= 0; }
    // Why the last tryLock failed.
    enum class Error {
        None,
        Held,       // another holder has it
        CannotOpen, // there is no lock file and none can be made (a full or read-only folder)
    };
    Error error() const { return error_; }
    QString errorText() const { return errorText_; }

    // The holder's sign of life, kept in the file (in place: no new disk blocks, so that a
    // full disk does not silence it). Cheap; call it often.
    void beat();

    // The lock as it stands, without taking it.
    struct Standing {
        enum class State {
            Free,      // nobody holds it
            Alive,     // a process on this computer holds it
            OtherHost, // it was taken on another computer sharing the folder
        };
        State state = State::Free;
        Role role = Role::Program;
        std::optional<ProcessIdentity> holder; // as the file names it, when it does
        QString host;
        // How long the holder has shown no sign of life; nothing when the file does not say
        // (an earlier version's lock, or one its holder could not write).
        std::optional<qint64> silentMs;
        // The holder runs but stands still (stopped).
        bool stopped = false;
        qint64 pid() const { return holder ? holder->pid : 0; }
    };
    Standing standing() const;

    static QString path(const QString& programFolder);
    // The clock the signs of life are kept on (milliseconds, CLOCK_MONOTONIC).
    static qint64 clockMs();

private:
    bool lockOnce(Role role);
    void writeOwnText(Role role);

    QString path_;
    int fd_ = -1;
    bool writable_ = false; // the held file can be written (its beat kept up to date)
    qint64 beatOffset_ = -1;
    qint64 lastBeatMs_ = 0;
    Error error_ = Error::None;
    QString errorText_;
};
