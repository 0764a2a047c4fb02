#pragma once

#include "common/FileUtil.h"
#include "station/EventCommand.h"
#include "station/Figures.h"
#include "station/StationSettings.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <vector>

// What a station has asked to see of one program (Station.ini): the figures file, rewritten
// whenever the program says so, and the event command, given every event-log line. Events are
// counted by kind since the program started, whether or not anything else is switched on.
// Without a metrics folder or a command it only counts.
class StationWatch {
public:
    StationWatch(QString program, QString programFolder, StationSettings settings);
    ~StationWatch();
    StationWatch(const StationWatch&) = delete;
    StationWatch& operator=(const StationWatch&) = delete;

    const StationSettings& settings() const { return settings_; }

    // An event-log line of `kind`: counted, and unless it is one of the command's own notices
    // (`forCommand` false), posted to the command. Never waits.
    void event(const QString& kind, const QString& text, const QDateTime& at, const QString& lamp,
               bool forCommand = true);
    // The command's progress, as EventCommand::poll and drain give it.
    std::vector<EventCommand::Notice> poll();
    std::vector<EventCommand::Notice> drain();
    // A command runs or waits.
    bool commandBusy() const { return command_ && !command_->idle(); }

    // The figures the next write puts in the file; the events are kept here.
    Figures& figures() { return figures_; }
    bool writesFigures() const { return !settings_.metricsFolder.isEmpty(); }
    // Replaces the figures file; done at once without a metrics folder.
    Result<void> writeFigures();
    // The figures file as the guard leaves it after a ramp-down: the run no longer active and
    // the supply at 0, the rest as it stood.
    Result<void> markRunEnded();

private:
    StationSettings settings_;
    std::unique_ptr<EventCommand> command_;
    Figures figures_;
};
