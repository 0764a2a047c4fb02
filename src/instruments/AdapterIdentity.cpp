#include "instruments/AdapterIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {

constexpr auto ByIdFolder = "/dev/serial/by-id";

QString hex4(quint16 value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

QString AdapterIdentity::text() const {
    if (!known())
        return {};
    QStringList parts;
    if (!vendorId.isEmpty() || !productId.isEmpty())
        parts << QStringLiteral("usb %1:%2").arg(vendorId, productId);
    if (!serialNumber.isEmpty())
        parts << QStringLiteral("serial %1").arg(serialNumber);
    if (!byIdPath.isEmpty())
        parts << byIdPath;
    return parts.join(QStringLiteral(", "));
}

AdapterIdentity AdapterIdentity::of(const QString& device) {
    AdapterIdentity id;
    const QString real = QFileInfo(device).canonicalFilePath();
    if (real.isEmpty())
        return id;
    const QSerialPortInfo info(real);
    if (!info.isNull()) {
        id.serialNumber = info.serialNumber();
        if (info.hasVendorIdentifier())
            id.vendorId = hex4(info.vendorIdentifier());
        if (info.hasProductIdentifier())
            id.productId = hex4(info.productIdentifier());
    }
    const QDir byId(QString::fromLatin1(ByIdFolder));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files)) {
        if (link.canonicalFilePath() == real) {
            id.byIdPath = link.absoluteFilePath();
            break;
        }
    }
    return id;
}
