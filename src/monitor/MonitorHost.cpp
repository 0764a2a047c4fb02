#include "MonitorHost.h"

MonitorHost::~MonitorHost() = default;
