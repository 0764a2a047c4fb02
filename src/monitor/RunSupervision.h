#pragma once

#include "common/Result.h"

#include <QDateTime>
#include <QString>

// What one monitoring pass found and did, as it reports it to the run's supervision.
struct PassReport {
    enum class Correction {
        None,    // the reading lay in the band
        Sent,    // a correction went out
        Failed,  // a correction was due and its write failed
        Refused, // a correction was due and refused (see refusedWhy)
    };

    int pass = 0; // from 1
    QDateTime at; // when its record was written
    float lampVoltage = 0;
    float shuntVoltage = 0;
    float percentDifference = 0;
    float supplyCurrent = 0; // the current the supply has been sent
    Correction correction = Correction::None;
    // Why corrections are refused, while they are; kept across the passes whose readings
    // failed, which neither begin nor end a refusal.
    QString refusedWhy;
    bool lineFailed = false; // its readings ended early, or the line is lost
    bool lineBack = false;   // the line answered again after a pass whose readings failed
    QString recordProblem;   // why its record was not written; empty when it was
    // The port, opened again, led to instruments other than the run's: what answered. Nothing
    // goes to the supply while it does.
    QString otherInstruments;
    // How long the run has been recording, on the clock that does not jump.
    qint64 elapsedMs = 0;
};

// What the supervision adds to the status bar after a pass.
struct SupervisionNote {
    QString noGuard;        // why the run has no guard, while it has none
    bool guardBack = false; // a guard watches the run again since this pass
    QString lamp;           // how the lamp's warm-up stands, when anything is known of it
};

// What a run reports to whatever supervises it (its journal, its lock and its guard): the
// run start and the monitor call it at each step that changes what a dying program would
// leave behind. The currents follow one rule, so that the journal's last current is never
// below the supply's and at most one step above it: every current is announced before it
// goes out and reported once its write is known to have worked or failed. A step up that
// cannot be journalled first is refused, and does not go out.
class RunSupervision {
public:
    virtual ~RunSupervision();

    // The run begins to drive the supply (right before the instruments' initialisation), on
    // the port that is open now: its journal is written and its guard told. Fails, with the
    // reason, when no run can begin here.
    virtual Result<void> runBegins() = 0;
    // The run ended before it drove the lamp: its journal goes, its guard is released.
    virtual void runEnds() = 0;
    virtual void rampUpBegins() = 0;
    virtual void monitoringBegins() = 0;
    // A current is about to go out; fails, with why, when it is a step up the journal could
    // not take first: it must not go out.
    virtual Result<void> sending(float current) = 0;
    // Its write worked or failed.
    virtual void sent(float current, bool written) = 0;
    virtual void targetRead(float current) = 0;
    virtual void firstRecordWritten(const QDateTime& at) = 0;
    // A pass has ended with its record.
    virtual SupervisionNote passDone(const PassReport& pass) = 0;

    // The instruments the run start found: the DVM's whole reply to "*IDN?" and the USB
    // adapter's identity (empty where there is none). Told before the run begins.
    virtual void identified(const QString& dvmReply, const QString& adapter) = 0;
    // Whether what answers on the port opened again is the run's own instruments.
    virtual bool sameInstruments(const QString& dvmReply, const QString& adapter) const = 0;
    // Channel 2's reading with the supply at 0, before the ramp.
    virtual void shuntBaseline(float volts) = 0;
    // The program's sign of life, at every ramp step and wherever it waits long.
    virtual void alive() = 0;
};
