/*
 * Forwards to the controller, taking no copy of the voltage here.
 */
#include "monitor/Monitor.h"

#include "run/RunController.h"

void Monitor(RunController& run, const double& gCalShuntVoltage) {
    run.monitor(gCalShuntVoltage);
}
