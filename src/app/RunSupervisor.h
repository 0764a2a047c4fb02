#pragma once

#include "common/FileUtil.h"
#include "lamp/LampDarkWatch.h"
#include "lamp/LampStability.h"
#include "monitor/RunSupervision.h"
#include "safety/DeviceMark.h"
#include "safety/EventLog.h"
#include "safety/OffCheck.h"
#include "safety/RunRecovery.h"
#include "station/Figures.h"
#include "station/StationSettings.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

class Platform;
class QTimer;
class RunGuard;
class RunLock;
class SerialLine;
class StationWatch;
class SupplyCommandSet;
struct RunJournal;
struct RunState;

// The supervision of the runs of one program folder: the folder's lock (one program a folder),
// the run's journal, its guard, the lamp test log record and the event log, and the phase the
// run is in. Every decision about a run reads the phase from here, never from the window's
// widgets; every line of Data/Events.log goes through logEvent(), and from there to the
// station's event command and its count of events. It also keeps what the station watches of
// a run (Station.ini: the figures file for Prometheus) and the lamp's stability, judged pass
// by pass.
class RunSupervisor : public RunSupervision {
public:
    enum class Phase {
        Idle,        // no run
        Starting,    // the run start drives the instruments; the lamp is not on yet
        RampingUp,   // the current goes up to the target
        Monitoring,  // the passes
        RampingDown, // lamp off: the current goes down to 0
        // A ramp-down that did not reach the supply, or after which current still flows: it
        // may still drive the lamp. The journal and the guard stay until the program ends
        // (then the guard tries again) or the operator settles the run before a new one.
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

    // What the program does once at start-up, before the window takes input: the folder's
    // lock taken (another live copy of the program in the folder ends this one with a box;
    // one that stands still is ended, and its run recovered), Station.ini read (`systemFile`
    // stands for /etc/tessaline/Station.ini; what it cannot use is said on standard error and
    // in the event log), then the question about a run that did not end, with `supply` the
    // release's commands for a journal that names none.
    void startUp(const SupplyCommandSet& supply,
                 const QString& systemFile = QString::fromLatin1(StationSettings::SystemFile));
    const StationSettings& station() const;
    // The folder the devices' marks for the whole computer are kept in (tests only).
    void setDeviceMarks(const QString& folder) { marks_ = DeviceMark(folder); }

    // Before a new run: a run that still stands in the folder (its journal is there: left on,
    // not confirmed off, left standing, or owing its record) is settled with the operator
    // first. True when nothing stands in the way of a new run any more.
    bool settleStandingRun(const SupplyCommandSet& supply);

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
    // What the ramp-down's reading is judged by: the run's baseline and its lit reading.
    OffCheck::Reference offReference() const;
    // Whether the port opened again for the ramp-down leads to the run's own instruments.
    bool sameInstrumentsNow(const QString& dvmReply, const QString& adapter) const {
        return sameInstruments(dvmReply, adapter);
    }
    // Lamp off's ramp-down has ended: `reached` when every command went out, `off` the
    // reading after it. Only a ramp-down that reached the supply and was confirmed off ends
    // the run: then its journal goes (once its record stands) and its guard is let go.
    // Otherwise everything stays (LeftOn), and the supply may still have `left` amperes.
    void rampDownEnded(bool reached, float left, const std::optional<OffCheck::Verdict>& off,
                       const QString& notReachedWhy = {});
    // The program ends at once (endProgram): it lets go of the folder's lock.
    void programEnds();
    // Every second wherever Qt's event loop runs (boxes, between runs): signs of life, and a
    // word of a box that holds a run's passes up for long. Tests call it where no event loop
    // runs.
    void tick();

    // --- RunSupervision ---
    Result<void> runBegins() override;
    void runEnds() override;
    void rampUpBegins() override;
    void monitoringBegins() override;
    Result<void> sending(float current) override;
    void sent(float current, bool written) override;
    void targetRead(float current) override;
    void firstRecordWritten(const QDateTime& at) override;
    SupervisionNote passDone(const PassReport& pass) override;
    void identified(const QString& dvmReply, const QString& adapter) override;
    bool sameInstruments(const QString& dvmReply, const QString& adapter) const override;
    void shuntBaseline(float volts) override;
    void alive() override;

private:
    // The folder's lock at start-up; false when this copy must end (a box has said why).
    bool takeFolderLock();
    // The figures file replaced with what is known now; a file that cannot be written is an
    // event (once, until it can be written again), never a stop.
    void publish();
    // The lamp's stability after a pass's record; the status bar's lamp text.
    QString judgeLamp(const PassReport& pass);
    void noteEvent(EventKind kind, const QString& text, const QString& lamp, bool forCommand);
    // The journal written and told to the guard; fails, with why, when it could not be
    // written (the guard is told only of what stands on the disk).
    Result<void> journalChanged();
    // The run lets go of everything it held; the journal goes when `removeJournal`.
    void release(bool removeJournal);
    // A guard that has gone is replaced at once; both moments go to the event log.
    void checkGuard();
    // What a pass tells the journal: its lit shunt reading and the run's elapsed time.
    void noteInJournal(const PassReport& pass);
    // The run's lamp test log record, journalled as about to be written first.
    void writeRecord(const QString& duration, const QDate& date);
    // The guard told the journal as it stands; says when the run has no guard.
    void tellGuard();
    // The figures of a run the recovery (at start-up or before a run) settled, from its journal.
    void tellStationSettled(const RunRecovery::Outcome& out);
    // The figures of a run this program ended, and how.
    void tellStationEnded(RunEnd how);
    RunEnd endOfThisRun() const;
    // Whether the lamp went dark in the run, or is lit again: an event line and a figure.
    void watchTheLampLit(const LampRecord& record);
    // The record a run that ended still owes, tried again; the journal goes once it lands.
    void payOwedRecord();

    Platform& platform_;
    SerialLine& line_;
    QString programFolder_;
    RunGuard& guard_;
    RunState& state_;
    QByteArray commandSet_;
    DeviceMark marks_;

    Phase phase_ = Phase::Idle;
    std::unique_ptr<RunJournal> journal_; // from runBegins until the run's end
    std::unique_ptr<RunJournal> owed_;    // a run that ended owing its record
    std::unique_ptr<RunLock> lock_;       // the folder's, for the program's life
    bool recorded_ = false;
    bool recordAttempted_ = false; // the run's record was tried (the stop, the exit, a signal)
    bool journalFailing_ = false;
    QString rampHeld_;       // why a step up was refused, while it is
    QString noGuard_;        // why the run has no guard, while it has none
    bool guardBack_ = false; // for the pass that found a new guard running
    // The last pass's report, for the events of what changed since.
    bool lineFailed_ = false;
    QString refusedWhy_;
    QString recordProblem_;
    QString otherInstruments_;
    // The instruments the run start found, for the journal.
    QString dvmIdentity_;
    QString adapterIdentity_;
    std::optional<float> baseline_;
    qint64 journalElapsedMs_ = -1; // the elapsed time the journal last got
    bool boxTold_ = false;         // the box standing open now has been told of

    QString program_;
    std::unique_ptr<StationWatch> station_;
    std::unique_ptr<QTimer> poller_; // the event command's, while one runs or waits
    std::unique_ptr<QTimer> ticker_;
    bool figuresFailing_ = false;
    bool runBegun_ = false; // the run's first record has been written
    QString endHow_;        // how the run is being ended
    LampStability stability_;
    LampDarkWatch darkWatch_;
    QDateTime stableSince_; // the record at which the lamp became stable
};
