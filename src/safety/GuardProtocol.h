#pragma once

#include "platform/ProcessIdentity.h"
#include "safety/RunJournal.h"

#include <QByteArray>

#include <optional>

// What the program and its run's guard tell each other, one line each.
//
// The program, over the guard's standard input: "hello <pid>@<start>" first (who it is, so
// that the guard can end it should it stand still), "journal <base64 of the journal's text>"
// whenever the journal changes, "beat <ms>" as its sign of life (its CLOCK_MONOTONIC time),
// and "end" when the run has ended normally. The pipe closing without "end" means the
// program has died.
//
// The guard, over its standard output: "beat <ms>", its own sign of life, every second.
namespace GuardProtocol {

// The guard mode's option: the program's own executable, started with this and the program
// folder, is the guard.
inline constexpr auto Option = "--guard";

// The longest a healthy program goes without a sign of life (and its guard too): past it,
// the other is taken as standing still. The program's longest gap between two beats is a
// ramp step or a reading, well under a second; a box keeps beating from Qt's event loop.
inline constexpr int SilenceLimitMs = 30000;
// How often the guard says it is alive, and the program at the most.
inline constexpr int BeatEveryMs = 1000;

QByteArray helloLine(const ProcessIdentity& program);
QByteArray journalLine(const RunJournal& journal);
QByteArray beatLine(qint64 clockMs);
QByteArray endLine();

struct Message {
    enum class Kind { Hello, Journal, Beat, End, Unknown };
    Kind kind = Kind::Unknown;
    RunJournal journal;                    // for a journal
    std::optional<ProcessIdentity> sender; // for a hello
    qint64 clockMs = 0;                    // for a beat
};
// One line without its line end; a journal that cannot be read is Unknown.
Message parse(const QByteArray& line);

} // namespace GuardProtocol
