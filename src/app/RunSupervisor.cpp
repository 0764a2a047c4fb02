#include "app/RunSupervisor.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/SerialLine.h"
#include "platform/Platform.h"
#include "safety/LampTestLog.h"
#include "safety/RunGuard.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"

#include <QDir>

#include <algorithm>

RunSupervisor::RunSupervisor(Platform& platform, SerialLine& line, QString programFolder,
                             RunGuard& guard, RunState& state, QByteArray commandSet)
    : platform_(platform), line_(line), programFolder_(std::move(programFolder)), guard_(guard),
      state_(state), commandSet_(std::move(commandSet)) {}

// A program that ends in the middle of a run leaves its journal, and its guard unreleased:
// that is how the guard and the next start find the run.
RunSupervisor::~RunSupervisor() = default;

void RunSupervisor::logEvent(EventKind kind, const QString& text) {
    // What cannot be written here has gone to the system log and standard error already.
    (void)EventLog::append(FileUtil::dataFolder(programFolder_), platform_.now(), kind, text);
}

FileUtil::Result RunSupervisor::runBegins() {
    // A run whose ramp-down reached nobody still holds the lock: the new run takes the supply
    // over from it.
    if (!lock_) {
        auto lock = std::make_unique<RunLock>(programFolder_);
        if (!lock->tryLock(0)) {
            const RunLock::Standing holder = lock->standing();
            if (holder.state == RunLock::Standing::State::Alive ||
                holder.state == RunLock::Standing::State::OtherHost)
                return FileUtil::Result::failed(
                    QStringLiteral("Another copy of the program runs a lamp from this folder "
                                   "(process %1%2).\r\nNo second run can start here while it "
                                   "does.")
                        .arg(holder.pid)
                        .arg(holder.state == RunLock::Standing::State::OtherHost
                                 ? QStringLiteral(" on ") + holder.host
                                 : QString()));
            return FileUtil::Result::failed(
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
    phase_ = Phase::Starting;
    journalChanged();
    return FileUtil::Result::done();
}

void RunSupervisor::runEnds() {
    if (journal_)
        release(true);
}

void RunSupervisor::rampUpBegins() {
    if (journal_)
        phase_ = Phase::RampingUp;
}

void RunSupervisor::monitoringBegins() {
    if (journal_)
        phase_ = Phase::Monitoring;
}

void RunSupervisor::rampDownBegins() {
    if (inRun())
        phase_ = Phase::RampingDown;
}

void RunSupervisor::rampDownEnded(bool reached, float left) {
    if (phase_ != Phase::RampingDown)
        return;
    if (reached) {
        release(true);
        return;
    }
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
        if (const FileUtil::Result removed = RunJournal::remove(programFolder_); !removed)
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
    const FileUtil::Result r =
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
    const FileUtil::Result written = journal_->write(programFolder_);
    if (!written && !journalFailing_)
        logEvent(EventKind::JournalFailed,
                 QStringLiteral("the run journal could not be written: ") + written.why());
    journalFailing_ = !written;
    guard_.watch(*journal_);
    // The run goes on without its guard, but not without a word of it.
    const QString trouble = guard_.trouble();
    if (trouble.isEmpty() != noGuard_.isEmpty()) {
        if (!trouble.isEmpty()) {
            logEvent(EventKind::NoGuard, QStringLiteral("the run has no guard: ") + trouble);
        } else {
            logEvent(EventKind::GuardBack, QStringLiteral("the run has a guard again"));
            guardBack_ = true;
        }
    }
    noGuard_ = trouble;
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
    if (written)
        setLastCurrent(current);
    else if (current > journal_->lastCurrent)
        setLastCurrent(current);
}

void RunSupervisor::targetRead(float current) {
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
    SupervisionNote note{noGuard_, guardBack_};
    guardBack_ = false;
    return note;
}

void RunSupervisor::checkGuard() {
    if (!journal_)
        return;
    const QString gone = guard_.check();
    if (gone.isEmpty())
        return;
    if (noGuard_.isEmpty())
        logEvent(EventKind::NoGuard, QStringLiteral("the run has no guard: ") + gone);
    noGuard_ = gone;
    // A new guard at once, with the latest journal; journalChanged() says whether it runs.
    journalChanged();
}
