#pragma once

#include "station/Figures.h"

// The figures of a run in its second hour, for the tests, the benchmark and write_figures.
inline Figures sampleFigures(const QString& program, const QString& lamp) {
    Figures f;
    f.program = program;
    f.lamp = lamp;
    f.runActive = true;
    f.runStartSeconds = 1796198400;
    f.lastPassSeconds = 1796203611;
    f.targetCurrent = 8.0f;
    f.supplyCurrent = 7.984512f;
    f.shuntVoltage = 0.7999962f;
    f.shuntCalibrated = 0.8f;
    f.deviationPercent = -0.000475f;
    f.lampVoltage = 97.86671f;
    f.passes = 792;
    f.passesInBand = 771;
    f.corrections = 21;
    f.correctionsRefused = 2;
    f.serialLineUp = false;
    f.guardUp = true;
    f.events = {
        {EventKind::LineFailed, 2}, {EventKind::LineBack, 1}, {EventKind::StationProblem, 3}};
    return f;
}
