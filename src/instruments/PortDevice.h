#pragma once

#include <QString>

namespace PortDevice {

// The device behind port `number`: the file or link ports/comN in the program folder when
// it exists (an adapter or the simulated bench linked there), otherwise the system's own
// serial port of that number.
QString deviceFor(const QString& programFolder, int number);

// Whether `path` is one of the two devices port `number` can stand for: the link in the
// program folder or the system's own port. A run's journal names its device; a name that is
// neither is never opened.
bool isDeviceOf(const QString& programFolder, int number, const QString& path);

} // namespace PortDevice
