#pragma once

#include <QString>

// What a USB serial adapter says of itself, so that a run keeps (in its journal and its record)
// the very adapter its instruments hung on, and whoever opens its port again can tell another
// one. Every part is empty where it is not known (a built-in port, a pseudo-terminal, a system
// without sysfs).
struct AdapterIdentity {
    QString serialNumber;
    QString vendorId; // four hex digits, as the USB descriptor gives them ("0403")
    QString productId;
    QString byIdPath; // the link under /dev/serial/by-id that leads to the device

    bool known() const {
        return !serialNumber.isEmpty() || !vendorId.isEmpty() || !productId.isEmpty() ||
               !byIdPath.isEmpty();
    }

    // The adapter behind `device` (a ports/comN link, a /dev node): the USB device above its
    // tty in sysfs, and the by-id link that resolves to the same node. The roots are other
    // folders in tests only.
    static AdapterIdentity of(const QString& device,
                              const QString& sysRoot = QStringLiteral("/sys"),
                              const QString& byIdFolder = QStringLiteral("/dev/serial/by-id"));

    bool operator==(const AdapterIdentity&) const = default;
    // One line, as the run journal keeps it and compares it; empty when nothing is known.
    QString text() const;
};
