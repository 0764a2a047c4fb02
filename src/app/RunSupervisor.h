#pragma once

#include "common/FileUtil.h"
#include "monitor/RunSupervision.h"
#include "safety/EventLog.h"

#include <QString>

#include <memory>

class Platform;
class RunGuard;
class RunLock;
class SerialLine;
struct RunJournal;
struct RunState;

// The supervision of the runs of one program folder: the run's journal, its lock, its guard,
// the lamp test log record and the event log, and the phase the run is in. Every decision
// about a run reads the phase from here, never from the window's widgets; every line of
// Data/Events.log goes through logEvent().
class RunSupervisor : public RunSupervision {
public:
    enum class Phase {
        Idle,        // no run
        Starting,    // the run start drives the instruments; the lamp is not on yet
        RampingUp,   // the current goes up to the target
        Monitoring,  // the passes
        RampingDown, // lamp off: the current goes down to 0
        // A ramp-down that did not reach the supply: it may still drive the lamp. The journal,
        // the lock and the guard stay until the program ends (then the guard tries again) or
        // a new run takes the supply over.
        LeftOn,
    };

    // `state` is the run state the window owns; `commandSet` the release's supply commands.
    RunSupervisor(Platform& platform, SerialLine& line, QString programFolder, RunGuard& guard,
                  RunState& state, QByteArray commandSet);
    ~RunSupervisor() override;
    RunSupervisor(const RunSupervisor&) = delete;
    RunSupervisor& operator=(const RunSupervisor&) = delete;

    Phase phase() const { return phase_; }
    // In a run that drives (or is about to drive) the supply.
    bool inRun() const {
        return phase_ == Phase::Starting || phase_ == Phase::RampingUp ||
               phase_ == Phase::Monitoring || phase_ == Phase::RampingDown;
    }
    // The run's lamp test log record has been written.
    bool runRecorded() const { return recorded_; }

    // One line of Data/Events.log; what cannot go there goes to the system log.
    void logEvent(EventKind kind, const QString& text);

    // The lamp test log's record of the run (or of a stop outside one), once a run.
    void recordRun(const QString& duration);
    // Lamp off begins its ramp-down.
    void rampDownBegins();
    // Lamp off's ramp-down has ended; `reached` when every command went out. Then the journal
    // goes and the guard and the lock are let go. Otherwise they all stay (LeftOn), and the
    // supply may still have `left` amperes.
    void rampDownEnded(bool reached, float left);

    // --- RunSupervision ---
    FileUtil::Result runBegins() override;
    void runEnds() override;
    void rampUpBegins() override;
    void monitoringBegins() override;
    void sending(float current) override;
    void sent(float current, bool written) override;
    void targetRead(float current) override;
    void firstRecordWritten(const QDateTime& at) override;
    SupervisionNote passDone(const PassReport& pass) override;

private:
    void journalChanged();
    void setLastCurrent(float current);
    // The run lets go of everything it held; the journal goes when `removeJournal`.
    void release(bool removeJournal);
    // A guard that has gone is replaced at once; both moments go to the event log.
    void checkGuard();

    Platform& platform_;
    SerialLine& line_;
    QString programFolder_;
    RunGuard& guard_;
    RunState& state_;
    QByteArray commandSet_;

    Phase phase_ = Phase::Idle;
    std::unique_ptr<RunJournal> journal_; // from runBegins until the run's end
    std::unique_ptr<RunLock> lock_;
    bool recorded_ = false;
    bool journalFailing_ = false;
    QString noGuard_;        // why the run has no guard, while it has none
    bool guardBack_ = false; // for the pass that found a new guard running
    // The last pass's report, for the events of what changed since.
    bool lineFailed_ = false;
    QString refusedWhy_;
    QString recordProblem_;
};
