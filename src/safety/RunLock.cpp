#include "safety/RunLock.h"

#include "safety/RunJournal.h"

#include <QDir>
#include <QFileInfo>

RunLock::RunLock(const QString& programFolder)
    : file_(std::make_unique<QLockFile>(path(programFolder))) {
    // A run lasts for hours: the lock is stale only when its holder has gone.
    file_->setStaleLockTime(0);
}

RunLock::~RunLock() = default;

bool RunLock::tryLock(int waitMs) {
    return file_->tryLock(waitMs);
}

void RunLock::unlock() {
    file_->unlock();
}

bool RunLock::isLocked() const {
    return file_->isLocked();
}

qint64 RunLock::holder() const {
    qint64 pid = 0;
    QString host;
    QString app;
    if (!file_->getLockInfo(&pid, &host, &app))
        return 0;
    return pid;
}

QString RunLock::path(const QString& programFolder) {
    return RunJournal::path(programFolder) + QStringLiteral(".lock");
}
