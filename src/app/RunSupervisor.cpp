#include "app/RunSupervisor.h"

#include "app/StartupRecovery.h"
#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/DvmIdentity.h"
#include "instruments/Link.h"
#include "instruments/SerialLine.h"
#include "lamp/RunEvents.h"
#include "platform/Platform.h"
#include "platform/ProcessIdentity.h"
#include "regulation/Regulation.h"
#include "safety/GuardProtocol.h"
#include "safety/InterruptedRun.h"
#include "safety/LampTestLog.h"
#include "safety/RunGuard.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "safety/RunRecovery.h"
#include "station/StationWatch.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// How often a running event command is looked at while the program processes its events.
constexpr int EventPollMs = 100;
// How often the program says it is alive wherever Qt's event loop runs (a box, between runs).
constexpr int TickMs = 1000;
// A box that holds a run's passes up this long is worth an event line and a figure.
constexpr qint64 BoxOpenLimitMs = 5 * 60 * 1000;
// The journal keeps the run's elapsed time to within this, and its lit shunt reading to
// within this fraction of the step from the baseline.
constexpr qint64 ElapsedEveryMs = 60 * 1000;
constexpr double ShuntMoveFraction = 0.01;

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
RunSupervisor::~RunSupervisor() {
    platform_.setBeforeEnd({});
}

void RunSupervisor::programEnds() {
    if (lock_)
        lock_->unlock();
}

bool RunSupervisor::takeFolderLock() {
    auto lock = std::make_unique<RunLock>(programFolder_);
    if (!lock->tryLock(0) && lock->error() == RunLock::Error::Held) {
        RunLock::Standing holder = lock->standing();
        // A guard ramping a lamp down for a program that died: its work is waited for.
        if (holder.state == RunLock::Standing::State::Alive &&
            holder.role == RunLock::Role::Guard) {
            if (!lock->tryLock(StartupRecovery::GuardWaitMs))
                holder = lock->standing();
        }
        // A copy that holds the folder but stands still is no owner: it is ended, and its run
        // is settled as after a death (its guard, or this start, ramps down).
        if (!lock->isLocked() && holder.state == RunLock::Standing::State::Alive &&
            holder.role == RunLock::Role::Program && holder.holder &&
            (holder.stopped ||
             (holder.silentMs && *holder.silentMs > GuardProtocol::SilenceLimitMs))) {
            const QString silence = holder.stopped
                                        ? QStringLiteral("is stopped")
                                        : QStringLiteral("has given no sign of life for %1 s")
                                              .arg(*holder.silentMs / 1000);
            QString why;
            std::optional<ProcessHandle> handle = ProcessHandle::open(*holder.holder, &why);
            if (handle && handle->kill(&why)) {
                (void)handle->waitEnded(5000);
                logEvent(EventKind::ProgramSilent,
                         QStringLiteral("start-up: the copy of the program that held this folder "
                                        "(process %1) %2: it was ended, and its run is settled as "
                                        "after its death")
                             .arg(holder.pid())
                             .arg(silence));
                // Its guard may take the run over first; that is waited for.
                (void)lock->tryLock(StartupRecovery::GuardWaitMs);
            }
            if (!lock->isLocked())
                holder = lock->standing();
        }
        if (!lock->isLocked() && lock->error() == RunLock::Error::Held) {
            const QString text =
                QStringLiteral("Another copy of the program runs from the folder %1 (process "
                               "%2%3).\r\nOnly one copy at a time may use a program folder, so "
                               "that its settings, its register and its runs stay its own: this "
                               "copy ends.")
                    .arg(QDir::toNativeSeparators(programFolder_))
                    .arg(holder.pid())
                    .arg(holder.state == RunLock::Standing::State::OtherHost
                             ? QStringLiteral(" on ") + holder.host
                             : QString());
            std::fprintf(
                stderr, "%s\n",
                qPrintable(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral(" "))));
            std::fflush(stderr);
            platform_.messageBox(text, Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
            return false;
        }
    }
    // A folder that cannot be written has no lock to take: the program opens, and a run is
    // refused when it would start.
    if (lock->isLocked())
        lock_ = std::move(lock);
    return true;
}

void RunSupervisor::startUp(const SupplyCommandSet& supply, const QString& systemFile) {
    if (!takeFolderLock())
        platform_.endProgram();
    platform_.setBeforeEnd([this] { programEnds(); });
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(TickMs);
    QObject::connect(ticker_.get(), &QTimer::timeout, [this] { tick(); });
    ticker_->start();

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

    station_->onWriteFailure([this](const QString& why) {
        logEvent(EventKind::FiguresFailed,
                 QStringLiteral("the figures file could not be written: ") + why);
    });
    // A run found standing is active until the recovery has settled it: the figures say so
    // before the question waits for an answer.
    if (const Result<RunJournal> standing = RunJournal::read(programFolder_)) {
        Figures& f = station_->figures();
        f.runActive = true;
        f.lamp = standing->lampName;
        f.runStartSeconds = standing->start.toSecsSinceEpoch();
        f.targetCurrent = standing->targetCurrent;
        f.shuntCalibrated = standing->calShuntVoltage;
        f.supplyCurrent = std::isfinite(standing->lastCurrent) ? standing->lastCurrent : 0.0f;
        publish();
    }
    const RunRecovery::Outcome settled =
        StartupRecovery(platform_, line_, programFolder_, supply, &marks_,
                        [this](EventKind kind, const QString& text, const QString& lamp) {
                            logEvent(kind, text, lamp);
                        })
            .run();
    tellStationSettled(settled);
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
    station_->event(kind, text, at, lamp, forCommand);
    if (forCommand)
        pollEvents();
}

void RunSupervisor::pollEvents() {
    // What becomes of a command goes to the event log, never to another command: a failing
    // command cannot feed on its own failures.
    for (const EventCommand::Notice& n : station_->poll())
        noteEvent(n.kind, n.text, state_.LampName, false);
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
        noteEvent(n.kind, n.text, state_.LampName, false);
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

void RunSupervisor::payOwedRecord() {
    if (!owed_ || inRun())
        return;
    QDir().mkpath(FileUtil::dataFolder(programFolder_));
    if (!InterruptedRun::ensureRecord(programFolder_, *owed_))
        return; // said once already; the next tick tries again
    recorded_ = true;
    if (const Result<void> removed = RunJournal::remove(programFolder_); !removed)
        logEvent(EventKind::JournalFailed,
                 QStringLiteral("the run journal could not be removed: ") + removed.why());
    logEvent(EventKind::Recovery,
             QStringLiteral("the lamp test log record of lamp \"%1\", owed since its run ended, "
                            "was written")
                 .arg(owed_->lampName));
    owed_.reset();
}

bool RunSupervisor::settleStandingRun(const SupplyCommandSet& supply) {
    payOwedRecord();
    if (phase_ != Phase::LeftOn && !QFile::exists(RunJournal::path(programFolder_)))
        return true;
    RunRecovery::Setup setup;
    setup.who = RunRecovery::Who::RunStart;
    setup.programFolder = programFolder_;
    setup.ownSupply = &supply;
    setup.log = [this](EventKind kind, const QString& text) { logEvent(kind, text); };
    setup.deviceMark = &marks_;
    OperatorPolicy operatorAsked(platform_);
    const RunRecovery::Outcome out = RunRecovery(setup, platform_, line_).run(operatorAsked);
    // The run this program left on has ended now: its guard has nothing more to watch.
    if ((out.kind == RunRecovery::Outcome::Kind::NoJournal || out.lampOff()) &&
        phase_ == Phase::LeftOn) {
        journal_.reset();
        guard_.release();
        line_.keepDevice({});
        phase_ = Phase::Idle;
    }
    tellStationSettled(out);
    return out.kind == RunRecovery::Outcome::Kind::NoJournal ||
           out.kind == RunRecovery::Outcome::Kind::Ended;
}

void RunSupervisor::tellStationSettled(const RunRecovery::Outcome& out) {
    using Kind = RunRecovery::Outcome::Kind;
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
    ended.supplyCurrent = out.lampOff() || !std::isfinite(j.lastCurrent) ? 0.0f : j.lastCurrent;
    if (const Result<void> r = station_->runEndedBy(ended); !r)
        logEvent(EventKind::FiguresFailed,
                 QStringLiteral("the figures file could not be written: ") + r.why());
}

void RunSupervisor::tellStationEnded(RunEnd how) {
    Figures& f = station_->figures();
    f.lamp = state_.LampName;
    f.guardUp = noGuard_.isEmpty();
    if (!station_->writesFigures())
        return;
    const Result<void> written = station_->runEnded(how, platform_.now());
    if (!written && !figuresFailing_)
        logEvent(EventKind::FiguresFailed,
                 QStringLiteral("the figures file could not be written: ") + written.why());
    figuresFailing_ = !written;
}

RunEnd RunSupervisor::endOfThisRun() const {
    if (endHow_.isEmpty() || endHow_ == QLatin1String(RunEvents::ByLampOff))
        return RunEnd::LampOff;
    if (endHow_ == QLatin1String(RunEvents::ByExit))
        return RunEnd::Exit;
    return RunEnd::Signal;
}

void RunSupervisor::identified(const QString& dvmReply, const QString& adapter) {
    dvmIdentity_ = dvmReply;
    adapterIdentity_ = adapter;
}

bool RunSupervisor::sameInstruments(const QString& dvmReply, const QString& adapter) const {
    const QString dvm = journal_ ? journal_->dvmIdentity : dvmIdentity_;
    const QString usb = journal_ ? journal_->adapterIdentity : adapterIdentity_;
    return DvmIdentity::sameDvm(dvm, dvmReply) && (usb.isEmpty() || adapter == usb);
}

void RunSupervisor::shuntBaseline(float volts) {
    baseline_ = volts;
    if (!journal_)
        return;
    journal_->baselineShunt = volts;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
}

OffCheck::Reference RunSupervisor::offReference() const {
    OffCheck::Reference r;
    if (!journal_)
        return r;
    r.baseline = journal_->baselineShunt;
    r.lit = journal_->lastShunt;
    // Before the first pass the run has no lit reading: what the supply was sent, scaled to
    // the calibrated voltage (which the run start checked against the register), stands in.
    if (!r.lit && journal_->targetCurrent > 0 && std::isfinite(journal_->lastCurrent))
        r.lit = journal_->calShuntVoltage * journal_->lastCurrent / journal_->targetCurrent +
                journal_->baselineShunt.value_or(0.0f);
    return r;
}

void RunSupervisor::alive() {
    guard_.beat();
    if (lock_)
        lock_->beat();
}

void RunSupervisor::tick() {
    alive();
    payOwedRecord();
    const std::optional<qint64> since = platform_.boxOpenSinceMs();
    Figures& f = station_->figures();
    if (!since) {
        if (f.boxOpen) {
            f.boxOpen = false;
            publish();
        }
        boxTold_ = false;
        return;
    }
    if (!inRun() || boxTold_ || platform_.monotonicMs() - *since < BoxOpenLimitMs)
        return;
    boxTold_ = true;
    f.boxOpen = true;
    logEvent(EventKind::BoxOpen,
             QStringLiteral("a box has stood open for more than %1 minutes in the run: its passes "
                            "wait until it is answered")
                 .arg(BoxOpenLimitMs / 60000));
    publish();
}

Result<void> RunSupervisor::runBegins() {
    if (!lock_) {
        auto lock = std::make_unique<RunLock>(programFolder_);
        if (!lock->tryLock(0))
            return Failure(
                QStringLiteral("The run cannot start: the folder %1 cannot be written, so the "
                               "run's lock cannot be taken.\r\nA run that could not be "
                               "found again should the program stop is not started.")
                    .arg(QDir::toNativeSeparators(programFolder_)));
        lock_ = std::move(lock);
    }
    // A run that stands is settled before any new one (settleStandingRun); should one have
    // come since, it is never written over.
    if (phase_ == Phase::LeftOn || QFile::exists(RunJournal::path(programFolder_)))
        return Failure(QStringLiteral("A run journal stands in the folder %1: no new run starts "
                                      "until that run has ended.")
                           .arg(QDir::toNativeSeparators(programFolder_)));
    const QString device = line_.device();
    if (!device.isEmpty()) {
        if (const std::optional<QString> other = marks_.standingElsewhere(device, programFolder_))
            return Failure(
                QStringLiteral("A run of the program folder %1 stands on this port's device %2: "
                               "its supply may still drive a lamp, which this run's "
                               "initialisation would drop at once.\r\nPlease end that run from "
                               "its own folder first.")
                    .arg(QDir::toNativeSeparators(*other), device));
    }
    recorded_ = false;
    recordAttempted_ = false;
    journalFailing_ = false;
    rampHeld_.clear();
    noGuard_.clear();
    guardBack_ = false;
    lineFailed_ = false;
    refusedWhy_.clear();
    recordProblem_.clear();
    otherInstruments_.clear();
    journalElapsedMs_ = -1;
    // The run keeps the device it opened, whatever happens to the port's link meanwhile.
    line_.keepDevice(device);
    journal_ = std::make_unique<RunJournal>();
    journal_->start = platform_.now();
    journal_->lampName = state_.LampName;
    journal_->runFile = state_.OutputFileName;
    journal_->port = line_.portNumber();
    journal_->device = line_.keptDevice();
    journal_->dvmIdentity = dvmIdentity_;
    journal_->adapterIdentity = adapterIdentity_;
    journal_->commandSet = commandSet_;
    journal_->calShuntVoltage = state_.CalShuntVoltage;
    journal_->lastCurrent = state_.SupplyCurrent;
    journal_->program = program_;
    journal_->sequence = 1;
    // Nothing goes to the supply on a journal that could not be found again as it is.
    if (const Result<void> written = journal_->writeAndCheck(programFolder_); !written) {
        journal_.reset();
        ignoreFailure(RunJournal::remove(programFolder_),
                      "a journal that could not be written either is not there or is none");
        line_.keepDevice({});
        return Failure(
            QStringLiteral("The run cannot start: its journal %1 could not be "
                           "written and read back (%2).\r\nA run that could not be "
                           "found again should the program stop is not started.")
                .arg(QDir::toNativeSeparators(RunJournal::path(programFolder_)), written.why()));
    }
    if (!device.isEmpty()) {
        if (const Result<void> marked = marks_.set(device, programFolder_); !marked)
            logEvent(EventKind::JournalFailed,
                     QStringLiteral("the run's device could not be marked for the whole "
                                    "computer: ") +
                         marked.why());
    }
    phase_ = Phase::Starting;
    runBegun_ = false;
    endHow_.clear();
    stability_.restart();
    darkWatch_.restart();
    stableSince_ = {};
    tellGuard();

    Figures& f = station_->figures();
    const QMap<EventKind, quint64> events = f.events;
    const std::optional<Figures::RunEnded> lastEnd = f.lastRunEnd;
    f = Figures{};
    f.program = program_;
    f.events = events;
    f.lastRunEnd = lastEnd;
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
        ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    }
}

void RunSupervisor::rampDownEnded(bool reached, float left,
                                  const std::optional<OffCheck::Verdict>& off,
                                  const QString& notReachedWhy) {
    if (phase_ != Phase::RampingDown)
        return;
    Figures& f = station_->figures();
    if (reached && (!off || off->confirmed)) {
        // A record the stop could not write is tried once more; one that still cannot be
        // written keeps the journal, marked as the run's end, for the next start to write.
        if (recordAttempted_ && !recorded_)
            writeRecord(journal_->recordDuration, journal_->recordDate);
        if (recordAttempted_ && !recorded_) {
            journal_->ended = true;
            ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
            logEvent(EventKind::RecordOwed,
                     QStringLiteral("the lamp is off, but the lamp test log record of lamp "
                                    "\"%1\" could not be written: the run journal stays, and the "
                                    "next start writes the record")
                         .arg(state_.LampName));
            // Tried again while the program runs, every tick, until it lands.
            owed_ = std::make_unique<RunJournal>(*journal_);
            release(false);
        } else {
            release(true);
        }
        f.runActive = false;
        f.supplyCurrent = 0;
        tellStationEnded(endOfThisRun());
        return;
    }
    // Still active: the supply may drive the lamp until someone switches it off.
    f.supplyCurrent = left;
    // The journal keeps the current the supply may still have and why, the guard keeps
    // watching (should the program end now, it tries again) and no new run starts until the
    // operator has settled this one.
    phase_ = Phase::LeftOn;
    line_.keepDevice({});
    if (!reached) {
        journal_->leftOn = notReachedWhy.isEmpty()
                               ? QStringLiteral("the supply could not be reached")
                               : notReachedWhy;
        ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
        tellStationEnded(RunEnd::LeftOn);
        logEvent(EventKind::RampDownFailed,
                 QStringLiteral("lamp off: the ramp-down did not reach the supply, which may "
                                "still drive the lamp at %1 A")
                     .arg(NumberText::plainSingle(left)));
        return;
    }
    journal_->offUnconfirmed = off->reading;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    tellStationEnded(RunEnd::NotConfirmedOff);
    logEvent(EventKind::NotConfirmedOff,
             QStringLiteral("lamp off: the ramp-down was sent, but the supply did not follow and "
                            "the lamp may still burn: %1")
                 .arg(off->reading));
}

void RunSupervisor::release(bool removeJournal) {
    const QString device = journal_ ? journal_->device : QString();
    if (removeJournal) {
        if (const Result<void> removed = RunJournal::remove(programFolder_); !removed)
            logEvent(EventKind::JournalFailed,
                     QStringLiteral("the run journal could not be removed: ") + removed.why());
    }
    // The lamp is off: its device is nobody's any more, whatever the journal still owes.
    if (!device.isEmpty())
        marks_.clear(device, programFolder_);
    journal_.reset();
    guard_.release();
    line_.keepDevice({});
    phase_ = Phase::Idle;
}

void RunSupervisor::writeRecord(const QString& duration, const QDate& date) {
    // Journalled as about to be written first: should the program die in between, whoever
    // finds the journal looks in the log rather than write the run's record a second time.
    if (journal_) {
        journal_->recordWritten = true;
        journal_->recordPending = true;
        journal_->recordDate = date;
        journal_->recordDuration = duration;
        ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    }
    const Result<void> r =
        LampTestLog::append(FileUtil::dataFolder(programFolder_), date, state_.LampName, duration);
    if (!r) {
        // The stop goes on all the same; the run's end writes it, or the next start.
        logEvent(EventKind::LampLogFailed,
                 QStringLiteral("the lamp test log record of lamp \"%1\" could not be written: %2")
                     .arg(state_.LampName, r.why()));
    }
    if (!journal_)
        return;
    recorded_ = r.ok();
    journal_->recordWritten = r.ok();
    journal_->recordPending = false;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
}

void RunSupervisor::recordRun(const QString& duration) {
    if (journal_ && (recorded_ || recordAttempted_))
        return;
    if (journal_)
        recordAttempted_ = true;
    writeRecord(duration, platform_.now().date());
}

void RunSupervisor::tellGuard() {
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

Result<void> RunSupervisor::journalChanged() {
    ++journal_->sequence;
    const Result<void> written = journal_->write(programFolder_);
    if (!written && !journalFailing_)
        logEvent(EventKind::JournalFailed,
                 QStringLiteral("the run journal could not be written: ") + written.why());
    journalFailing_ = !written;
    tellGuard();
    return written;
}

Result<void> RunSupervisor::sending(float current) {
    alive();
    // A step up is journalled, on the disk, before it goes out: the journal never says less
    // than the supply may have. One that cannot be journalled does not go out at all.
    if (!journal_ || !(current > journal_->lastCurrent))
        return {};
    const float before = journal_->lastCurrent;
    journal_->lastCurrent = current;
    ++journal_->sequence;
    const Result<void> written = journal_->write(programFolder_);
    if (!written) {
        journal_->lastCurrent = before;
        const QString why =
            QStringLiteral("the run journal cannot be written (%1), so the current stays at %2 A")
                .arg(written.why(), NumberText::plainSingle(state_.SupplyCurrent));
        if (rampHeld_.isEmpty()) {
            logEvent(EventKind::RampHeld, QStringLiteral("a step up to %1 A was not sent: %2")
                                              .arg(NumberText::plainSingle(current), why));
            station_->figures().rampHeld = true;
            publish();
        }
        rampHeld_ = why;
        return Failure(why);
    }
    journalFailing_ = false;
    tellGuard();
    if (!rampHeld_.isEmpty()) {
        rampHeld_.clear();
        logEvent(EventKind::RampHeld,
                 QStringLiteral("the run journal is written again: steps up go out again"));
        station_->figures().rampHeld = false;
        publish();
    }
    return {};
}

void RunSupervisor::sent(float current, bool written) {
    alive();
    if (!journal_)
        return;
    // A step down counts once it has gone out; one whose write failed may not have.
    if (written) {
        if (journal_->lastCurrent != current) {
            journal_->lastCurrent = current;
            ignoreFailure(journalChanged(),
                          "a journal left higher still bounds the supply's current");
        }
        station_->figures().supplyCurrent = current;
    }
}

void RunSupervisor::targetRead(float current) {
    station_->figures().targetCurrent = current;
    if (!journal_ || journal_->targetCurrent == current)
        return;
    journal_->targetCurrent = current;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
}

void RunSupervisor::firstRecordWritten(const QDateTime& at) {
    if (!journal_)
        return;
    journal_->firstRecord = at;
    journal_->elapsedMs = 0;
    journalElapsedMs_ = 0;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    runBegun_ = true;
    logEvent(EventKind::RunBegins, RunEvents::begins(state_.OutputFileName, state_.LampName));
}

SupervisionNote RunSupervisor::passDone(const PassReport& pass) {
    if (pass.lineFailed && !lineFailed_)
        logEvent(EventKind::LineFailed, RunEvents::lineFailed());
    if (pass.lineBack)
        logEvent(EventKind::LineBack, RunEvents::lineBack());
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
    if (pass.otherInstruments != otherInstruments_ && !pass.otherInstruments.isEmpty())
        logEvent(EventKind::OtherInstrument,
                 QStringLiteral("the port, opened again, leads to other instruments than the "
                                "run's (%1): nothing is sent to the supply while it does")
                     .arg(pass.otherInstruments));
    otherInstruments_ = pass.otherInstruments;

    alive();
    noteInJournal(pass);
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
    f.rampHeld = !rampHeld_.isEmpty();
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
        const LampRecord record{pass.at.toSecsSinceEpoch(), pass.lampVoltage, pass.lineFailed};
        const LampStability::Change change = stability_.add(record);
        watchTheLampLit(record);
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
    if (darkWatch_.dark())
        return QStringLiteral("lamp dark since %1: the lamp voltage is at or below %2 V")
            .arg(NumberText::time(QDateTime::fromSecsSinceEpoch(*darkWatch_.darkSince()).time()),
                 NumberText::plainDouble(darkWatch_.floorVolts()));
    if (stability_.stable())
        return QStringLiteral("lamp stable since ") + NumberText::time(stableSince_.time());
    const std::optional<double> drift = stability_.driftPctPerMinute();
    // After a gap (the line was down, the lamp dark) the window is not judged until it fills
    // again: "drifted out" would blame the lamp for missing data.
    if (stability_.firstStable() && stability_.verdict() == LampStability::Verdict::NotJudged)
        return QStringLiteral("lamp not judged: too few measurements over the last %1")
            .arg(minutesText(stability_.rule().windowMinutes));
    if (!drift)
        return {};
    return (stability_.firstStable() ? QStringLiteral("lamp drifted out: voltage drifting ")
                                     : QStringLiteral("lamp warming up: voltage drifting ")) +
           driftText(*drift);
}

void RunSupervisor::watchTheLampLit(const LampRecord& record) {
    Figures& f = station_->figures();
    switch (darkWatch_.add(record)) {
    case LampDarkWatch::Change::WentDark:
        logEvent(EventKind::LampDark,
                 QStringLiteral("lamp dark: the lamp voltage is %1 V, at or below %2 V, in the "
                                "middle of the run (the lamp failed, a lead came off, or the "
                                "supply's output is off)")
                     .arg(NumberText::plainSingle(static_cast<float>(record.volts)),
                          NumberText::plainDouble(darkWatch_.floorVolts())));
        break;
    case LampDarkWatch::Change::LitAgain:
        logEvent(EventKind::LampLit,
                 QStringLiteral("lamp lit again at %1 V")
                     .arg(NumberText::plainSingle(static_cast<float>(record.volts))));
        break;
    case LampDarkWatch::Change::None:
        break;
    }
    f.lampLit = !darkWatch_.dark();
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
    // A new guard at once, with the latest journal; tellGuard() says whether it runs.
    tellGuard();
}

void RunSupervisor::noteInJournal(const PassReport& pass) {
    if (!journal_)
        return;
    bool changed = false;
    // The lit reading the ramp-down is judged against: the run's own, whatever the
    // calibrated voltage says; kept when it moves by more than a little of the step.
    if (!pass.lineFailed && std::isfinite(pass.shuntVoltage)) {
        const float baseline = journal_->baselineShunt.value_or(0.0f);
        const double step = journal_->lastShunt ? std::fabs(*journal_->lastShunt - baseline) : 0.0;
        if (!journal_->lastShunt ||
            std::fabs(pass.shuntVoltage - *journal_->lastShunt) > ShuntMoveFraction * step) {
            journal_->lastShunt = pass.shuntVoltage;
            changed = true;
        }
    }
    journal_->elapsedMs = pass.elapsedMs;
    if (pass.elapsedMs - journalElapsedMs_ >= ElapsedEveryMs)
        changed = true;
    if (journal_->calShuntVoltage != state_.CalShuntVoltage) {
        journal_->calShuntVoltage = state_.CalShuntVoltage;
        changed = true;
    }
    if (!changed)
        return;
    journalElapsedMs_ = pass.elapsedMs;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
}
