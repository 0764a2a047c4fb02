#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The lock beside the run journal that whoever runs a lamp from a program folder holds: the
// program from the first supply command until the ramp-down has ended, or the guard while it
// ramps down for a program that died. A lock whose holder is gone is no lock; a lock held
// for hours is still one.
class RunLock {
public:
    explicit RunLock(const QString& programFolder);
    ~RunLock();

    // Takes the lock, waiting up to `waitMs` for another holder to let go.
    bool tryLock(int waitMs = 0);
    void unlock();
    bool isLocked() const;
    // Why the last tryLock failed: held by another, or a folder that cannot be written.
    QLockFile::LockError error() const { return file_->error(); }

    // Who holds it now when this one does not: the process id, or 0 when nobody does.
    qint64 holder() const;

    // The lock file as it stands, judged as QLockFile judges a stale lock, but without
    // writing anything: a full or read-only disk must not hide that the holder is dead.
    struct Standing {
        enum class State {
            Free,      // no lock file, or none that can be read
            Dead,      // its holder has gone (another boot, or no such process by that name)
            Alive,     // its holder runs on this computer
            OtherHost, // it was taken on another computer sharing the folder
        };
        State state = State::Free;
        qint64 pid = 0;
        QString host;
    };
    Standing standing() const;

    static QString path(const QString& programFolder);

private:
    QString path_;
    std::unique_ptr<QLockFile> file_;
};
