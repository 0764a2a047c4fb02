#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include <optional>

// The two lines Data/Events.log gets for every run: when the run's first record has been
// written, and when the run has ended, with how. They name the run file as
// OutputFileName has it (the file in the Data folder) and, at the start, the lamp, so that
// a run file that holds several runs, or a run whose passes waited on an open box, is told
// apart by what happened rather than by the time between its records.
//
//     2026/01/05 08:00:38 run begins: "SOAK0052026071.csv", lamp "SOAK"
//     2026/01/09 12:00:10 run ended by Turn Lamp Off: "SOAK0052026071.csv"
//
// Names are quoted; a quote, a backslash or a line end inside one is written \", \\, \r, \n.
namespace RunEvents {

// How a run ended, as the end line says it. A signal is named as the system names it
// ("SIGTERM").
inline constexpr auto ByLampOff = "Turn Lamp Off";
inline constexpr auto ByExit = "File, Exit";
inline constexpr auto ByGuard = "the guard's ramp-down";
inline constexpr auto ByRecovery = "the ramp-down at the next start";
// The next start's operator answered that the supply had been switched off by hand.
inline constexpr auto ByHand = "the supply switched off by hand";

// The texts EventLog::append puts after the date and time.
QString begins(const QString& runFile, const QString& lamp);
QString ended(const QString& runFile, const QString& how);
// The serial line failed: the records from the pass that found it up to the one before the
// line came back repeat the last readings taken. These lines name no run file: they belong
// to whichever run was going on.
QString lineFailed();
QString lineBack();

struct Event {
    enum class Kind { Begins, Ended, LineFailed, LineBack };
    Kind kind = Kind::Begins;
    QDate date; // the wall time the log line carries
    QTime time;
    QString runFile; // Begins and Ended only
    QString lamp;    // Begins only
    QString how;     // Ended only
};

// A whole line of Events.log ("yyyy/mm/dd hh:mm:ss text", with or without its line end,
// the guard's "Guard: " before the text or not) read back; nothing for any other line.
std::optional<Event> recognise(const QString& line);
// Whether a line that recognise() does not read still begins like one of these lines (a line
// cut short, a date that is none, a name whose quotes were damaged): worth a word, since the
// runs it would have told apart are then split by time alone.
bool claimsToBeOne(const QString& line);

} // namespace RunEvents
