#include "safety/RunLock.h"

#include "safety/RunJournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <optional>

#include <unistd.h>

namespace {

// The name of the executable a process runs, as QLockFile compares it; empty when the
// process has gone (a zombie has no executable any more). A process of another user whose
// executable cannot be looked at is taken as running what it says it runs.
std::optional<QString> processName(qint64 pid) {
    char target[4096];
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLatin1();
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    if (n < 0)
        return errno == ENOENT ? std::optional<QString>(QString()) : std::nullopt;
    QString path = QFile::decodeName(QByteArray(target, n));
    // An executable replaced or removed while it runs.
    if (path.endsWith(QLatin1String(" (deleted)")))
        path.chop(10);
    return QFileInfo(path).fileName();
}

} // namespace

RunLock::RunLock(const QString& programFolder)
    : path_(path(programFolder)), file_(std::make_unique<QLockFile>(path_)) {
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

RunLock::Standing RunLock::standing() const {
    Standing s;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return s;
    // pid, application name, host name, machine id, boot id: one a line.
    const QList<QByteArray> lines = f.read(4096).split('\n');
    bool ok = false;
    s.pid = lines.value(0).trimmed().toLongLong(&ok);
    if (!ok || s.pid <= 0) {
        s.pid = 0;
        return s;
    }
    const QString app = QString::fromUtf8(lines.value(1));
    s.host = QString::fromUtf8(lines.value(2));
    const QByteArray machine = lines.value(3).trimmed();
    const QByteArray boot = lines.value(4).trimmed();
    if ((!s.host.isEmpty() && s.host != QSysInfo::machineHostName()) ||
        (!machine.isEmpty() && machine != QSysInfo::machineUniqueId())) {
        s.state = Standing::State::OtherHost;
        return s;
    }
    if (!boot.isEmpty() && boot != QSysInfo::bootUniqueId()) {
        s.state = Standing::State::Dead;
        return s;
    }
    if (::kill(static_cast<pid_t>(s.pid), 0) != 0 && errno == ESRCH) {
        s.state = Standing::State::Dead;
        return s;
    }
    // A process id used again by another program is not the holder.
    const std::optional<QString> running = processName(s.pid);
    QFileInfo appInfo(app);
    if (appInfo.isSymLink())
        appInfo.setFile(appInfo.symLinkTarget());
    s.state = running && (running->isEmpty() || *running != appInfo.fileName())
                  ? Standing::State::Dead
                  : Standing::State::Alive;
    return s;
}

QString RunLock::path(const QString& programFolder) {
    return RunJournal::path(programFolder) + QStringLiteral(".lock");
}
