#pragma once

class RunController;

// Ramps the lamp up to the register's target current and holds it there, pass after pass,
// until the run is asked to end; then ramps it down and closes the port. A run that fails
// before its first record is ramped down at once, and the operator is told why. The run is
// the controller's; the window hands it over here with the program's calibrated voltage.
void Monitor(RunController& run, const double& gCalShuntVoltage);
