#pragma once

#include <QString>

// What tells one USB serial adapter from another of the same make: its serial number, its
// vendor and product ids, and the stable name udev gives it under /dev/serial/by-id. A
// pseudo-terminal or a built-in port has none of these.
struct AdapterIdentity {
    QString serialNumber;
    QString vendorId;  // four hex digits
    QString productId; // four hex digits
    QString byIdPath;  // the /dev/serial/by-id link that leads to the device, if any

    bool known() const {
        return !serialNumber.isEmpty() || !vendorId.isEmpty() || !byIdPath.isEmpty();
    }
    bool operator==(const AdapterIdentity&) const = default;

    // One line, as the run journal keeps it; empty when nothing is known.
    QString text() const;

    // The adapter behind `device` (a path, a link followed); nothing known for anything else.
    static AdapterIdentity of(const QString& device);
};
