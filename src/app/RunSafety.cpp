#include "app/RunSafety.h"

#include "app/StartupRecovery.h"
#include "app/StationReport.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/SerialLine.h"
#include "lamp/RunEvents.h"
#include "platform/Platform.h"
#include "platform/ProcessIdentity.h"
#include "run/RunController.h"
#include "safety/GuardProtocol.h"
#include "safety/InterruptedRun.h"
#include "safety/LampTestLog.h"
#include "safety/RunGuard.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "safety/RunRecovery.h"

#include <QDir>
#include <QFile>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

// How often the program says it is alive wherever Qt's event loop runs (a box, between runs).
constexpr int TickMs = 1000;
// A box that holds a run's passes up this long is worth an event line and a figure.
constexpr qint64 BoxOpenLimitMs = qint64{5} * 60 * 1000;
// The journal keeps the run's elapsed time to within this, and its lit shunt reading to
// within this fraction of the step from the baseline.
constexpr qint64 ElapsedEveryMs = qint64{60} * 1000;
constexpr double ShuntMoveFraction = 0.01;

} // namespace

RunSafety::RunSafety(Platform& platform, SerialLine& line, QString programFolder, RunGuard& guard,
                     const RunState& state, QByteArray commandSet, QString program,
                     RunController& run, StationReport& station)
    : platform_(platform), line_(line), programFolder_(std::move(programFolder)), guard_(guard),
      state_(state), commandSet_(std::move(commandSet)), program_(std::move(program)), run_(run),
      station_(station) {}

// A program that ends in the middle of a run leaves its journal, and its guard unreleased:
// that is how the guard and the next start find the run.
RunSafety::~RunSafety() {
    platform_.setBeforeEnd({});
}

bool RunSafety::inRun() const {
    return run_.drivesTheSupply();
}

void RunSafety::setNoGuard(const QString& why) {
    noGuard_ = why;
    station_.setGuardUp(why.isEmpty());
}

void RunSafety::endRequested(const EndRequest&, const std::optional<QString>& recordDuration) {
    if (recordDuration)
        recordRun(*recordDuration);
}

void RunSafety::programEnds() {
    if (lock_)
        lock_->unlock();
}

bool RunSafety::takeFolderLock() {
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
                station_.logEvent(
                    EventKind::ProgramSilent,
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

void RunSafety::startUp(const SupplyCommandSet& supply, const QString& systemFile) {
    if (!takeFolderLock())
        platform_.endProgram();
    platform_.setBeforeEnd([this] { programEnds(); });
    ticker_ = std::make_unique<QTimer>();
    ticker_->setInterval(TickMs);
    QObject::connect(ticker_.get(), &QTimer::timeout, [this] { tick(); });
    ticker_->start();

    station_.readSettings(systemFile);
    // A run found standing is active until the recovery has settled it: the figures say so
    // before the question waits for an answer.
    if (const Result<RunJournal> standing = RunJournal::read(programFolder_))
        station_.runStanding(*standing);
    const RunRecovery::Outcome settled =
        StartupRecovery(platform_, line_, programFolder_, supply, &marks_,
                        [this](EventKind kind, const QString& text, const QString& lamp) {
                            station_.logEvent(kind, text, lamp);
                        })
            .run();
    station_.runSettled(settled);
    if (settled_)
        settled_(settled);
}

void RunSafety::payOwedRecord() {
    if (!owed_ || inRun())
        return;
    QDir().mkpath(FileUtil::dataFolder(programFolder_));
    if (!InterruptedRun::ensureRecord(programFolder_, *owed_))
        return; // said once already; the next tick tries again
    recorded_ = true;
    if (const Result<void> removed = RunJournal::remove(programFolder_); !removed)
        station_.logEvent(EventKind::JournalFailed,
                          QStringLiteral("the run journal could not be removed: ") + removed.why());
    station_.logEvent(
        EventKind::Recovery,
        QStringLiteral("the lamp test log record of lamp \"%1\", owed since its run ended, "
                       "was written")
            .arg(owed_->lampName));
    owed_.reset();
}

bool RunSafety::settleStandingRun(const SupplyCommandSet& supply) {
    payOwedRecord();
    if (run_.phase() != RunPhase::LeftOn && !QFile::exists(RunJournal::path(programFolder_)))
        return true;
    RunRecovery::Setup setup;
    setup.who = RunRecovery::Who::RunStart;
    setup.programFolder = programFolder_;
    setup.ownSupply = &supply;
    setup.log = [this](EventKind kind, const QString& text) { station_.logEvent(kind, text); };
    setup.deviceMark = &marks_;
    OperatorPolicy operatorAsked(platform_);
    const RunRecovery::Outcome out = RunRecovery(setup, platform_, line_).run(operatorAsked);
    // The run this program left on has ended now: its guard has nothing more to watch.
    if ((out.kind == RunRecovery::Outcome::Kind::NoJournal || out.lampOff()) &&
        run_.phase() == RunPhase::LeftOn) {
        journal_.reset();
        guard_.release();
        line_.keepDevice({});
        run_.leftOnSettled();
    }
    station_.runSettled(out);
    if (settled_)
        settled_(out);
    return out.kind == RunRecovery::Outcome::Kind::NoJournal ||
           out.kind == RunRecovery::Outcome::Kind::Ended;
}

RunEnd RunSafety::endOfThisRun() const {
    switch (endedBy_.reason) {
    case EndRequest::Reason::Exit:
        return RunEnd::Exit;
    case EndRequest::Reason::Signal:
        return RunEnd::Signal;
    case EndRequest::Reason::LampOff:
    case EndRequest::Reason::LostLine:
        break;
    }
    return RunEnd::LampOff;
}

void RunSafety::identified(const QString& dvmReply, const QString& adapter) {
    dvmIdentity_ = dvmReply;
    adapterIdentity_ = adapter;
}

void RunSafety::shuntBaseline(float volts) {
    if (!journal_)
        return;
    journal_->baselineShunt = volts;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
}

void RunSafety::alive() {
    guard_.beat();
    if (lock_)
        lock_->beat();
}

void RunSafety::tick() {
    alive();
    payOwedRecord();
    const std::optional<qint64> since = platform_.boxOpenSinceMs();
    if (!since) {
        if (station_.figures().boxOpen)
            station_.setBoxOpen(false);
        boxTold_ = false;
        return;
    }
    if (!inRun() || boxTold_ || platform_.monotonicMs() - *since < BoxOpenLimitMs)
        return;
    boxTold_ = true;
    station_.figures().boxOpen = true;
    station_.logEvent(
        EventKind::BoxOpen,
        QStringLiteral("a box has stood open for more than %1 minutes in the run: its passes "
                       "wait until it is answered")
            .arg(BoxOpenLimitMs / 60000));
    station_.publish();
}

Result<void> RunSafety::runBegins(const QDateTime& start) {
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
    if (run_.phase() == RunPhase::LeftOn || QFile::exists(RunJournal::path(programFolder_)))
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
    setNoGuard({});
    guardBack_ = false;
    note_ = {};
    journalElapsedMs_ = -1;
    // The run keeps the device it opened, whatever happens to the port's link meanwhile.
    line_.keepDevice(device);
    journal_ = std::make_unique<RunJournal>();
    journal_->start = start;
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
            station_.logEvent(EventKind::JournalFailed,
                              QStringLiteral("the run's device could not be marked for the whole "
                                             "computer: ") +
                                  marked.why());
    }
    runBegun_ = false;
    endedBy_ = {};
    tellGuard();
    return Result<void>::done();
}

void RunSafety::runEndedBeforeTheLamp() {
    if (journal_)
        release(true);
}

void RunSafety::rampDownBegins(const EndRequest& how, bool inRun) {
    if (!inRun)
        return;
    endedBy_ = how;
    // The run's records have ended: its end line follows its last record, whatever becomes of
    // the ramp-down.
    if (runBegun_ && journal_ && !journal_->endLogged) {
        station_.logEvent(EventKind::RunEnded, RunEvents::ended(state_.OutputFileName, how.how()));
        journal_->endLogged = true;
        ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    }
}

void RunSafety::rampDownEnded(const RampDownEnd& end) {
    if (!end.inRun || !journal_)
        return;
    Figures& f = station_.figures();
    if (end.reached && (!end.off || end.off->confirmed)) {
        // A record the stop could not write is tried once more; one that still cannot be
        // written keeps the journal, marked as the run's end, for the next start to write.
        if (recordAttempted_ && !recorded_)
            writeRecord(journal_->recordDuration, journal_->recordDate);
        if (recordAttempted_ && !recorded_) {
            journal_->ended = true;
            ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
            station_.logEvent(
                EventKind::RecordOwed,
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
        station_.runEnded(endOfThisRun());
        return;
    }
    // Still active: the supply may drive the lamp until someone switches it off.
    f.supplyCurrent = end.left;
    // The journal keeps the current the supply may still have and why, the guard keeps
    // watching (should the program end now, it tries again) and no new run starts until the
    // operator has settled this one.
    line_.keepDevice({});
    if (!end.reached) {
        journal_->leftOn = end.notReachedWhy.isEmpty()
                               ? QStringLiteral("the supply could not be reached")
                               : end.notReachedWhy;
        ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
        station_.runEnded(RunEnd::LeftOn);
        station_.logEvent(
            EventKind::RampDownFailed,
            QStringLiteral("lamp off: the ramp-down did not reach the supply, which may "
                           "still drive the lamp at %1 A")
                .arg(NumberText::plainSingle(end.left)));
        return;
    }
    journal_->offUnconfirmed = end.off->reading;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    station_.runEnded(RunEnd::NotConfirmedOff);
    station_.logEvent(
        EventKind::NotConfirmedOff,
        QStringLiteral("lamp off: the ramp-down was sent, but the supply did not follow and "
                       "the lamp may still burn: %1")
            .arg(end.off->reading));
}

void RunSafety::release(bool removeJournal) {
    const QString device = journal_ ? journal_->device : QString();
    if (removeJournal) {
        if (const Result<void> removed = RunJournal::remove(programFolder_); !removed)
            station_.logEvent(EventKind::JournalFailed,
                              QStringLiteral("the run journal could not be removed: ") +
                                  removed.why());
    }
    // The lamp is off: its device is nobody's any more, whatever the journal still owes.
    if (!device.isEmpty())
        marks_.clear(device, programFolder_);
    journal_.reset();
    guard_.release();
    line_.keepDevice({});
}

void RunSafety::writeRecord(const QString& duration, const QDate& date) {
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
        station_.logEvent(
            EventKind::LampLogFailed,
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

void RunSafety::recordRun(const QString& duration) {
    if (journal_ && (recorded_ || recordAttempted_))
        return;
    if (journal_)
        recordAttempted_ = true;
    writeRecord(duration, platform_.now().date());
}

void RunSafety::tellGuard() {
    guard_.watch(*journal_);
    // The run goes on without its guard, but not without a word of it.
    const Result<void> watching = guard_.watching();
    if (watching.ok() != noGuard_.isEmpty()) {
        if (!watching) {
            station_.logEvent(EventKind::NoGuard,
                              QStringLiteral("the run has no guard: ") + watching.why());
        } else {
            station_.logEvent(EventKind::GuardBack, QStringLiteral("the run has a guard again"));
            guardBack_ = true;
        }
    }
    setNoGuard(watching.why());
}

Result<void> RunSafety::journalChanged() {
    ++journal_->sequence;
    const Result<void> written = journal_->write(programFolder_);
    if (!written && !journalFailing_)
        station_.logEvent(EventKind::JournalFailed,
                          QStringLiteral("the run journal could not be written: ") + written.why());
    journalFailing_ = !written;
    tellGuard();
    return written;
}

Result<void> RunSafety::sending(float current) {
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
            station_.logEvent(EventKind::RampHeld,
                              QStringLiteral("a step up to %1 A was not sent: %2")
                                  .arg(NumberText::plainSingle(current), why));
            station_.setRampHeld(true);
        }
        rampHeld_ = why;
        return Failure(why);
    }
    journalFailing_ = false;
    tellGuard();
    if (!rampHeld_.isEmpty()) {
        rampHeld_.clear();
        station_.logEvent(
            EventKind::RampHeld,
            QStringLiteral("the run journal is written again: steps up go out again"));
        station_.setRampHeld(false);
    }
    return {};
}

void RunSafety::sent(float current, bool written) {
    alive();
    if (!journal_)
        return;
    // A step down counts once it has gone out; one whose write failed may not have.
    if (written && journal_->lastCurrent != current) {
        journal_->lastCurrent = current;
        ignoreFailure(journalChanged(), "a journal left higher still bounds the supply's current");
    }
}

void RunSafety::targetRead(float current) {
    if (!journal_ || journal_->targetCurrent == current)
        return;
    journal_->targetCurrent = current;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
}

void RunSafety::firstRecordWritten(const QDateTime& at) {
    if (!journal_)
        return;
    journal_->firstRecord = at;
    journal_->elapsedMs = 0;
    journalElapsedMs_ = 0;
    ignoreFailure(journalChanged(), "journalChanged() has said so in the event log");
    runBegun_ = true;
    station_.logEvent(EventKind::RunBegins,
                      RunEvents::begins(state_.OutputFileName, state_.LampName));
}

void RunSafety::passDone(const PassReport& pass) {
    alive();
    noteInJournal(pass);
    checkGuard();
    note_ = {noGuard_, guardBack_};
    guardBack_ = false;
}

void RunSafety::checkGuard() {
    if (!journal_)
        return;
    const Result<void> checked = guard_.check();
    if (checked)
        return;
    if (noGuard_.isEmpty())
        station_.logEvent(EventKind::NoGuard,
                          QStringLiteral("the run has no guard: ") + checked.why());
    setNoGuard(checked.why());
    // A new guard at once, with the latest journal; tellGuard() says whether it runs.
    tellGuard();
}

void RunSafety::noteInJournal(const PassReport& pass) {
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
