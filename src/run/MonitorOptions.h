#pragma once

// What differs between the releases inside a run.
struct MonitorOptions {
    int lampVoltageDecimals = 4;   // of the lamp voltage in the run file and on the panel
    bool recentreVoltScale = true; // whether a page turn re-centres the voltage scale
};
