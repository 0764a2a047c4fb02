#pragma once

#include "instruments/DvmReading.h"

#include <QDateTime>
#include <QString>

class Link;
class RunSupervision;
class Platform;
class Surface;
class SupplyCommandSet;
struct RunState;

// What differs between the releases inside a run.
struct MonitorOptions {
    int lampVoltageDecimals = 4;   // of the lamp voltage in the run file and on the panel
    bool recentreVoltScale = true; // whether a page turn re-centres the voltage scale
};

// What the monitor needs of the main window: what the loop shows (the panel, the plot, the
// status bar, the run's controls) and whom it reports to (`supervision()`). The window owns
// the run and hands this down, so that the monitor never includes the window.
class MonitorHost {
public:
    virtual ~MonitorHost();

    virtual RunState& state() = 0;
    virtual Link& link() = 0;
    virtual Platform& platform() = 0;
    virtual const SupplyCommandSet& supply() const = 0;
    virtual MonitorOptions monitorOptions() const = 0;
    virtual QString programFolder() const = 0;
    // The double-precision calibrated shunt voltage (the program's global).
    virtual double globalCalShuntVoltage() const = 0;

    virtual Surface& Picture1() = 0;
    virtual Surface& Picture2() = 0;
    // The first panel of the status bar.
    virtual void setStatusText(const QString& text) = 0;
    // The Comm and System menus together.
    virtual void setRunMenusEnabled(bool enabled) = 0;
    virtual void setStartEnabled(bool enabled) = 0;
    virtual void setQuitEnabled(bool enabled) = 0;
    // Ramps the supply down and gives the controls back. Once the ramp-down has reached the
    // supply, the run's journal goes and its guard is released.
    virtual void LampOff() = 0;
    // Whether the program has been asked to end (a signal): the run stops at its next step.
    virtual bool endRequested() = 0;

    // The run's journal, lock and guard.
    virtual RunSupervision& supervision() = 0;

    // The window's averaged DVM reading, the run start's and the monitor's: what it read goes
    // into DvmMean and DvmStd (nothing else writes them) and LastAnswer of state(); a figure
    // the reading has nothing to say about keeps its value.
    DvmReading::Outcome ReadDvmAverage(int channel, int count);
};
