#pragma once

#include "safety/RunJournal.h"

#include <QString>

#include <optional>

class Platform;
class SerialLine;

// The guard mode of the program: `<program> --guard <program folder>`, started by
// GuardProcess with the pipe from the program as its standard input. It keeps the latest
// journal it is sent; "end" lets it go without touching anything. Should the pipe close
// without "end", the program has died in the middle of a run, and the guard ramps the lamp
// down in its place. It ignores the terminal's and the session's signals. Exit status 0 when
// nothing was left to do or the lamp was ramped down, 1 when the supply may still drive the
// lamp, 2 for a wrong command line.
int guardMain(int argc, char** argv);

namespace Guard {

// What the program said before its pipe closed.
struct Heard {
    bool ended = false;                // it said "end"
    std::optional<RunJournal> journal; // the latest journal it sent
};
// Reads the program's lines from `fd` until "end" or the end of the input.
Heard listen(int fd);

// How long the guard waits for the run's lock, and for the port, once the program is gone.
inline constexpr int LockWaitMs = 10000;
inline constexpr int PortWaitMs = 5000;
inline constexpr int PortRetryMs = 100;

// The ramp-down for a program that died in the middle of its run: with the run's lock held,
// the port of the journal opened, the release's ramp-down from the last current (or the
// zero commands at once, for a current that is no lamp current), the port closed, the
// interrupted run's lamp test log record, a line in the event log, the journal removed.
// When the supply could not be reached the journal stays for the next start. The exit
// status of the guard.
int takeOver(const QString& programFolder, const RunJournal& journal, SerialLine& line,
             Platform& platform);

} // namespace Guard
