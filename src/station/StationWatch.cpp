#include "station/StationWatch.h"

#include "station/FiguresFile.h"

#include <QTimer>

StationWatch::StationWatch(QString program, QString programFolder, StationSettings settings,
                           std::chrono::milliseconds idleWrite)
    : programFolder_(std::move(programFolder)), settings_(std::move(settings)),
      idleWrite_(idleWrite) {
    if (settings_.eventCommand)
        command_ = std::make_unique<EventCommand>(*settings_.eventCommand, program, programFolder_);
    figures_.program = std::move(program);
    if (!writesFigures())
        return;
    // The first write IdleWrite after the start, by when whoever made this object has told it
    // what it knows (a run found standing at the start among it), then IdleWrite after the
    // last write.
    idle_ = std::make_unique<QTimer>();
    idle_->setSingleShot(true);
    QObject::connect(idle_.get(), &QTimer::timeout, [this] { writeWhenIdle(); });
    idle_->start(idleWrite_);
}

StationWatch::~StationWatch() = default;

void StationWatch::event(EventKind kind, const QString& text, const QDateTime& at,
                         const QString& lamp, bool forCommand) {
    ++figures_.events[kind];
    countedSinceWrite_ = true;
    if (!command_ || !forCommand)
        return;
    command_->post(eventKindName(kind), text, at, lamp);
}

std::vector<EventCommand::Notice> StationWatch::poll() {
    return command_ ? command_->poll() : std::vector<EventCommand::Notice>{};
}

std::vector<EventCommand::Notice> StationWatch::drain() {
    std::vector<EventCommand::Notice> notices =
        command_ ? command_->drain() : std::vector<EventCommand::Notice>{};
    // The guard's last act: the events it counted after it wrote the figures go in them too.
    if (written_ && countedSinceWrite_) {
        if (const Result<void> r = writeFigures(); !r && writeFailure_)
            writeFailure_(r.why());
    }
    return notices;
}

Result<void> StationWatch::writeFigures() {
    if (!writesFigures())
        return Result<void>::done();
    figures_.writtenSeconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    figures_.eventCommandRefused = settings_.commandRefused || (command_ && command_->refused());
    if (idle_)
        idle_->start(idleWrite_);
    written_ = true;
    countedSinceWrite_ = false;
    return FiguresFile::write(settings_.metricsFolder, figures_);
}

void StationWatch::onWriteFailure(std::function<void(const QString&)> told) {
    writeFailure_ = std::move(told);
}

void StationWatch::writeWhenIdle() {
    const Result<void> written = writeFigures();
    if (!written && !idleFailing_ && writeFailure_)
        writeFailure_(written.why());
    idleFailing_ = !written;
}

Result<void> StationWatch::runEnded(RunEnd how, const QDateTime& at) {
    figures_.lastRunEnd = Figures::RunEnded{how, at.toSecsSinceEpoch()};
    // Its records no longer fail: none is due after its end, and the next run's are its own.
    figures_.recordsFailing = false;
    if (how != RunEnd::LeftOn && how != RunEnd::NotConfirmedOff) {
        figures_.runActive = false;
        figures_.supplyCurrent = 0;
    }
    return writeFigures();
}

Result<void> StationWatch::runEndedBy(const EndedRun& run) {
    Figures f;
    f.program = figures_.program;
    f.events = figures_.events;
    f.lamp = run.lamp;
    f.runStartSeconds = run.start.isValid() ? run.start.toSecsSinceEpoch() : 0;
    f.targetCurrent = run.targetCurrent;
    f.shuntCalibrated = run.calShuntVoltage;
    f.supplyCurrent = run.supplyCurrent;
    f.passesKnown = run.passesKnown;
    f.passes = run.passes;
    f.lastPassSeconds = run.lastPassSeconds;
    // A lamp that may still burn keeps its run active: the alerts of a run stay on it.
    f.runActive = run.how == RunEnd::LeftOn || run.how == RunEnd::NotConfirmedOff;
    // The guard has ended, and a ramp-down that reached nobody found no line.
    f.serialLineUp = run.how != RunEnd::LeftOn;
    f.guardUp = false;
    f.lastRunEnd = Figures::RunEnded{run.how, run.at.toSecsSinceEpoch()};
    figures_ = std::move(f);
    return writeFigures();
}

Result<void> StationWatch::markRunEnded() {
    figures_.runActive = false;
    figures_.supplyCurrent = 0;
    return writeFigures();
}
