/*
 * Maps a port number to a device path, a link in the program folder going before the system's
 * port.
 */
#include "instruments/PortDevice.h"

#include <QDir>
#include <QFileInfo>

namespace PortDevice {

QString deviceFor(const QString& programFolder, int number) {
    const QString linked = QDir(programFolder).filePath(QStringLiteral("ports/com%1").arg(number));
    // exists() follows a link, so isSymLink() is needed to return a dangling one too.
    if (QFileInfo(linked).isSymLink() || QFileInfo::exists(linked))
        return linked;
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    // These devices count from 0: port 1 is /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

bool isDeviceOf(const QString& programFolder, int number, const QString& path) {
    const QString linked = QDir(programFolder).filePath(QStringLiteral("ports/com%1").arg(number));
#ifdef Q_OS_WIN
    const QString own = QStringLiteral("COM%1").arg(number);
#else
    const QString own = QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
    return path == linked || path == own;
}

} // namespace PortDevice
