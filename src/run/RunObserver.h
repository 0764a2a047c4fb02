#pragma once

#include "common/Result.h"
#include "run/PassReport.h"
#include "run/RunPhase.h"
#include "safety/OffCheck.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// How a run is asked to end: every ending asks the controller the same way.
struct EndRequest {
    enum class Reason {
        LampOff, // "Turn Lamp Off", confirmed
        Exit,    // File, Exit (or the window's close box), confirmed
        Signal,  // SIGTERM, SIGINT or SIGHUP
        LostLine // the serial line failed before the run's first record
    };
    Reason reason = Reason::LampOff;
    QString signalName; // for a signal ("SIGTERM")
    // How the event log's end line says it: "Turn Lamp Off", "File, Exit", the signal's name.
    QString how() const;
};

// What a ramp-down came to.
struct RampDownEnd {
    bool inRun = false;                   // it ended a run (and not a stop outside one)
    bool reached = false;                 // every command went out
    float left = 0;                       // where a ramp-down that stopped short left the supply
    std::optional<OffCheck::Verdict> off; // the reading after it, when it reached the supply
    QString notReachedWhy;                // why it reached nobody, where known
};

// One observer of what a run does: the run's safety, the station, the lamp's judge, the
// window's view. Each takes what it needs and leaves the rest; only the calls that give a
// result can stop the run (a journal that cannot be written).
class RunObserver {
public:
    virtual ~RunObserver();

    virtual void phaseChanged(RunPhase from, RunPhase to);
    // The run start found the instruments: the DVM's whole "*IDN?" reply and the adapter's
    // identity. Before the run begins.
    virtual void identified(const QString& dvmReply, const QString& adapter);
    // The run begins to drive the supply at `start` (right before the instruments'
    // initialisation); a failure, with why, stops it there, before any current is set.
    virtual Result<void> runBegins(const QDateTime& start);
    // Channel 2 with the supply at 0, before the ramp.
    virtual void shuntBaseline(float volts);
    virtual void targetRead(float current);
    // The ramp-up begins (in a run or not: the loop may be driven on its own).
    virtual void rampUpBegins();
    // A current is about to go out; a failure refuses it (a step up the journal could not
    // take first), and it does not go out.
    virtual Result<void> sending(float current);
    // Its write worked or failed.
    virtual void sent(float current, bool written);
    // The ramp holds at `at` amperes: its next step up was refused (why).
    virtual void rampHeld(float at, const QString& why);
    // The monitoring loop begins; a pass begins (its grid is drawn then).
    virtual void loopBegins();
    virtual void passBegins(int pass);
    virtual void firstRecordWritten(const QDateTime& at);
    // A pass has ended with its record.
    virtual void passDone(const PassReport& pass);
    // The run is asked to end; `recordDuration` is the lamp test log record's duration when
    // the ending writes one (a confirmed stop, the exit or a signal in the loop).
    virtual void endRequested(const EndRequest& request,
                              const std::optional<QString>& recordDuration);
    // A ramp-down begins: the run's (`inRun`, ended `how`), or a stop outside a run.
    virtual void rampDownBegins(const EndRequest& how, bool inRun);
    virtual void rampDownEnded(const RampDownEnd& end);
    // The run ended before it drove the lamp (the run start stopped short).
    virtual void runEndedBeforeTheLamp();
    // The program's sign of life: every ramp step, every reading, every pass.
    virtual void alive();
};

// The observers of a run, told in the order they were added: the safety first (it may refuse),
// the view last (it shows what the others made of the pass).
class RunStream {
public:
    void add(RunObserver& observer) { observers_.push_back(&observer); }

    // Tells every observer.
    template <class Call> void tell(Call call) const {
        for (RunObserver* o : observers_)
            call(*o);
    }
    // Asks every observer until one refuses; its failure.
    template <class Call> Result<void> ask(Call call) const {
        for (RunObserver* o : observers_)
            if (Result<void> r = call(*o); !r)
                return r;
        return Result<void>::done();
    }

private:
    std::vector<RunObserver*> observers_;
};
