#pragma once

#include "safety/RunJournal.h"

#include <QByteArray>

// What the program tells its run's guard over the guard's standard input, one line each:
// "journal <base64 of the journal's text>" whenever the journal changes, and "end" when the
// run has ended normally. The pipe closing without "end" means the program has died.
namespace GuardProtocol {

// The guard mode's option: the program's own executable, started with this and the program
// folder, is the guard.
inline constexpr auto Option = "--guard";

QByteArray journalLine(const RunJournal& journal);
QByteArray endLine();

struct Message {
    enum class Kind { Journal, End, Unknown };
    Kind kind = Kind::Unknown;
    RunJournal journal; // for a journal
};
// One line without its line end; a journal that cannot be read is Unknown.
Message parse(const QByteArray& line);

} // namespace GuardProtocol
