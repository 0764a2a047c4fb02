/*
 * Finds the USB adapter behind a serial device by resolving the path to its real node, then
 * looking that node up among the by-id links and in the sysfs folders above its tty. The two
 * searches are independent, so one may leave its parts empty while the other fills its own. The
 * parts found are then joined into one line of text.
 */
#include "instruments/AdapterIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

QString firstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A sysfs attribute is one short line; nothing else is worth reading.
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

} // namespace

AdapterIdentity AdapterIdentity::of(const QString& device, const QString& sysRoot,
                                    const QString& byIdFolder) {
    AdapterIdentity identity;
    // A path that does not exist resolves to an empty string, which ends the search with nothing
    // known.
    const QString node = QFileInfo(device).canonicalFilePath();
    if (node.isEmpty())
        return identity;

    const QDir byId(byIdFolder);
    // The links lead to device nodes, which QDir::Files alone would leave out.
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files)) {
        if (link.canonicalFilePath() == node) {
            identity.byIdPath = link.absoluteFilePath();
            break;
        }
    }

    // /sys/class/tty/ttyUSB0/device leads into the USB interface; the device that carries
    // idVendor is one of the folders above it.
    const QString tty = QDir(sysRoot).filePath(
        QStringLiteral("class/tty/%1/device").arg(QFileInfo(node).fileName()));
    // Resolved first, because only the real path has the USB device's folder among its parents.
    QString folder = QFileInfo(tty).canonicalFilePath();
    const QString top = QFileInfo(sysRoot).canonicalFilePath();
    while (!folder.isEmpty() && folder != top && folder.startsWith(top)) {
        if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("idVendor")))) {
            identity.vendorId = firstLine(QDir(folder).filePath(QStringLiteral("idVendor")));
            identity.productId = firstLine(QDir(folder).filePath(QStringLiteral("idProduct")));
            identity.serialNumber = firstLine(QDir(folder).filePath(QStringLiteral("serial")));
            break;
        }
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            break;
        folder = up;
    }
    return identity;
}

QString AdapterIdentity::text() const {
    if (!known())
        return {};
    QStringList parts;
    // With one of the two missing the colon stays, as in "usb 0403:".
    if (!vendorId.isEmpty() || !productId.isEmpty())
        parts << QStringLiteral("usb %1:%2").arg(vendorId, productId);
    if (!serialNumber.isEmpty())
        parts << QStringLiteral("serial %1").arg(serialNumber);
    if (!byIdPath.isEmpty())
        parts << byIdPath;
    return parts.join(QStringLiteral(", "));
}
