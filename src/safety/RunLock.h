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

    // Who holds it now when this one does not: the process id, or 0 when nobody does.
    qint64 holder() const;

    static QString path(const QString& programFolder);

private:
    std::unique_ptr<QLockFile> file_;
};
