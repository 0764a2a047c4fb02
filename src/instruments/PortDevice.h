#pragma once

#include <QString>

namespace PortDevice {

// The device behind port `number`: the file or link ports/comN in the program folder when
// it exists (an adapter or the simulated bench linked there), otherwise the system's own
// serial port of that number.
QString deviceFor(const QString& programFolder, int number);

} // namespace PortDevice
