#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The figures of a program and its run as Prometheus is given them (FiguresFile writes them).
// The readings keep the single precision the run file records them in, so that the figures
// and the run file's last record say the same numbers.
struct Figures {
    // The program's name (it labels every figure and names the file) and the run's lamp.
    QString program;
    QString lamp;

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

    // Event-log lines by kind, since the program started.
    QMap<QString, quint64> events;

    // Written only once known.
    std::optional<bool> lampStable;
    std::optional<double> lampDriftPctPerMin;

    // The kinds written even before their first event, so that a rule sees each one rise
    // from 0.
    static const QStringList& eventKinds();
};
