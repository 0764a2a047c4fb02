#pragma once

#include "common/EventKind.h"
#include "run/RunObserver.h"
#include "safety/DeviceMark.h"
#include "safety/RunRecovery.h"
#include "station/Figures.h"
#include "station/StationSettings.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Platform;
class QTimer;
class RunController;
class RunGuard;
class RunLock;
class SerialLine;
class StationReport;
class SupplyCommandSet;
struct RunJournal;
struct RunState;

// What the guard's side of the status bar says after a pass.
struct GuardNote {
    QString noGuard;        // why the run has no guard, while it has none
    bool guardBack = false; // a guard watches the run again since this pass
};

// The safety of the runs of one program folder: the folder's lock (one program a folder), the
// run's journal, its guard and the signs of life for it, the device's mark and the lamp test
// log record (owed, when it cannot be written). As an observer of the run it keeps the journal
// one step ahead of the supply: every step up is journalled before it goes out, and one that
// cannot be is refused. It settles a run that stands before a new one, checks the guard every
// pass and says what happens in the event log, through the station.
class RunSafety : public RunObserver {
public:
    // `state` is the run state the window owns; `commandSet` the release's supply commands;
    // `program` the program's name ("Tessaline").
    RunSafety(Platform& platform, SerialLine& line, QString programFolder, RunGuard& guard,
              const RunState& state, QByteArray commandSet, QString program, RunController& run,
              StationReport& station);
    ~RunSafety() override;
    RunSafety(const RunSafety&) = delete;
    RunSafety& operator=(const RunSafety&) = delete;

    // The run's lamp test log record has been written.
    bool runRecorded() const { return recorded_; }
    // What the guard's side of the status bar says after the last pass.
    const GuardNote& guardNote() const { return note_; }

    // What the program does once at start-up, before the window takes input: the folder's
    // lock taken (another live copy of the program in the folder ends this one with a box;
    // one that stands still is ended, and its run recovered), Station.ini read (`systemFile`
    // stands for /etc/tessaline/Station.ini), then the question about a run that did not end,
    // with `supply` the release's commands for a journal that names none.
    void startUp(const SupplyCommandSet& supply,
                 const QString& systemFile = QString::fromLatin1(StationSettings::SystemFile));
    // The folder the devices' marks for the whole computer are kept in (tests only).
    void setDeviceMarks(const QString& folder) { marks_ = DeviceMark(folder); }

    // Before a new run: a run that still stands in the folder (its journal is there: left on,
    // not confirmed off, left standing, or owing its record) is settled with the operator
    // first. True when nothing stands in the way of a new run any more.
    bool settleStandingRun(const SupplyCommandSet& supply);
    // Told what became of a run that stood, whenever one is settled: at the start-up and
    // before a new run (the window says how the lamp was left).
    void onSettled(std::function<void(const RunRecovery::Outcome&)> heard) {
        settled_ = std::move(heard);
    }

    // The program ends at once (endProgram): it lets go of the folder's lock.
    void programEnds();
    // Every second wherever Qt's event loop runs (boxes, between runs): signs of life, and a
    // word of a box that holds a run's passes up for long. Tests call it where no event loop
    // runs.
    void tick();

    // --- RunObserver ---
    void identified(const QString& dvmReply, const QString& adapter) override;
    // The run begins to drive the supply on the port that is open now: its lock, its journal
    // written and read back, its device marked and its guard told. Fails, with why, when no
    // run can begin here.
    Result<void> runBegins(const QDateTime& start) override;
    void shuntBaseline(float volts) override;
    void targetRead(float current) override;
    // A step up is journalled, on the disk, before it goes out; one that cannot be is refused.
    Result<void> sending(float current) override;
    void sent(float current, bool written) override;
    void firstRecordWritten(const QDateTime& at) override;
    void passDone(const PassReport& pass) override;
    // How the run is being ended (the first word of a run counts), and its lamp test log
    // record when the ending writes one.
    void endRequested(const EndRequest& request,
                      const std::optional<QString>& recordDuration) override;
    // The run's records have ended: its end line follows its last record.
    void rampDownBegins(const EndRequest& how, bool inRun) override;
    // Only a ramp-down that reached the supply and was confirmed off ends the run: then its
    // journal goes (once its record stands) and its guard is let go. Otherwise everything
    // stays (left on), and the supply may still have what the ramp-down left it.
    void rampDownEnded(const RampDownEnd& end) override;
    // The run ended before it drove the lamp: its journal goes, its guard is released.
    void runEndedBeforeTheLamp() override;
    void alive() override;

private:
    bool inRun() const;
    // The folder's lock at start-up; false when this copy must end (a box has said why).
    bool takeFolderLock();
    // The journal written and told to the guard; fails, with why, when it could not be
    // written (the guard is told only of what stands on the disk).
    Result<void> journalChanged();
    // The run lets go of everything it held; the journal goes when `removeJournal`.
    void release(bool removeJournal);
    // A guard that has gone is replaced at once; both moments go to the event log.
    void checkGuard();
    // What a pass tells the journal: its lit shunt reading and the run's elapsed time.
    void noteInJournal(const PassReport& pass);
    // The lamp test log's record of the run (or of a stop outside one), once a run.
    void recordRun(const QString& duration);
    // The run's lamp test log record, journalled as about to be written first.
    void writeRecord(const QString& duration, const QDate& date);
    // The guard told the journal as it stands; says when the run has no guard.
    void tellGuard();
    void setNoGuard(const QString& why);
    RunEnd endOfThisRun() const;
    // The record a run that ended still owes, tried again; the journal goes once it lands.
    void payOwedRecord();

    Platform& platform_;
    SerialLine& line_;
    QString programFolder_;
    RunGuard& guard_;
    const RunState& state_;
    QByteArray commandSet_;
    QString program_;
    RunController& run_;
    StationReport& station_;
    DeviceMark marks_;

    std::unique_ptr<RunJournal> journal_; // from runBegins until the run's end
    std::unique_ptr<RunJournal> owed_;    // a run that ended owing its record
    std::unique_ptr<RunLock> lock_;       // the folder's, for the program's life
    std::unique_ptr<QTimer> ticker_;
    bool recorded_ = false;
    bool recordAttempted_ = false; // the run's record was tried (the stop, the exit, a signal)
    bool journalFailing_ = false;
    QString rampHeld_;       // why a step up was refused, while it is
    QString noGuard_;        // why the run has no guard, while it has none
    bool guardBack_ = false; // for the pass that found a new guard running
    GuardNote note_;         // the last pass's
    // The instruments the run start found, for the journal.
    QString dvmIdentity_;
    QString adapterIdentity_;
    qint64 journalElapsedMs_ = -1; // the elapsed time the journal last got
    bool boxTold_ = false;         // the box standing open now has been told of
    bool runBegun_ = false;        // the run's first record has been written
    EndRequest endedBy_;           // how the run's ramp-down came about
    std::function<void(const RunRecovery::Outcome&)> settled_;
};
