#pragma once

class MonitorHost;

// Ramps the lamp up to the register's target current and holds it there, pass after pass,
// until "Turn Lamp Off"; then ramps it down and closes the port. A run that fails before its
// first record is ramped down at once, and the operator is told why.
void Monitor(MonitorHost& host, float& CalShuntVoltage);
