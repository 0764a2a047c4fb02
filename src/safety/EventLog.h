#pragma once

#include "common/FileUtil.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What an event log line is about, for whoever counts or forwards them: one name each, in
// lower case with hyphens ("line-failed").
enum class EventKind {
    LineFailed,         // the serial line failed: readings repeat the last ones taken
    LineBack,           // it answers again
    CorrectionsRefused, // a correction was needed and refused
    CorrectionsResumed,
    RecordFailed,    // a run file record could not be written
    RecordBack,      // records are written again
    Signal,          // SIGTERM, SIGINT or SIGHUP
    NoGuard,         // the run has no guard
    GuardBack,       // it has one again
    GuardRampDown,   // the guard ramped the lamp down for a program that died
    Recovery,        // a start found a run that had not ended, and what became of it
    NotConfirmedOff, // after a ramp-down the shunt still carried current, or the DVM was silent
    RampDownFailed,  // a ramp-down did not reach the supply: it may still drive the lamp
    JournalFailed,   // the run journal could not be written or removed
    LampLogFailed,   // the lamp test log record could not be written
    LockHeld,        // the run's lock is held by a live program: its run is left alone
    RunBegins,       // a run's first record was written
    RunEnded,        // a run ended, and how
    ProgramSilent,   // the program gave no sign of life for too long: its guard ended it
    OtherInstrument, // the port, opened again, led to instruments other than the run's
    RampHeld,        // a step up could not be journalled: the run holds its current
    BoxOpen,         // a box has stood open in a run for long, holding its passes up
    RecordOwed,      // a run ended, but its lamp test log record could not be written yet
    LampDark,        // the lamp went out in the middle of a run
    LampLit,         // it is lit again
    LampStable,      // the lamp voltage's drift fell within the stability rule
    LampDrifting,    // it drifted out again
    StationProblem,  // Station.ini holds what the program cannot use
    FiguresFailed,   // the figures file for Prometheus could not be written
    // The station's event command failed or could not be started, was refused, or events
    // were dropped: these never start the command themselves.
    EventCommandFailed,
    EventCommandRefused,
    EventCommandsDropped,
};

// The kind's name as it appears outside the program.
QString eventKindName(EventKind kind);
// The kind of that name; nothing for a name no kind has.
std::optional<EventKind> eventKindNamed(const QString& name);

// Data/Events.log: what happened to a run while nobody watched — the line failed and came
// back, corrections refused and resumed, records not written, a signal, a guard's ramp-down,
// a recovery at start-up. One line each, "yyyy/mm/dd hh:mm:ss text", synced like a record.
namespace EventLog {

inline constexpr auto FileName = "Events.log";

// Appends the event. One that cannot be written (a full or read-only disk) goes to the system
// log and to standard error instead, so that it is never lost without a trace.
Result<void> append(const QString& dataFolder, const QDateTime& at, EventKind kind,
                    const QString& text);

} // namespace EventLog
