#pragma once

#include "run/RunObserver.h"
#include "safety/RunRecovery.h"

#include <QString>
#include <QTime>

class RunSheetWriter;
class frmMain;

// The run's state at a glance: a field of its own in the status bar says where the run
// stands and on which port, its tooltip which run it is (lamp, instrument, target current,
// shunt, calibrated voltage, run file); and once a run has ended — by its own ramp-down or
// settled by a recovery — the first panel says how the lamp was left and where the run went,
// in place of the pass's words, so that a lamp's "stable since" never outlives its run.
// The field changes only with the phase and the port: a pass costs it nothing.
class RunStatusField : public RunObserver {
public:
    // What the field says of the run.
    enum class Shown { Idle, Starting, RampingUp, Monitoring, RampingDown, LampOff, LeftOn };

    // How a run ended, as the first panel says it.
    struct Ending {
        enum class Lamp {
            Off,             // ramped down and confirmed off (or switched off by hand)
            NotReached,      // the ramp-down reached nobody: it may still burn
            NotConfirmedOff, // the supply did not follow the ramp-down
            LeftStanding,    // a run that did not end, left standing at the operator's word
        };
        Lamp lamp = Lamp::Off;
        QTime at;
        // The run file's name (the tooltip has its whole path); empty when unknown (a journal
        // that cannot be read).
        QString runFile;
        bool recorded = false; // the run wrote a record (its first one at least)
        QString duration;      // the run file's span, hh:mm:ss; empty when unknown
        QString recordProblem; // why the run's last record could not be written
        QString sheetProblem;  // why the run's sheet could not be written at its end
    };

    RunStatusField(frmMain& window, const RunSheetWriter& sheet) : w_(window), sheet_(sheet) {}

    // "Comm 1: monitoring at 8 A"
    static QString fieldText(Shown shown, int port, float target);
    // "Lamp off at 10:42:07 — run saved to L10232012071.csv (00:17:42)"
    static QString endText(const Ending& e);

    // Shows the field as it stands (the port may have changed).
    void refresh();
    // A run that stood in the folder has been settled, at the start-up or before a new run.
    void settled(const RunRecovery::Outcome& outcome);

    void phaseChanged(RunPhase from, RunPhase to) override;
    void targetRead(float current) override;
    void firstRecordWritten(const QDateTime& at) override;
    void passDone(const PassReport& pass) override;
    void rampDownBegins(const EndRequest& how, bool inRun) override;
    void rampDownEnded(const RampDownEnd& end) override;

private:
    // The run the tooltip names: the last one begun or settled.
    struct Identity {
        bool known = false;
        QString lamp;
        QString instrument; // empty where the release does not ask for one
        float target = 0;   // 0 while not known
        float calShuntVoltage = 0;
        QString shunt;       // "A, 0.1 ohm", or why none of the register fits
        QString runFile;     // its name in the Data folder
        QString runFilePath; // ... and its whole path
        int port = 0;
        QString device;
    };

    void takeRunIdentity();
    void findShunt();
    QString runFilePath(const QString& name) const;
    QString toolTip() const;
    QString portText(int port, const QString& device) const;

    frmMain& w_;
    const RunSheetWriter& sheet_;
    Shown shown_ = Shown::Idle;
    Identity run_;
    bool recorded_ = false; // this run has written its first record
    QString recordProblem_; // why its last record was not written
};
