/*
 * Counts a program's event-log lines by kind in figures_ and hands them to an optional command.
 * Whether there is a command is settled once, in the constructor; without one, poll() and drain()
 * return empty lists. The counts reach the figures file when the caller asks for a write.
 */
#include "station/StationWatch.h"

#include "station/FiguresFile.h"

StationWatch::StationWatch(QString program, QString programFolder, StationSettings settings)
    : settings_(std::move(settings)) {
    if (settings_.eventCommand)
        command_ = std::make_unique<EventCommand>(*settings_.eventCommand, program,
                                                  std::move(programFolder));
    // Moved only now, because the command above is built from `program` too.
    figures_.program = std::move(program);
}

StationWatch::~StationWatch() = default;

void StationWatch::event(const QString& kind, const QString& text, const QDateTime& at,
                         const QString& lamp, bool forCommand) {
    ++figures_.events[kind];
    if (!command_ || !forCommand)
        return;
    command_->post(kind, text, at, lamp);
}

std::vector<EventCommand::Notice> StationWatch::poll() {
    return command_ ? command_->poll() : std::vector<EventCommand::Notice>{};
}

std::vector<EventCommand::Notice> StationWatch::drain() {
    return command_ ? command_->drain() : std::vector<EventCommand::Notice>{};
}

Result<void> StationWatch::writeFigures() {
    if (!writesFigures())
        return Result<void>::done();
    return FiguresFile::write(settings_.metricsFolder, figures_);
}

// Passes on the file's path alone, so events counted since the last writeFigures() are not written
// here.
Result<void> StationWatch::markRunEnded() {
    if (!writesFigures())
        return Result<void>::done();
    return FiguresFile::markRunEnded(FiguresFile::path(settings_.metricsFolder, figures_.program));
}
