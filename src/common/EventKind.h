#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// What an event log line is about, for whoever counts or forwards them: the safety net that
// writes the lines, the station's figures that count them by kind and its event command that
// gets the kind as its first argument. One name each, in lower case with hyphens
// ("line-failed"), in EventKindNames below.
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
    SheetFailed,     // the run's sheet beside its run file could not be written
    // The station's event command failed or could not be started, was refused, or events
    // were dropped: these never start the command themselves.
    EventCommandFailed,
    EventCommandRefused,
    EventCommandsDropped,
};

namespace EventKindTable {

// The name of each kind. A kind added to the enum without one is a case this switch misses,
// which the compiler names (-Wswitch). The names are what a station's alert rules and event
// commands match, so none may change: a Station.ini problem has always been
// "station-settings".
constexpr std::string_view nameOf(EventKind kind) {
    switch (kind) {
    case EventKind::LineFailed:
        return "line-failed";
    case EventKind::LineBack:
        return "line-back";
    case EventKind::CorrectionsRefused:
        return "corrections-refused";
    case EventKind::CorrectionsResumed:
        return "corrections-resumed";
    case EventKind::RecordFailed:
        return "record-failed";
    case EventKind::RecordBack:
        return "record-back";
    case EventKind::Signal:
        return "signal";
    case EventKind::NoGuard:
        return "no-guard";
    case EventKind::GuardBack:
        return "guard-back";
    case EventKind::GuardRampDown:
        return "guard-ramp-down";
    case EventKind::Recovery:
        return "recovery";
    case EventKind::NotConfirmedOff:
        return "not-confirmed-off";
    case EventKind::RampDownFailed:
        return "ramp-down-failed";
    case EventKind::JournalFailed:
        return "journal-failed";
    case EventKind::LampLogFailed:
        return "lamp-log-failed";
    case EventKind::LockHeld:
        return "lock-held";
    case EventKind::RunBegins:
        return "run-begins";
    case EventKind::RunEnded:
        return "run-ended";
    case EventKind::ProgramSilent:
        return "program-silent";
    case EventKind::OtherInstrument:
        return "other-instrument";
    case EventKind::RampHeld:
        return "ramp-held";
    case EventKind::BoxOpen:
        return "box-open";
    case EventKind::RecordOwed:
        return "record-owed";
    case EventKind::LampDark:
        return "lamp-dark";
    case EventKind::LampLit:
        return "lamp-lit";
    case EventKind::LampStable:
        return "lamp-stable";
    case EventKind::LampDrifting:
        return "lamp-drifting";
    case EventKind::StationProblem:
        return "station-settings";
    case EventKind::FiguresFailed:
        return "figures-failed";
    case EventKind::SheetFailed:
        return "sheet-failed";
    case EventKind::EventCommandFailed:
        return "event-command-failed";
    case EventKind::EventCommandRefused:
        return "event-command-refused";
    case EventKind::EventCommandsDropped:
        return "event-commands-dropped";
    }
    return {};
}

// The kinds are numbered from 0 without a gap, the enum's way.
constexpr std::size_t count() {
    std::size_t n = 0;
    while (!nameOf(static_cast<EventKind>(n)).empty())
        ++n;
    return n;
}

} // namespace EventKindTable

struct EventKindName {
    EventKind kind;
    std::string_view name;
};

// Every kind with its name, in the order of the enum: the figures count each from 0, and a
// name read back finds its kind here.
inline constexpr auto EventKindNames = [] {
    std::array<EventKindName, EventKindTable::count()> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {static_cast<EventKind>(i), EventKindTable::nameOf(static_cast<EventKind>(i))};
    return table;
}();

namespace EventKindTable {

// No two kinds share a name, so that a name stands for one kind.
constexpr bool namesUnique() {
    for (std::size_t i = 0; i < EventKindNames.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (EventKindNames[j].name == EventKindNames[i].name)
                return false;
    return true;
}
static_assert(namesUnique(), "each kind's name names that kind alone");

} // namespace EventKindTable

// The kind's name as it appears outside the program.
QString eventKindName(EventKind kind);
// The kind of that name; nothing for a name no kind has.
std::optional<EventKind> eventKindNamed(const QString& name);
