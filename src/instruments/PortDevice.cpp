#include "instruments/PortDevice.h"

#include <QDir>
#include <QFileInfo>

namespace PortDevice {

QString deviceFor(const QString& programFolder, int number) {
    const QString linked = QDir(programFolder).filePath(QStringLiteral("ports/com%1").arg(number));
    if (QFileInfo(linked).isSymLink() || QFileInfo::exists(linked))
        return linked;
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

} // namespace PortDevice
