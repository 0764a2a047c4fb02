#pragma once

#include "common/EventKind.h"
#include "run/RunObserver.h"
#include "safety/RunRecovery.h"
#include "station/Figures.h"
#include "station/StationSettings.h"

#include <QDateTime>
#include <QString>

#include <memory>

class Platform;
class QTimer;
class StationWatch;
struct RunJournal;
struct RunState;

// What the station sees of the program and its runs: every line of Data/Events.log (logEvent,
// the one way into it), given to the station's event command and counted by kind, and the
// figures file for Prometheus, replaced at every pass. It reads Station.ini at start-up. As an
// observer of the run it keeps the figures of each pass; the run's safety and the lamp's judge
// tell it what they know besides.
class StationReport : public RunObserver {
public:
    // `state` is the run state the window owns; `program` the program's name ("Tessaline"),
    // which names its figures.
    StationReport(Platform& platform, QString programFolder, const RunState& state,
                  QString program);
    ~StationReport() override;
    StationReport(const StationReport&) = delete;
    StationReport& operator=(const StationReport&) = delete;

    // Station.ini read (`systemFile` stands for /etc/tessaline/Station.ini); what it cannot
    // use is said on standard error and in the event log. The events counted before stay.
    void readSettings(const QString& systemFile);
    const StationSettings& settings() const;

    // One line of Data/Events.log; what cannot go there goes to the system log. The event
    // command is given it too, with `lamp` (the run's lamp unless given).
    void logEvent(EventKind kind, const QString& text);
    void logEvent(EventKind kind, const QString& text, const QString& lamp);
    // The event command's progress: the one it ran reaped, the next one started. Never waits.
    // Called after every event, every pass and, while a command runs or waits, by a timer
    // wherever the program processes its events (between runs too).
    void pollEvents();
    // Until every command posted has run: for the tests.
    void drainEvents();

    // The figures the next publish() writes.
    Figures& figures();
    // The figures file replaced with what is known now; a file that cannot be written is an
    // event (once, until it can be written again), never a stop.
    void publish();
    // Whether the run has a guard, as the figures say.
    void setGuardUp(bool up) { guardUp_ = up; }
    // A step up could not be journalled (or can be again): the figures say so at once.
    void setRampHeld(bool held);
    // A box holds the run's passes up (or no longer does).
    void setBoxOpen(bool open);

    // A run found standing at start-up is active until the recovery has settled it: the
    // figures say so before the question waits for an answer.
    void runStanding(const RunJournal& journal);
    // The figures of a run the recovery (at start-up or before a run) settled, from its
    // journal.
    void runSettled(const RunRecovery::Outcome& out);
    // The figures of a run this program ended, and how.
    void runEnded(RunEnd how);

    // --- RunObserver ---
    Result<void> runBegins(const QDateTime& start) override;
    void phaseChanged(RunPhase from, RunPhase to) override;
    void targetRead(float current) override;
    void sent(float current, bool written) override;
    void passDone(const PassReport& pass) override;
    void runEndedBeforeTheLamp() override;

private:
    void noteEvent(EventKind kind, const QString& text, const QString& lamp, bool forCommand);
    void writeFailed(const QString& why);

    Platform& platform_;
    QString programFolder_;
    const RunState& state_;
    QString program_;
    std::unique_ptr<StationWatch> station_;
    std::unique_ptr<QTimer> poller_; // the event command's, while one runs or waits
    bool figuresFailing_ = false;
    bool guardUp_ = true;
    bool inRun_ = false; // the run's phase is other than idle
};
