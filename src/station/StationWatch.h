#pragma once

#include "common/Result.h"
#include "station/EventCommand.h"
#include "station/Figures.h"
#include "station/StationSettings.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

// What a station has asked to see of one program (Station.ini): the figures file, rewritten
// whenever the program says so and every 30 s besides, and the event command, given every
// event-log line. Events are counted by kind since the program started, whether or not
// anything else is switched on. Without a metrics folder or a command it only counts.
//
// The figures file is written from what this object knows and never read back: the guard and
// the next start's recovery, which know the run only from its journal, say what they know
// with runEndedBy().
class StationWatch {
public:
    // How often the figures are written when nothing else writes them: a rule tells figures
    // that are still written from a file left behind by a file that stopped changing.
    static constexpr std::chrono::milliseconds IdleWrite{30000};

    // `idleWrite` is another interval in tests only.
    StationWatch(QString program, QString programFolder, StationSettings settings,
                 std::chrono::milliseconds idleWrite = IdleWrite);
    ~StationWatch();
    StationWatch(const StationWatch&) = delete;
    StationWatch& operator=(const StationWatch&) = delete;

    const StationSettings& settings() const { return settings_; }

    // An event-log line of `kind`: counted, and unless it is one of the command's own notices
    // (`forCommand` false), posted to the command. Never waits, never writes the figures.
    void event(EventKind kind, const QString& text, const QDateTime& at, const QString& lamp,
               bool forCommand = true);
    // The command's progress, as EventCommand::poll and drain give it. drain(), the guard's,
    // then writes the figures once more when it counted events since it last wrote them.
    std::vector<EventCommand::Notice> poll();
    std::vector<EventCommand::Notice> drain();
    // A command runs or waits.
    bool commandBusy() const { return command_ && !command_->idle(); }

    // The figures the next write puts in the file; the events are kept here.
    Figures& figures() { return figures_; }
    bool writesFigures() const { return !settings_.metricsFolder.isEmpty(); }
    // Replaces the figures file; done at once without a metrics folder. Wherever the program
    // processes its events, the file is also written IdleWrite after the last write, so that it
    // never falls silent while the program runs, in a run or between runs.
    Result<void> writeFigures();
    // Told why, when a write of the figures that nobody asked for (the one every 30 s) failed
    // after the last write had not; the caller puts it in the event log.
    void onWriteFailure(std::function<void(const QString& why)> told);

    // The program ended its run itself (its ramp-down is over, or reached nobody): how and
    // when, and the file written. A run whose lamp may still burn (LeftOn, NotConfirmedOff)
    // stays active with the current the supply may still have; otherwise the run is over and
    // the supply at 0.
    Result<void> runEnded(RunEnd how, const QDateTime& at);

    // What the guard or the next start's recovery knows of a run it ended, from the run's
    // journal.
    struct EndedRun {
        QString lamp;
        QDateTime start; // the run's first supply command
        float targetCurrent = 0;
        float calShuntVoltage = 0;
        // Guard or Recovery when the lamp was ramped down and confirmed off, LeftOn when the
        // ramp-down reached nobody, NotConfirmedOff when a reading said current still flows.
        RunEnd how = RunEnd::Guard;
        QDateTime at;            // when its ramp-down ended
        float supplyCurrent = 0; // what the supply may still have: 0 once ramped down
        // Of the run's passes, when known. The journal carries none of them, so the guard and
        // the recovery say passesKnown false and the file leaves them out rather than say 0.
        bool passesKnown = true;
        quint64 passes = 0;
        qint64 lastPassSeconds = 0;
    };
    // The figures file rebuilt from `run`, with the events counted here (count the guard's or
    // the recovery's own event-log lines with event() first), and written.
    Result<void> runEndedBy(const EndedRun& run);

    // The figures file after the guard's ramp-down, from what this object knows (nothing of
    // the run, in a guard): the run no longer active and the supply at 0. Until the guard and
    // the start-up recovery say what they know with runEndedBy().
    Result<void> markRunEnded();

private:
    void writeWhenIdle();

    QString programFolder_;
    StationSettings settings_;
    std::unique_ptr<EventCommand> command_;
    Figures figures_;
    std::chrono::milliseconds idleWrite_;
    std::unique_ptr<QTimer> idle_;
    std::function<void(const QString&)> writeFailure_;
    bool idleFailing_ = false;
    bool written_ = false;           // the figures file was written by this object
    bool countedSinceWrite_ = false; // events counted since then
};
