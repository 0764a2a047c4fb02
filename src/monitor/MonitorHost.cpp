#include "monitor/MonitorHost.h"

MonitorHost::~MonitorHost() = default;
