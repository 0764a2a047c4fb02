#include "support/ForwardingLine.h"
#include "support/ScriptedLine.h"
#include "support/Succeeded.h"

#include <gtest/gtest.h>

namespace {

// The port as a real line has it: a device behind the number and the adapter it hangs on.
class PortLine : public ScriptedLine {
public:
    QString device() const override { return QStringLiteral("/srv/station/ports/com3"); }
    AdapterIdentity adapterIdentity() const override {
        return {QStringLiteral("A1B2C3D4"), QStringLiteral("0403"), QStringLiteral("6001"),
                QStringLiteral("/dev/serial/by-id/usb-Maker_Adapter_A1B2C3D4-if00-port0")};
    }
};

// A decorator that changes only what goes out.
class Shouting : public ForwardingLine {
public:
    using ForwardingLine::ForwardingLine;
    bool write(const QByteArray& bytes) override { return ForwardingLine::write(bytes.toUpper()); }
};

} // namespace

// What a decorator does not override is the line's own: the run keeps the device and the
// adapter it opened, so a test's line that spoils replies must not hide them.
TEST(ForwardingLine, ADecoratorChangesOnlyWhatItOverrides) {
    PortLine port;
    port.reply("*IDN?", "ACME,LAB-DVM-2,0,1.0\r\n");
    Shouting line(port);

    EXPECT_TRUE(line.setPortNumber(3));
    EXPECT_EQ(port.portNumber(), 3);
    EXPECT_EQ(line.portNumber(), 3);
    EXPECT_EQ(line.device(), port.device());
    ASSERT_TRUE(succeeded(line.open()));
    EXPECT_TRUE(port.isOpen());
    EXPECT_TRUE(line.isOpen());
    EXPECT_FALSE(line.setPortNumber(4)) << "a number changed under an open port";
    EXPECT_EQ(port.portNumber(), 3);
    EXPECT_EQ(line.adapterIdentity(), port.adapterIdentity())
        << line.adapterIdentity().text().toStdString();

    EXPECT_TRUE(line.write("*idn?\r\n"));
    EXPECT_EQ(port.writtenTexts(), QStringList{QStringLiteral("*IDN?<CR><LF>")});
    QByteArray text;
    EXPECT_TRUE(line.read(&text));
    EXPECT_EQ(text, "ACME,LAB-DVM-2,0,1.0\r\n");

    line.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(line.write("*IDN?\r\n"));
    port.openError = QStringLiteral("Comm 3 (/srv/station/ports/com3): no such serial port");
    EXPECT_EQ(line.open().why(), port.openError);
}
