#pragma once

#include "platform/ChildProcess.h"
#include "safety/GuardProtocol.h"
#include "safety/RunGuard.h"

#include <QString>

#include <sys/types.h>

// The run's guard as a process of its own: this program's executable started in its guard
// mode (GuardMain.h) at the first watch, in a session of its own so that the terminal's
// signals do not reach it, holding nothing of the program but two pipes. Every journal and
// every sign of life goes down the first; release() says "end". Should the program die, the
// pipe closes without that word; should it stand still, its signs of life stop: either way
// the guard ramps the lamp down. The guard's own signs of life come back up the second pipe:
// a guard that has gone, or that stands still (stopped), is no guard, and is replaced.
//
// The run goes on whatever becomes of its guard: a guard that cannot be started, or that has
// gone and cannot be started again, is only reported by why().
class GuardProcess : public RunGuard {
public:
    // The program's own executable, even when it has been replaced or deleted since it began.
    static constexpr auto OwnExecutable = "/proc/self/exe";

    // `executable` is the program to start with --guard: the program itself but in tests;
    // `silenceLimitMs`, how long a guard may say nothing before it is no guard, likewise.
    explicit GuardProcess(QString programFolder,
                          QString executable = QString::fromLatin1(OwnExecutable),
                          int silenceLimitMs = GuardProtocol::SilenceLimitMs);
    // Closes the pipe without "end": a run not released is left to its guard, which is not
    // stopped here.
    ~GuardProcess() override;

    GuardProcess(const GuardProcess&) = delete;
    GuardProcess& operator=(const GuardProcess&) = delete;

    void watch(const RunJournal& journal) override;
    void release() override;
    void beat() override;
    Result<void> watching() const override;
    Result<void> check() override;

    // Empty while the run has a guard, or while there is no run; otherwise why it has none.
    const QString& why() const { return why_; }
    // The running guard's process id; 0 when there is none.
    pid_t pid() const { return pipe_ >= 0 ? guard_.pid() : 0; }

private:
    bool start();
    bool send(const QByteArray& bytes);
    void closePipe();
    // Collects the last guard's exit, waiting up to `waitMs` for it.
    void reap(int waitMs);
    // Reads what the guard said since; gives the latest sign of life's time, if any came.
    void hear();

    QString programFolder_;
    QString executable_;
    int silenceLimitMs_;
    int pipe_ = -1;
    int back_ = -1;      // the guard's signs of life
    ChildProcess guard_; // with its handle, for ending one that stands still
    qint64 lastSentMs_ = 0;
    qint64 lastHeardMs_ = 0; // the guard's latest sign of life, on its clock and ours
    QByteArray heard_;       // a line of it not ended yet
    QString why_;
};
