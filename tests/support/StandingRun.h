#pragma once

#include "common/Result.h"
#include "safety/RunJournal.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <sys/types.h>

// What a run nobody ended leaves behind, as the tests set it up: its journal, the lock of a
// holder that has died, and the id of a process that is surely not running. Without gtest,
// so that the measurements use them too.
namespace StandingRun {

// The journal of a run on `port` with the supply commands `commandSet`, begun at `start` on
// lamp `lamp` for `targetCurrent` amperes, its supply last sent `lastCurrent`: what every
// journal of a run that drives the supply holds. The rest is each test's.
RunJournal journal(const QString& lamp, const QDateTime& start, float targetCurrent,
                   float lastCurrent, int port = 1, const QByteArray& commandSet = "current");

// A process id that nobody has now: a child that has ended and been reaped.
Result<pid_t> deadProcessId();

// The run's lock in `folder` as a program that died holding it leaves it: the file as this
// process writes it, naming `holder`, and nobody holding the kernel's lock on it.
Result<void> leaveStaleLock(const QString& folder, pid_t holder);

} // namespace StandingRun
