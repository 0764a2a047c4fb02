#pragma once

#include "safety/RunGuard.h"

#include <QString>

#include <sys/types.h>

// The run's guard as a process of its own: this program's executable started in its guard
// mode (GuardMain.h) at the first watch, in a session of its own so that the terminal's
// signals do not reach it, holding nothing of the program but the read end of a pipe. Every
// journal goes down the pipe; release() says "end". Should the program die, the pipe closes
// without that word and the guard ramps the lamp down.
//
// The run goes on whatever becomes of its guard: a guard that cannot be started, or that has
// gone and cannot be started again, is only reported by why().
class GuardProcess : public RunGuard {
public:
    // The program's own executable, even when it has been replaced or deleted since it began.
    static constexpr auto OwnExecutable = "/proc/self/exe";

    // `executable` is the program to start with --guard: the program itself but in tests.
    explicit GuardProcess(QString programFolder,
                          QString executable = QString::fromLatin1(OwnExecutable));
    // Closes the pipe without "end": a run not released is left to its guard, which is not
    // stopped here.
    ~GuardProcess() override;

    GuardProcess(const GuardProcess&) = delete;
    GuardProcess& operator=(const GuardProcess&) = delete;

    void watch(const RunJournal& journal) override;
    void release() override;
    Result<void> watching() const override;
    Result<void> check() override;

    // Empty while the run has a guard, or while there is no run; otherwise why it has none.
    const QString& why() const { return why_; }
    // The running guard's process id; 0 when there is none.
    pid_t pid() const { return pipe_ >= 0 ? pid_ : 0; }

private:
    bool start();
    bool send(const QByteArray& bytes);
    void closePipe();
    // Collects the last guard's exit, waiting up to `waitMs` for it.
    void reap(int waitMs);

    QString programFolder_;
    QString executable_;
    int pipe_ = -1;
    pid_t pid_ = 0;
    QString why_;
};
