#include "Monitor.h"

#include "Link.h"
#include "MonitorHost.h"
#include "SerialLine.h"

void Monitor(MonitorHost& host, float& CalShuntVoltage) {
    (void)CalShuntVoltage;
    // Until the loop exists, a run ends at once and leaves the supply at rest.
    host.LampOff();
    host.link().line().close();
}
