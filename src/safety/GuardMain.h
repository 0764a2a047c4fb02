#pragma once

#include "safety/RunJournal.h"

#include <QString>

#include <functional>
#include <optional>

class Platform;
class SerialLine;

// The guard mode of the program: `<program> --guard <program folder>`, started by
// GuardProcess with the pipe from the program as its standard input and the pipe back as its
// standard output. It keeps the latest journal it is sent; "end" lets it go without touching
// anything. Should the pipe close without "end", the program has died in the middle of a
// run; should the program that said hello give no sign of life for SilenceLimitMs, it stands
// still (a display that no longer answers, a stop), and the guard ends it through a handle
// that cannot name another process. Either way the guard then ramps the lamp down in its
// place. It ignores the terminal's and the session's signals. Exit status 0 when nothing was
// left to do or the lamp was ramped down, 1 when the supply may still drive the lamp, 2 for a
// wrong command line.
int guardMain(int argc, char** argv);

namespace Guard {

// What the program said before its pipe closed, or before the guard ended it.
struct Heard {
    bool ended = false;                // it said "end"
    std::optional<RunJournal> journal; // the latest journal it sent
    // It gave no sign of life for this long and was ended by the guard; nothing when it died
    // (or ended) by itself.
    std::optional<qint64> silentMs;
};

// How listen() hears and judges the program, the real clock and limit but in tests.
struct Listening {
    int beatFd = -1;                 // where the guard's own beats go; none: not sent
    int silenceLimitMs = 30000;      // GuardProtocol::SilenceLimitMs
    std::function<qint64()> clockMs; // CLOCK_MONOTONIC milliseconds; the real one when empty
};
// Reads the program's lines from `fd` until "end", the end of the input, or a silence past
// the limit from a program that said hello (which is then ended).
Heard listen(int fd, const Listening& how = {});

// How long the guard waits for the run's lock, and for the port, once the program is gone.
inline constexpr int LockWaitMs = 10000;
inline constexpr int PortWaitMs = 5000;
// How long it waits for a program it ended to be gone.
inline constexpr int EndWaitMs = 10000;

// The ramp-down for a program that died (or was ended) in the middle of its run: with the
// run's lock held, the run settled as RunRecovery settles it, nobody asked. When the supply
// could not be reached the journal stays for the next start. The exit status of the guard.
int takeOver(const QString& programFolder, const RunJournal& heard, SerialLine& line,
             Platform& platform, const QString& how = {});

} // namespace Guard
