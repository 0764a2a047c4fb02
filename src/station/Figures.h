#pragma once

#include "common/EventKind.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// How a run ended, as tessaline_last_run_end_reason names it.
enum class RunEnd {
    LampOff,         // "Turn Lamp Off"
    Exit,            // File, Exit
    Signal,          // SIGTERM, SIGINT or SIGHUP
    Guard,           // the guard's ramp-down after the program died or hung
    Recovery,        // the next start's ramp-down, or its word that the supply was off by hand
    LeftOn,          // a ramp-down that reached nobody: the supply may still drive the lamp
    NotConfirmedOff, // a ramp-down whose reading did not confirm the supply off
};

// The figures of a program and its run as Prometheus is given them (FiguresFile writes them).
// The readings keep the single precision the run file records them in, so that the figures
// and the run file's last record say the same numbers.
struct Figures {
    // The program's name (it labels every figure and names the file) and the run's lamp.
    QString program;
    QString lamp;

    // When the file was written, in seconds since 1970 by this computer's clock: it changes at
    // every write, which is how a rule tells figures that are still written from a file left
    // behind, without comparing this clock with Prometheus's.
    double writtenSeconds = 0;

    // From the run's first supply command to the end of its ramp-down.
    bool runActive = false;
    qint64 runStartSeconds = 0; // since 1970
    qint64 lastPassSeconds = 0;
    float targetCurrent = 0;
    float supplyCurrent = 0; // the last current the supply received
    float shuntVoltage = 0;
    float shuntCalibrated = 0;
    float deviationPercent = 0;
    float lampVoltage = 0;

    // Whether the figures of the run's passes are known: the last pass, its readings and the
    // counts below. A file the guard or the next start's recovery rebuilds from the run's
    // journal knows none of them and leaves them out: a 0 would be a false reading, and a
    // counter falling to 0 is a reset to Prometheus.
    bool passesKnown = true;

    // Of this run.
    quint64 passes = 0;
    quint64 passesInBand = 0;
    quint64 corrections = 0;
    quint64 correctionsRefused = 0;

    bool serialLineUp = true;
    bool guardUp = true;
    // A step up could not be journalled: the run holds its current.
    bool rampHeld = false;
    // A box has stood open in the run for long, holding its passes up.
    bool boxOpen = false;
    // The run's last record could not be written (and none since): it ends with the run, as
    // no later run's records have failed.
    bool recordsFailing = false;
    // The event command Station.ini names is not run: refused at start-up, or since its file
    // failed the check again (until it passes).
    bool eventCommandRefused = false;

    // Event-log lines by kind, since the program (or the guard) started.
    QMap<EventKind, quint64> events;

    // How the last run ended and when (seconds since 1970), once known.
    struct RunEnded {
        RunEnd how = RunEnd::LampOff;
        qint64 atSeconds = 0;
    };
    std::optional<RunEnded> lastRunEnd;

    // Written only once known.
    std::optional<bool> lampStable;
    std::optional<double> lampDriftPctPerMin;
    std::optional<bool> lampLit;

    // "lamp-off", "exit", "signal", "guard", "recovery", "left-on", "not-confirmed-off".
    static QString runEndName(RunEnd how);
    static const QList<RunEnd>& runEnds();
};
