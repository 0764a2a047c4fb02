#include "app/RunSupervisor.h"

#include "app/StartupRecovery.h"
#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "lamp/RunEvents.h"
#include "monitor/Regulation.h"
#include "platform/Platform.h"
#include "safety/LampTestLog.h"
#include "safety/RunGuard.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "station/StationWatch.h"

#include <QDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// How often a running event command is looked at while the program processes its events.
constexpr int EventPollMs = 100;

// "+0.052 %/min": the drift as the status bar and the event log give it.
QString driftText(double pctPerMinute) {
    const double rounded = std::round(pctPerMinute * 1000.0) / 1000.0;
    return (rounded < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           NumberText::fixed(std::fabs(rounded), 3) + QStringLiteral(" %/min");
}

QString minutesText(double minutes) {
    return NumberText::plainDouble(minutes) + QStringLiteral(" min");
}

} // namespace

RunSupervisor::RunSupervisor(Platform& platform, SerialLine& line, QString programFolder,
                             RunGuard& guard, RunState& state, QByteArray commandSet,
                             QString program)
    : platform_(platform), line_(line), programFolder_(std::move(programFolder)), guard_(guard),
      state_(state), commandSet_(std::move(commandSet)), program_(std::move(program)),
      station_(std::make_unique<StationWatch>(program_, programFolder_, StationSettings{})) {}

// A program that ends in the middle of a run leaves its journal, and its guard unreleased:
// that is how the guard and the next start find the run. An event command still running is
// left to finish on its own.
RunSupervisor::~RunSupervisor() = default;

void RunSupervisor::startUp(const SupplyCommandSet& supply, const QString& systemFile) {
    StationSettings settings = StationSettings::read(programFolder_, systemFile);
    const QStringList problems = settings.problems;
    auto station = std::make_unique<StationWatch>(program_, programFolder_, std::move(settings));
    station->figures().events = station_->figures().events;
    station_ = std::move(station);
    stability_ = LampStability(station_->settings().lampRule);
    // Said once, where an operator starting the program sees it and where it stays.
    for (const QString& problem : problems) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        logEvent(EventKind::StationProblem, problem);
    }
    std::fflush(stderr);

    Link link(line_, platform_);
    const bool ended = StartupRecovery(platform_, link, programFolder_, supply,
                                       [this](EventKind kind, const QString& text,
                                              const QString& lamp) { logEvent(kind, text, lamp); })
                           .run();
    // The dead run's figures, left saying it is active, say now that it has ended.
    if (ended) {
        if (const Result<void> r = station_->markRunEnded(); !r)
            logEvent(EventKind::FiguresFailed,
                     QStringLiteral("the figures file could not be written: ") + r.why());
    }
}

const StationSettings& RunSupervisor::station() const {
    return station_->settings();
}

void RunSupervisor::logEvent(EventKind kind, const QString& text) {
    noteEvent(kind, text, state_.LampName, true);
}

void RunSupervisor::logEvent(EventKind kind, const QString& text, const QString& lamp) {
    noteEvent(kind, text, lamp, true);
}

void RunSupervisor::noteEvent(EventKind kind, const QString& text, const QString& lamp,
                              bool forCommand) {
    const QDateTime at = platform_.now();
    ignoreFailure(EventLog::append(FileUtil::dataFolder(programFolder_), at, kind, text),
                  "what cannot be written there has gone to the system log and standard error");
    station_->event(eventKindName(kind), text, at, lamp, forCommand);
    if (forCommand)
        pollEvents();
}

void RunSupervisor::pollEvents() {
    // What becomes of a command goes to the event log, never to another command: a failing
    // command cannot feed on its own failures.
    for (const EventCommand::Notice& n : station_->poll())
        noteEvent(eventKindNamed(n.kind).value_or(EventKind::EventCommandFailed), n.text,
                  state_.LampName, false);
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
    if (!poller_->isActive())
        poller_->start();
}

void RunSupervisor::drainEvents() {
    for (const EventCommand::Notice& n : station_->drain())
        noteEvent(eventKindNamed(n.kind).value_or(EventKind::EventCommandFailed), n.text,
                  state_.LampName, false);
    if (poller_)
        poller_->stop();
}

void RunSupervisor::endingBy(const QString& how) {
    if (inRun() && endHow_.isEmpty())
        endHow_ = how;
}

void RunSupervisor::publish() {
    if (!station_->writesFigures())
        return;
    Figures& f = station_->figures();
    f.lamp = state_.LampName;
    f.guardUp = noGuard_.isEmpty();
    const Result<void> written = station_->writeFigures();
    if (!written && !figuresFailing_)
        logEvent(EventKind::FiguresFailed,
                 QStringLiteral("the figures file could not be written: ") + written.why());
    figuresFailing_ = !written;
}

Result<void> RunSupervisor::runBegins() {
    // A run whose ramp-down reached nobody still holds the lock: the new run takes the supply
    // over from it.
    if (!lock_) {
        auto lock = std::make_unique<RunLock>(programFolder_);
        if (!lock->tryLock(0)) {
            const RunLock::Standing holder = lock->standing();
            if (holder.state == RunLock::Standing::State::Alive ||
                holder.state == RunLock::Standing::State::OtherHost)
                return Failure(
                    QStringLiteral("Another copy of the program runs a lamp from this folder "
                                   "(process %1%2).\r\nNo second run can start here while it "
                                   "does.")
                        .arg(holder.pid)
                        .arg(holder.state == RunLock::Standing::State::OtherHost
                                 ? QStringLiteral(" on ") + holder.host
                                 : QString()));
            return Failure(
                QStringLiteral("The run cannot start: the folder %1 cannot be written, so the "
                               "run's lock cannot be taken.\r\nA run that could not be "
                               "found again should the program stop is not started.")
                    .arg(QDir::toNativeSeparators(programFolder_)));
        }
        lock_ = std::move(lock);
    }
    recorded_ = false;
    journalFailing_ = false;
    noGuard_.clear();
    guardBack_ = false;
    lineFailed_ = false;
    refusedWhy_.clear();
    recordProblem_.clear();
    // The run keeps the device it opened, whatever happens to the port's link meanwhile.
    line_.keepDevice(line_.device());
    journal_ = std::make_unique<RunJournal>();
    journal_->start = platform_.now();
    journal_->lampName = state_.LampName;
    journal_->runFile = state_.OutputFileName;
    journal_->port = line_.portNumber();
    journal_->device = line_.keptDevice();
    journal_->commandSet = commandSet_;
    journal_->calShuntVoltage = state_.CalShuntVoltage;
    journal_->lastCurrent = state_.SupplyCurrent;
    journal_->program = program_;
    phase_ = Phase::Starting;
    runBegun_ = false;
    endHow_.clear();
    stability_.restart();
    stableSince_ = {};
    journalChanged();

    Figures& f = station_->figures();
    const QMap<QString, quint64> events = f.events;
    f = Figures{};
    f.program = program_;
    f.events = events;
    f.runActive = true;
    f.runStartSeconds = journal_->start.toSecsSinceEpoch();
    f.supplyCurrent = state_.SupplyCurrent;
    f.shuntCalibrated = state_.CalShuntVoltage;
    publish();
    return Result<void>::done();
}

void RunSupervisor::runEnds() {
    if (!journal_)
        return;
    release(true);
    station_->figures().runActive = false;
    publish();
}

void RunSupervisor::rampUpBegins() {
    if (journal_)
        phase_ = Phase::RampingUp;
}

void RunSupervisor::monitoringBegins() {
    if (!journal_)
        return;
    phase_ = Phase::Monitoring;
    publish();
}

void RunSupervisor::rampDownBegins() {
    if (!inRun())
        return;
    phase_ = Phase::RampingDown;
    // The run's records have ended: its end line follows its last record, whatever becomes of
    // the ramp-down.
    if (runBegun_ && journal_ && !journal_->endLogged) {
        logEvent(EventKind::RunEnded,
                 RunEvents::ended(state_.OutputFileName,
                                  endHow_.isEmpty() ? QString::fromLatin1(RunEvents::ByLampOff)
                                                    : endHow_));
        journal_->endLogged = true;
        journalChanged();
    }
}

void RunSupervisor::rampDownEnded(bool reached, float left) {
    if (phase_ != Phase::RampingDown)
        return;
    Figures& f = station_->figures();
    if (reached) {
        release(true);
        f.runActive = false;
        f.supplyCurrent = 0;
        publish();
        return;
    }
    // Still active: the supply may drive the lamp until someone switches it off.
    f.supplyCurrent = left;
    publish();
    // The journal keeps the current the supply may still have, the guard keeps watching
    // (should the program end now, it tries the ramp-down again) and the lock stays.
    phase_ = Phase::LeftOn;
    line_.keepDevice({});
    logEvent(EventKind::RampDownFailed,
             QStringLiteral("lamp off: the ramp-down did not reach the supply, which may still "
                            "drive the lamp at %1 A")
                 .arg(NumberText::plainSingle(left)));
}

void RunSupervisor::release(bool removeJournal) {
    if (removeJournal) {
        if (const Result<void> removed = RunJournal::remove(programFolder_); !removed)
            logEvent(EventKind::JournalFailed,
                     QStringLiteral("the run journal could not be removed: ") + removed.why());
    }
    journal_.reset();
    guard_.release();
    lock_.reset();
    line_.keepDevice({});
    phase_ = Phase::Idle;
}

void RunSupervisor::recordRun(const QString& duration) {
    if (journal_ && recorded_)
        return;
    const QDate date = platform_.now().date();
    // Journalled as about to be written first: should the program die in between, whoever
    // finds the journal looks in the log rather than write the run's record a second time.
    if (journal_) {
        journal_->recordWritten = true;
        journal_->recordPending = true;
        journal_->recordDate = date;
        journal_->recordDuration = duration;
        journalChanged();
    }
    const Result<void> r =
        LampTestLog::append(FileUtil::dataFolder(programFolder_), date, state_.LampName, duration);
    if (!r) {
        // The stop goes on all the same; a start or a guard that finds the run's journal
        // writes the record then.
        logEvent(EventKind::LampLogFailed,
                 QStringLiteral("the lamp test log record of lamp \"%1\" could not be written: %2")
                     .arg(state_.LampName, r.why()));
    }
    if (!journal_)
        return;
    recorded_ = r.ok();
    journal_->recordWritten = r.ok();
    journal_->recordPending = false;
    journalChanged();
}

void RunSupervisor::journalChanged() {
    ++journal_->sequence;
    const Result<void> written = journal_->write(programFolder_);
    if (!written && !journalFailing_)
        logEvent(EventKind::JournalFailed,
                 QStringLiteral("the run journal could not be written: ") + written.why());
    journalFailing_ = !written;
    guard_.watch(*journal_);
    // The run goes on without its guard, but not without a word of it.
    const Result<void> watching = guard_.watching();
    if (watching.ok() != noGuard_.isEmpty()) {
        if (!watching) {
            logEvent(EventKind::NoGuard, QStringLiteral("the run has no guard: ") + watching.why());
        } else {
            logEvent(EventKind::GuardBack, QStringLiteral("the run has a guard again"));
            guardBack_ = true;
        }
    }
    noGuard_ = watching.why();
}

void RunSupervisor::setLastCurrent(float current) {
    if (!journal_ || journal_->lastCurrent == current)
        return;
    journal_->lastCurrent = current;
    journalChanged();
}

void RunSupervisor::sending(float current) {
    // A step up is journalled before it goes out: the journal never says less than the supply
    // may have.
    if (journal_ && current > journal_->lastCurrent)
        setLastCurrent(current);
}

void RunSupervisor::sent(float current, bool written) {
    if (!journal_)
        return;
    // A step down counts once it has gone out; one whose write failed may not have.
    if (written) {
        setLastCurrent(current);
        station_->figures().supplyCurrent = current;
    } else if (current > journal_->lastCurrent)
        setLastCurrent(current);
}

void RunSupervisor::targetRead(float current) {
    station_->figures().targetCurrent = current;
    if (!journal_ || journal_->targetCurrent == current)
        return;
    journal_->targetCurrent = current;
    journalChanged();
}

void RunSupervisor::firstRecordWritten(const QDateTime& at) {
    if (!journal_)
        return;
    journal_->firstRecord = at;
    journalChanged();
    runBegun_ = true;
    logEvent(EventKind::RunBegins, RunEvents::begins(state_.OutputFileName, state_.LampName));
}

SupervisionNote RunSupervisor::passDone(const PassReport& pass) {
    if (pass.lineFailed && !lineFailed_)
        logEvent(EventKind::LineFailed,
                 QStringLiteral("serial line failed: readings repeat the last ones taken"));
    if (pass.lineBack)
        logEvent(EventKind::LineBack,
                 QStringLiteral("serial line back: readings and corrections resumed"));
    lineFailed_ = pass.lineFailed;
    if (pass.refusedWhy != refusedWhy_) {
        if (!pass.refusedWhy.isEmpty())
            logEvent(EventKind::CorrectionsRefused,
                     QStringLiteral("corrections refused: ") + pass.refusedWhy);
        else
            logEvent(EventKind::CorrectionsResumed,
                     QStringLiteral("corrections resumed at %1 %")
                         .arg(NumberText::fixed(pass.percentDifference, 4)));
        refusedWhy_ = pass.refusedWhy;
    }
    if (pass.recordProblem.isEmpty() != recordProblem_.isEmpty())
        logEvent(pass.recordProblem.isEmpty() ? EventKind::RecordBack : EventKind::RecordFailed,
                 pass.recordProblem.isEmpty()
                     ? QStringLiteral("records written again")
                     : QStringLiteral("record not written: ") + pass.recordProblem);
    recordProblem_ = pass.recordProblem;

    checkGuard();
    SupervisionNote note{noGuard_, guardBack_, judgeLamp(pass)};
    guardBack_ = false;

    Figures& f = station_->figures();
    f.lastPassSeconds = platform_.now().toSecsSinceEpoch();
    f.shuntVoltage = pass.shuntVoltage;
    f.shuntCalibrated = state_.CalShuntVoltage;
    f.deviationPercent = pass.percentDifference;
    f.lampVoltage = pass.lampVoltage;
    ++f.passes;
    if (Regulation::insideBand(pass.shuntVoltage, state_.CalShuntVoltage))
        ++f.passesInBand;
    if (pass.correction == PassReport::Correction::Sent)
        ++f.corrections;
    else if (pass.correction == PassReport::Correction::Refused)
        ++f.correctionsRefused;
    f.serialLineUp = !pass.lineFailed;
    if (stability_.records() > 0)
        f.lampStable = stability_.stable();
    f.lampDriftPctPerMin = stability_.driftPctPerMinute();
    publish();
    pollEvents();
    return note;
}

QString RunSupervisor::judgeLamp(const PassReport& pass) {
    // Judged on the records the run file holds, as the report judges them afterwards.
    if (pass.recordProblem.isEmpty() && pass.at.isValid()) {
        const LampStability::Change change =
            stability_.add({pass.at.toSecsSinceEpoch(), pass.lampVoltage, pass.lineFailed});
        const StabilityRule& rule = stability_.rule();
        const QString over = QStringLiteral(" over the last %1 (the station allows ±%2 %/min)")
                                 .arg(minutesText(rule.windowMinutes),
                                      NumberText::plainDouble(rule.driftPctPerMinute));
        const std::optional<double> drift = stability_.driftPctPerMinute();
        if (change == LampStability::Change::BecameStable) {
            stableSince_ = pass.at;
            logEvent(EventKind::LampStable,
                     QStringLiteral("lamp stable: voltage drifting %1%2, at %3 V")
                         .arg(drift ? driftText(*drift) : QStringLiteral("?"), over,
                              NumberText::plainSingle(pass.lampVoltage)));
        } else if (change == LampStability::Change::DriftedOut) {
            logEvent(EventKind::LampDrifting,
                     QStringLiteral("lamp drifting out: voltage drifting %1%2, stable since %3")
                         .arg(drift ? driftText(*drift) : QStringLiteral("no longer measurable"),
                              over, NumberText::time(stableSince_.time())));
            stableSince_ = {};
        }
    }
    if (stability_.stable())
        return QStringLiteral("lamp stable since ") + NumberText::time(stableSince_.time());
    const std::optional<double> drift = stability_.driftPctPerMinute();
    if (!drift)
        return {};
    return (stability_.firstStable() ? QStringLiteral("lamp drifted out: voltage drifting ")
                                     : QStringLiteral("lamp warming up: voltage drifting ")) +
           driftText(*drift);
}

void RunSupervisor::checkGuard() {
    if (!journal_)
        return;
    const Result<void> checked = guard_.check();
    if (checked)
        return;
    if (noGuard_.isEmpty())
        logEvent(EventKind::NoGuard, QStringLiteral("the run has no guard: ") + checked.why());
    noGuard_ = checked.why();
    // A new guard at once, with the latest journal; journalChanged() says whether it runs.
    journalChanged();
}
