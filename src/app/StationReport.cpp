/*
 * Keeps a station's view of the program: events go to the event log and to the StationWatch, and
 * the progress of a run is gathered in that watch's figures. The run callbacks change the shared
 * figures, and publish() writes them out when the station wants a file. Events may start a
 * command, which pollEvents() follows by timer until nothing runs or waits. readSettings()
 * replaces the watch, so figures set before it are lost, except the event counts.
 */
#include "app/StationReport.h"

#include "common/FileUtil.h"
#include "common/RunState.h"
#include "platform/Platform.h"
#include "regulation/Regulation.h"
#include "safety/EventLog.h"
#include "safety/RunJournal.h"
#include "station/StationWatch.h"

#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

// How often a running event command is looked at while the program processes its events.
constexpr int EventPollMs = 100;

} // namespace

// The watch starts with default settings, so events logged before readSettings() already have
// something to count them.
StationReport::StationReport(Platform& platform, QString programFolder, const RunState& state,
                             QString program)
    : platform_(platform), programFolder_(std::move(programFolder)), state_(state),
      program_(std::move(program)),
      station_(std::make_unique<StationWatch>(program_, programFolder_, StationSettings{})) {}

// An event command still running is left to finish on its own.
StationReport::~StationReport() = default;

void StationReport::readSettings(const QString& systemFile) {
    StationSettings settings = StationSettings::read(programFolder_, systemFile);
    // Copied first, because the settings are moved into the new watch on the next line.
    const QStringList problems = settings.problems;
    auto station = std::make_unique<StationWatch>(program_, programFolder_, std::move(settings));
    station->figures().events = station_->figures().events;
    // Replaced before the problems are logged, so that those events reach the watch that has the
    // settings just read.
    station_ = std::move(station);
    // Said once, where an operator starting the program sees it and where it stays.
    for (const QString& problem : problems) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        logEvent(EventKind::StationProblem, problem);
    }
    std::fflush(stderr);

    station_->onWriteFailure([this](const QString& why) { writeFailed(why); });
}

const StationSettings& StationReport::settings() const {
    return station_->settings();
}

void StationReport::writeFailed(const QString& why) {
    logEvent(EventKind::FiguresFailed,
             QStringLiteral("the figures file could not be written: ") + why);
}

void StationReport::logEvent(EventKind kind, const QString& text) {
    noteEvent(kind, text, state_.LampName, true);
}

void StationReport::logEvent(EventKind kind, const QString& text, const QString& lamp) {
    noteEvent(kind, text, lamp, true);
}

void StationReport::noteEvent(EventKind kind, const QString& text, const QString& lamp,
                              bool forCommand) {
    // Taken once, so the log line and the station's event carry the same time.
    const QDateTime at = platform_.now();
    ignoreFailure(EventLog::append(FileUtil::dataFolder(programFolder_), at, kind, text),
                  "what cannot be written there has gone to the system log and standard error");
    station_->event(kind, text, at, lamp, forCommand);
    // This condition ends the recursion: pollEvents() logs its notices with false, and they do not
    // poll again.
    if (forCommand)
        pollEvents();
}

void StationReport::pollEvents() {
    // What becomes of a command goes to the event log, never to another command: a failing
    // command cannot feed on its own failures.
    for (const EventCommand::Notice& n : station_->poll())
        noteEvent(n.kind, n.text, state_.LampName, false);
    // The timer runs only while a command is busy; an idle program is not woken for it.
    if (!station_->commandBusy()) {
        if (poller_)
            poller_->stop();
        return;
    }
    if (!poller_) {
        poller_ = std::make_unique<QTimer>();
        poller_->setInterval(EventPollMs);
        QObject::connect(poller_.get(), &QTimer::timeout, [this] { pollEvents(); });
    }
    // Starting an active QTimer again would begin its interval anew, so frequent calls could keep
    // putting the next poll off.
    if (!poller_->isActive())
        poller_->start();
}

void StationReport::drainEvents() {
    for (const EventCommand::Notice& n : station_->drain())
        noteEvent(n.kind, n.text, state_.LampName, false);
    // Nothing is left to follow once the commands have been drained.
    if (poller_)
        poller_->stop();
}

Figures& StationReport::figures() {
    return station_->figures();
}

void StationReport::publish() {
    if (!station_->writesFigures())
        return;
    Figures& f = station_->figures();
    f.lamp = state_.LampName;
    f.guardUp = guardUp_;
    const Result<void> written = station_->writeFigures();
    // Only the first failure in a row is logged. Failed, failed, written, failed gives two events:
    // the successful write clears the flag. runEnded() shares this flag, so a failure already
    // reported here is not reported again there.
    if (!written && !figuresFailing_)
        writeFailed(written.why());
    figuresFailing_ = !written;
}

void StationReport::setRampHeld(bool held) {
    station_->figures().rampHeld = held;
    publish();
}

void StationReport::setBoxOpen(bool open) {
    station_->figures().boxOpen = open;
    publish();
}

void StationReport::runStanding(const RunJournal& journal) {
    Figures& f = station_->figures();
    f.runActive = true;
    f.lamp = journal.lampName;
    f.runStartSeconds = journal.start.toSecsSinceEpoch();
    f.targetCurrent = journal.targetCurrent;
    f.shuntCalibrated = journal.calShuntVoltage;
    // A last current that is not a finite number is shown as 0.
    f.supplyCurrent = std::isfinite(journal.lastCurrent) ? journal.lastCurrent : 0.0f;
    f.passesKnown = false; // the journal carries none of its passes
    publish();
}

void StationReport::runSettled(const RunRecovery::Outcome& out) {
    using Kind = RunRecovery::Outcome::Kind;
    // Without a journal there is no run to describe, and the figures stay as they are.
    if (out.kind == Kind::NoJournal || !out.journal)
        return;
    const RunJournal& j = *out.journal;
    StationWatch::EndedRun ended;
    ended.lamp = j.lampName;
    ended.start = j.start;
    ended.targetCurrent = j.targetCurrent;
    ended.calShuntVoltage = j.calShuntVoltage;
    ended.at = platform_.now();
    // A run left standing, or one that nothing reached, may still burn at its last current.
    ended.how = out.lampOff()                       ? RunEnd::Recovery
                : out.kind == Kind::NotConfirmedOff ? RunEnd::NotConfirmedOff
                                                    : RunEnd::LeftOn;
    // With a journalled last current of 4.2 A, a lamp that is off gives 0 and one left on gives
    // 4.2; a value that is not finite gives 0 either way.
    ended.supplyCurrent = out.lampOff() || !std::isfinite(j.lastCurrent) ? 0.0f : j.lastCurrent;
    ended.passesKnown = false; // counted by the program that died; the journal lacks them
    if (const Result<void> r = station_->runEndedBy(ended); !r)
        writeFailed(r.why());
}

void StationReport::runEnded(RunEnd how) {
    Figures& f = station_->figures();
    f.lamp = state_.LampName;
    f.guardUp = guardUp_;
    // The fields above are set even when no file is wanted; only the writing is skipped.
    if (!station_->writesFigures())
        return;
    const Result<void> written = station_->runEnded(how, platform_.now());
    if (!written && !figuresFailing_)
        writeFailed(written.why());
    figuresFailing_ = !written;
}

Result<void> StationReport::runBegins(const QDateTime& start) {
    Figures& f = station_->figures();
    // Copies, not references: the reset below wipes the figures they come from. The event counts
    // and the last run's end outlive a run, while its passes, corrections and readings start
    // afresh.
    const QMap<EventKind, quint64> events = f.events;
    const std::optional<Figures::RunEnded> lastEnd = f.lastRunEnd;
    f = Figures{};
    f.program = program_;
    f.events = events;
    f.lastRunEnd = lastEnd;
    f.runActive = true;
    f.runStartSeconds = start.toSecsSinceEpoch();
    f.supplyCurrent = state_.SupplyCurrent;
    f.shuntCalibrated = state_.CalShuntVoltage;
    publish();
    // Reports success whatever publish() met, so a figures file that cannot be written never stops
    // a run from starting.
    return Result<void>::done();
}

void StationReport::phaseChanged(RunPhase, RunPhase to) {
    // Read by sent(), which ignores currents sent while no run is on.
    inRun_ = to != RunPhase::Idle;
    if (to == RunPhase::Monitoring)
        publish();
}

void StationReport::targetRead(float current) {
    station_->figures().targetCurrent = current;
}

void StationReport::sent(float current, bool written) {
    // A step down counts once it has gone out; one whose write failed may not have.
    if (inRun_ && written)
        station_->figures().supplyCurrent = current;
}

void StationReport::passDone(const PassReport& pass) {
    Figures& f = station_->figures();
    f.lastPassSeconds = platform_.now().toSecsSinceEpoch();
    f.shuntVoltage = pass.shuntVoltage;
    f.shuntCalibrated = pass.calShuntVoltage;
    f.deviationPercent = pass.percentDifference;
    f.lampVoltage = pass.lampVoltage;
    ++f.passes;
    // Counted against the calibrated voltage of this same pass, so passesInBand can never grow
    // faster than passes.
    if (Regulation::insideBand(pass.shuntVoltage, pass.calShuntVoltage))
        ++f.passesInBand;
    // A pass that neither sent nor refused a correction changes neither count.
    if (pass.correction == PassReport::Correction::Sent)
        ++f.corrections;
    else if (pass.correction == PassReport::Correction::Refused)
        ++f.correctionsRefused;
    f.serialLineUp = !pass.lineFailed;
    f.recordsFailing = !pass.recordProblem.isEmpty();
    publish();
    // A pass also moves the event command along, even where the timer gets no chance to fire.
    pollEvents();
}

void StationReport::runEndedBeforeTheLamp() {
    // Only the active mark is cleared; the other figures from the run's start stay until the next
    // run resets them.
    station_->figures().runActive = false;
    publish();
}
