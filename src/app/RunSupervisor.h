#pragma once

#include "common/FileUtil.h"
#include "lamp/LampStability.h"
#include "monitor/RunSupervision.h"
#include "safety/EventLog.h"
#include "station/StationSettings.h"

#include <QDateTime>
#include <QString>

#include <memory>

class Platform;
class QTimer;
class RunGuard;
class RunLock;
class SerialLine;
class StationWatch;
class SupplyCommandSet;
struct RunJournal;
struct RunState;

// The supervision of the runs of one program folder: the run's journal, its lock, its guard,
// the lamp test log record and the event log, and the phase the run is in. Every decision
// about a run reads the phase from here, never from the window's widgets; every line of
// Data/Events.log goes through logEvent(), and from there to the station's event command and
// its count of events. It also keeps what the station watches of a run (Station.ini: the
// figures file for Prometheus) and the lamp's stability, judged pass by pass.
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

    // `state` is the run state the window owns; `commandSet` the release's supply commands;
    // `program` the program's name ("Tessaline"), which names its figures.
    RunSupervisor(Platform& platform, SerialLine& line, QString programFolder, RunGuard& guard,
                  RunState& state, QByteArray commandSet, QString program);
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

    // What the program does once at start-up, before the window takes input: Station.ini
    // read (`systemFile` stands for /etc/tessaline/Station.ini; what it cannot use is said on
    // standard error and in the event log), then the question about a run that did not end,
    // with `supply` the release's commands for a journal that names none.
    void startUp(const SupplyCommandSet& supply,
                 const QString& systemFile = QString::fromLatin1(StationSettings::SystemFile));
    const StationSettings& station() const;

    // One line of Data/Events.log; what cannot go there goes to the system log. The station's
    // event command is given it too, with `lamp` (the run's lamp unless given).
    void logEvent(EventKind kind, const QString& text);
    void logEvent(EventKind kind, const QString& text, const QString& lamp);
    // The event command's progress: the one it ran reaped, the next one started. Never waits.
    // Called after every event, every pass and, while a command runs or waits, by a timer
    // wherever the program processes its events (between runs too).
    void pollEvents();
    // Until every command posted has run: for the tests.
    void drainEvents();

    // How the run is being ended ("Turn Lamp Off", File, Exit, a signal's name), for the
    // event log's end line; the first word of a run counts.
    void endingBy(const QString& how);
    // The lamp test log's record of the run (or of a stop outside one), once a run.
    void recordRun(const QString& duration);
    // Lamp off begins its ramp-down.
    void rampDownBegins();
    // Lamp off's ramp-down has ended; `reached` when every command went out. Then the journal
    // goes and the guard and the lock are let go. Otherwise they all stay (LeftOn), and the
    // supply may still have `left` amperes.
    void rampDownEnded(bool reached, float left);

    // --- RunSupervision ---
    Result<void> runBegins() override;
    void runEnds() override;
    void rampUpBegins() override;
    void monitoringBegins() override;
    void sending(float current) override;
    void sent(float current, bool written) override;
    void targetRead(float current) override;
    void firstRecordWritten(const QDateTime& at) override;
    SupervisionNote passDone(const PassReport& pass) override;

private:
    // The figures file replaced with what is known now; a file that cannot be written is an
    // event (once, until it can be written again), never a stop.
    void publish();
    // The lamp's stability after a pass's record; the status bar's lamp text.
    QString judgeLamp(const PassReport& pass);
    void noteEvent(EventKind kind, const QString& text, const QString& lamp, bool forCommand);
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

    QString program_;
    std::unique_ptr<StationWatch> station_;
    std::unique_ptr<QTimer> poller_; // the event command's, while one runs or waits
    bool figuresFailing_ = false;
    bool runBegun_ = false; // the run's first record has been written
    QString endHow_;        // how the run is being ended
    LampStability stability_;
    QDateTime stableSince_; // the record at which the lamp became stable
};
