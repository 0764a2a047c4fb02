#include "instruments/AdapterIdentity.h"
#include "record/OperatorIdentity.h"
#include "support/ProgramFolder.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

// Who ran a run and on which adapter, as the sheet records them.

namespace {

void link(const QString& target, const QString& at) {
    QDir().mkpath(QFileInfo(at).absolutePath());
    ASSERT_TRUE(QFile::link(target, at)) << at.toStdString();
}

TEST(AdapterIdentity, AUsbAdapterIsFoundThroughSysfsAndItsByIdLink) {
    // A sysfs and a /dev of the test's own: the adapter's tty below its USB interface,
    // below the USB device that carries the descriptor's figures.
    ProgramFolder root;
    const QString usb = root.file(QStringLiteral("sys/devices/pci0/usb1/1-2"));
    root.write(QStringLiteral("sys/devices/pci0/usb1/1-2/idVendor"), "0403\n");
    root.write(QStringLiteral("sys/devices/pci0/usb1/1-2/idProduct"), "6001\n");
    root.write(QStringLiteral("sys/devices/pci0/usb1/1-2/serial"), "A1B2C3D4\n");
    QDir().mkpath(usb + QStringLiteral("/1-2:1.0/ttyUSB7"));
    link(usb + QStringLiteral("/1-2:1.0/ttyUSB7"),
         root.file(QStringLiteral("sys/class/tty/ttyUSB7/device")));
    root.write(QStringLiteral("dev/ttyUSB7"), ""); // stands for the device node
    link(root.file(QStringLiteral("dev/ttyUSB7")),
         root.file(QStringLiteral("dev/serial/by-id/usb-Maker_Adapter_A1B2C3D4-if00-port0")));
    // The program opens the port through the program folder's link.
    link(root.file(QStringLiteral("dev/ttyUSB7")), root.file(QStringLiteral("program/ports/com3")));

    const AdapterIdentity found = AdapterIdentity::of(
        root.file(QStringLiteral("program/ports/com3")), root.file(QStringLiteral("sys")),
        root.file(QStringLiteral("dev/serial/by-id")));
    EXPECT_EQ(found.vendorId, "0403");
    EXPECT_EQ(found.productId, "6001");
    EXPECT_EQ(found.serialNumber, "A1B2C3D4");
    EXPECT_EQ(found.byIdPath,
              root.file(QStringLiteral("dev/serial/by-id/usb-Maker_Adapter_A1B2C3D4-if00-port0")));
    EXPECT_TRUE(found.known());

    // A device that is no USB adapter (the bench's pseudo-terminal) is known by nothing.
    root.write(QStringLiteral("dev/pts/4"), "");
    const AdapterIdentity none = AdapterIdentity::of(root.file(QStringLiteral("dev/pts/4")),
                                                     root.file(QStringLiteral("sys")),
                                                     root.file(QStringLiteral("dev/serial/by-id")));
    EXPECT_FALSE(none.known());
}

TEST(OperatorIdentity, TheRealNameIsTheGecosFirstField) {
    EXPECT_EQ(OperatorIdentity::realNameIn(QStringLiteral("Alice Example,Room 12,,")),
              "Alice Example");
    EXPECT_EQ(OperatorIdentity::realNameIn(QStringLiteral("")), "");
    EXPECT_EQ(OperatorIdentity::realNameIn(QStringLiteral(",,,")), "");
    const OperatorIdentity me = OperatorIdentity::current();
    EXPECT_FALSE(me.login.isEmpty());
    EXPECT_FALSE(me.host.isEmpty());
}

} // namespace
