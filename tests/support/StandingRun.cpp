/*
 * Builds the traces of a run whose program died: a journal, an unused process id and a lock file
 * naming that id. A test passes the result of deadProcessId() to leaveStaleLock() as the holder.
 */
#include "support/StandingRun.h"

#include "safety/RunLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace StandingRun {

RunJournal journal(const QString& lamp, const QDateTime& start, float targetCurrent,
                   float lastCurrent, int port, const QByteArray& commandSet) {
    RunJournal j;
    j.start = start;
    j.lampName = lamp;
    j.port = port;
    j.commandSet = commandSet;
    j.targetCurrent = targetCurrent;
    j.lastCurrent = lastCurrent;
    return j;
}

Result<pid_t> deadProcessId() {
    const pid_t child = ::fork();
    if (child < 0)
        return Failure(
            QStringLiteral("fork: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    // _exit skips the exit handlers and stream buffers the child inherited from the test process.
    if (child == 0)
        ::_exit(0);
    // Until it is reaped, an ended child remains a zombie and its id stays taken.
    if (::waitpid(child, nullptr, 0) != child)
        return Failure(
            QStringLiteral("waitpid: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return child;
}

Result<void> leaveStaleLock(const QString& folder, pid_t holder) {
    QByteArray text;
    {
        RunLock own(folder);
        if (!own.tryLock(0))
            return Failure(QStringLiteral("the lock of %1 cannot be taken").arg(folder));
        QFile f(RunLock::path(folder));
        if (!f.open(QIODevice::ReadOnly))
            return Failure(f.errorString());
        text = f.readAll();
    }
    // Only the first line is replaced: with holder 4321, "977\nrest" becomes "4321\nrest". The
    // inner scope has ended by now, so `own` no longer exists.
    QFile f(RunLock::path(folder));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(QByteArray::number(holder) + text.mid(text.indexOf('\n'))) < 0)
        return Failure(f.errorString());
    return {};
}

} // namespace StandingRun
