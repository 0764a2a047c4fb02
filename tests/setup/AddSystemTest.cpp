/*
 * Drives "Add a System" of the system dialog against real files in a temporary folder, with a
 * scripted platform answering the questions. A test queues the expected inputs and messages, then
 * calls add(), which opens the dialog, chooses a current, clicks the item and reports whether the
 * register on disk has grown. Success shows in three places that must agree: the register, the
 * stored voltage in LampCal.ini and the variable g handed to the dialog. After a refusal or a
 * failed write all three must be as before. Inputs and messages have to be queued before add(),
 * because the click runs through the whole dialogue.
 */
#include "setup/frmSystem.h"

#include "settings/ShuntRegister.h"
#include "support/TestRig.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// One resistance is quoted and one is not, so a rewrite that brought the old records into a single
// style would show.
const QByteArray Register = "\"Current\",7.9\r\n"
                            "\"A\",\"0.10\"\r\n"
                            "\"B\",0.10513\r\n";
// The stored 0.79 is system A at the header current: 0.10 times 7.9. The Comm line stands for the
// settings an added system must leave alone.
const QByteArray Settings = "\"Comm\",\"2\"\r\n\"CalShuntVoltage\",\"0.79\"\r\n";

// Counts from the file and not from the dialog, so only a system that was really written is seen.
qsizetype systemCount(const QString& folder) {
    return ShuntRegister::systemsOf(ShuntRegister::read(folder)).systems.size();
}

// "Add a System" of the system dialog, with the current chosen in its menu.
class AddSystemTest : public ::testing::Test, public TestRig {
protected:
    // Also called by hand inside a loop, to put both files back before the next row.
    void SetUp() override {
        folder.write("Resistor.txt", Register);
        folder.write("LampCal.ini", Settings);
    }

    // The prompt ends in a blank, which belongs to the expected text.
    void expectName(const QString& name) {
        platform.expectInput(QStringLiteral("Please Enter a Name For The New System "), name);
    }
    void expectResistance(const QString& typed) {
        platform.expectInput(QStringLiteral("Please Enter the Calibrated Resistor Value"), typed);
    }
    bool add(float current = 8.0f) { return addIn(folder.path(), current); }
    // Returns whether the register gained a system. A current other than 8.0 or 7.9 clicks no menu
    // item and leaves the dialog with what it loaded; callers pass 0 for that. Comparing floats
    // with == works here because the callers pass the very same literals.
    bool addIn(const QString& path, float current = 8.0f) {
        frmSystem dialog(platform, path, g, frmSystem::Look{});
        if (current == 8.0f)
            dialog.mnu80Amps_Click();
        else if (current == 7.9f)
            dialog.mnu79Amps_Click();
        // Counted after the dialog has loaded and before the click, so the difference is due to
        // the click alone.
        const qsizetype before = systemCount(path);
        dialog.mnuAddSystem_Click();
        // An input or message still queued here means that the dialog stopped earlier than the
        // test expects.
        EXPECT_TRUE(platform.scriptDone());
        return systemCount(path) > before;
    }
    // The value in memory belongs to the check: a g changed beside unchanged files would have the
    // program run with a voltage that is stored nowhere.
    void expectFilesUntouched() {
        EXPECT_EQ(folder.read("Resistor.txt"), Register);
        EXPECT_EQ(folder.read("LampCal.ini"), Settings);
        EXPECT_EQ(g, 0.79);
    }

    // The dialog writes its result here. It starts at the voltage in Settings, so memory and file
    // agree before each test.
    double g = 0.79;
};

// The new system takes a name that is already there, which is allowed: the record is appended and
// the first A stays. The header moves from 7.9 to the chosen 8, and 0.10 times 8 gives the stored
// 0.8. The resistance keeps its typed form "0.10", final zero included.
TEST_F(AddSystemTest, AppendsTheSystemAsTypedAndStoresItsVoltage) {
    expectName(QStringLiteral("A"));
    expectResistance(QStringLiteral("0.10"));
    ASSERT_TRUE(add(8.0f));
    EXPECT_EQ(folder.lines("Resistor.txt"),
              (QStringList{"\"Current\",8", "\"A\",\"0.10\"", "\"B\",0.10513", "\"A\",\"0.10\""}));
    EXPECT_EQ(g, 0.8);
    EXPECT_EQ(folder.lines("LampCal.ini"),
              (QStringList{"\"Comm\",\"2\"", "\"CalShuntVoltage\",0.8"}));
    // The register is written by way of this file, which must not remain.
    EXPECT_FALSE(folder.exists("Resistor2.txt"));
    const auto& shown = platform.shown();
    // Just the two inputs were shown, the name without a title and the resistance under
    // "Resistor", and no message.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].title.isEmpty());
    EXPECT_EQ(shown[1].title, QStringLiteral("Resistor"));
}

// Three outcomes: accepted at once, accepted after a question, or refused. A refusal ends the
// adding and does not ask again; each row queues a single resistance, and add() checks that the
// queue was used up.
TEST_F(AddSystemTest, ChecksTheResistance) {
    struct Case {
        const char* typed;
        const char* message; // nullptr: none
        Platform::Button answer;
        bool added;
    };
    const char* tooLarge = " Ohms appears to be too large. May cause the system to over "
                           "range.\r\nDo you still want to continue ?";
    // These strings own the text to which the table's c_str() pointers refer, so they have to live
    // as long as the table.
    const std::string large25 = std::string("2.5") + tooLarge;
    const std::string large1e30 = std::string("1E+30") + tooLarge;
    // Exactly 2 ohms passes without a question and 2.5 does not. As a float 1e-50 becomes 0 and
    // 1e39 exceeds the largest value, so both are refused as no resistance, while 1e30 still fits
    // and only raises the question. That question shows the number as parsed (1E+30), whereas the
    // refusal repeats the text as typed.
    const Case cases[] = {
        {"2", nullptr, Platform::Button::Ok, true},
        {"2.5", large25.c_str(), Platform::Button::No, false},
        {"2.5", large25.c_str(), Platform::Button::Yes, true},
        {"1e30", large1e30.c_str(), Platform::Button::No, false},
        {"abc", "abc is not a valid resistance value !", Platform::Button::Ok, false},
        {"", " is not a valid resistance value !", Platform::Button::Ok, false},
        {"0", "0 is not a valid resistance value !", Platform::Button::Ok, false},
        {"-0.1", "-0.1 is not a valid resistance value !", Platform::Button::Ok, false},
        {"1e-50", "1e-50 is not a valid resistance value !", Platform::Button::Ok, false},
        {"1e39", "1e39 is not a valid resistance value !", Platform::Button::Ok, false},
        {"0.1\"", "0.1\" is not a valid resistance value !", Platform::Button::Ok, false},
        {"0.1\t", "0.1\t is not a valid resistance value !", Platform::Button::Ok, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // An accepted row has changed the files and g, so they are set back here along with the
        // platform, whose shown messages would otherwise pile up.
        SetUp();
        g = 0.79;
        platform = VirtualPlatform();
        expectName(QStringLiteral("S"));
        expectResistance(QString::fromLatin1(c.typed));
        if (c.message)
            platform.expectMessage(QString::fromLatin1(c.message), c.answer);
        EXPECT_EQ(add(), c.added);
        if (c.added) {
            EXPECT_EQ(folder.lines("Resistor.txt").last(),
                      QStringLiteral("\"S\",\"%1\"").arg(QString::fromLatin1(c.typed)));
        } else {
            expectFilesUntouched();
        }
    }
}

// The first empty name is simply asked again. From the second one on, each empty name brings the
// question whether to exit: No returns to the name, so the third empty name asks at once, and Yes
// ends without a change.
TEST_F(AddSystemTest, AsksForTheNameAgainUntilGivenOrGivenUp) {
    expectName(QString());
    expectName(QString());
    platform.expectMessage(QStringLiteral("Do you want to exit ?"), Platform::Button::No);
    expectName(QString());
    platform.expectMessage(QStringLiteral("Do you want to exit ?"), Platform::Button::Yes);
    EXPECT_FALSE(add());
    expectFilesUntouched();
    // Index 2 is the first exit question, after the two name inputs.
    EXPECT_EQ(platform.shown()[2].buttons, Platform::Buttons::YesNo);

    // A name the record style cannot carry is refused and asked again.
    const QString refused = QStringLiteral(
        "A system name cannot hold a double quote or a control character. Please enter the "
        "name again.");
    expectName(QStringLiteral("Shunt \"7\""));
    platform.expectMessage(refused, Platform::Button::Ok);
    expectName(QStringLiteral("two\r\nlines"));
    platform.expectMessage(refused, Platform::Button::Ok);
    // A comma is allowed, since the name is written in quotes and comes back whole when the
    // register is parsed below.
    expectName(QStringLiteral("Shunt 7, spare"));
    expectResistance(QStringLiteral("0.1"));
    ASSERT_TRUE(add());
    const auto systems = ShuntRegister::systemsOf(ShuntRegister::read(folder.path())).systems;
    ASSERT_EQ(systems.size(), 3);
    EXPECT_EQ(systems.last().name, QStringLiteral("Shunt 7, spare"));
    EXPECT_EQ(systems.last().resistance.toText(), QStringLiteral("0.1"));
}

// No file, an empty file and a file with just a line break all count as a register without
// systems. Each must end up with the same bytes: a header with the chosen current and the one new
// record.
TEST_F(AddSystemTest, MakesTheRegisterWhenThereIsNone) {
    for (const char* content : {static_cast<const char*>(nullptr), "", "\r\n"}) {
        SCOPED_TRACE(content ? content : "(none)");
        // The first round removes what SetUp wrote, the later ones what the round before added.
        QFile::remove(folder.file(QStringLiteral("Resistor.txt")));
        QFile::remove(folder.file(QStringLiteral("LampCal.ini")));
        if (content)
            folder.write("Resistor.txt", content);
        expectName(QStringLiteral("A"));
        expectResistance(QStringLiteral("0.10513"));
        ASSERT_TRUE(add(7.9f));
        EXPECT_EQ(folder.read("Resistor.txt"), "\"Current\",7.9\r\n\"A\",\"0.10513\"\r\n");
        // 0.10513 times 7.9 is 0.830527, compared exactly in memory and as text in the file.
        EXPECT_EQ(g, 0.830527);
        EXPECT_EQ(folder.lines("LampCal.ini").last(),
                  QStringLiteral("\"CalShuntVoltage\",0.830527"));
    }
}

// Without a usable current the adding stops before the name is asked, and with an unreadable
// register it stops with the reason. No input is queued in either part.
TEST_F(AddSystemTest, AsksNothingWithoutACurrentOrARegisterToRead) {
    // A header current the lamp cannot take offers no current to add a system with.
    for (const QByteArray header : {"\"Current\",0\r\n", "\"Current\",9\r\n"}) {
        const QByteArray reg = header + "\"A\",\"0.10\"\r\n";
        folder.write("Resistor.txt", reg);
        platform.expectMessage(frmSystem::selectCurrentFirst(), Platform::Button::Ok);
        EXPECT_FALSE(add(0.0f));
        EXPECT_EQ(folder.read("Resistor.txt"), reg);
        EXPECT_EQ(folder.read("LampCal.ini"), Settings);
        EXPECT_EQ(g, 0.79);
    }

    // A directory named like the register exists but cannot be read as a file, which gives a read
    // error and not a missing register.
    ProgramFolder other;
    QDir(other.path()).mkdir(QStringLiteral("Resistor.txt"));
    // The reason comes from the system, so it is taken from a real read and not spelled out here.
    ShuntRegister::Contents unreadable = ShuntRegister::read(other.path());
    const QString cannotRead =
        QStringLiteral("The register %1 cannot be read: %2")
            .arg(other.nativeFile(QStringLiteral("Resistor.txt")), unreadable.error);
    platform.expectMessage(cannotRead, Platform::Button::Ok); // the dialog's load
    platform.expectMessage(cannotRead + QStringLiteral("\r\nNo system was added."),
                           Platform::Button::Ok);
    // With the default 8 A chosen, the missing current cannot be what stops the adding.
    EXPECT_FALSE(addIn(other.path()));
}

// Blocks one of the two writes and requires that neither takes effect. The register and the
// settings must change together, because the stored voltage is the product of the register's
// current and a resistance.
TEST_F(AddSystemTest, AFailedFileStepAddsNothing) {
    struct Case {
        const char* name;
        const char* blocked; // a directory where a temporary file should go
        const char* names;   // a text the message must hold
        bool hasRegister;
    };
    const Case cases[] = {
        {"register", "Resistor2.txt", "Resistor.txt", true},
        {"settings file", "LampCal.ini.tmp", "LampCal.ini", true},
        // The register made for the system goes again with it.
        {"settings file, new register", "LampCal.ini.tmp", "LampCal.ini", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder fresh;
        if (c.hasRegister)
            fresh.write("Resistor.txt", Register);
        fresh.write("LampCal.ini", Settings);
        // A directory in the place of the temporary file makes that write fail while the real file
        // stays readable.
        QDir(fresh.path()).mkdir(QString::fromLatin1(c.blocked));
        platform = VirtualPlatform();
        expectName(QStringLiteral("A"));
        expectResistance(QStringLiteral("0.1"));
        // Answers any message with Ok, since the text holds a reason that varies with the system;
        // the parts that are fixed are checked afterwards.
        platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
        EXPECT_FALSE(addIn(fresh.path()));
        const QStringList messages = platform.messageTexts();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(fresh.nativeFile(QString::fromLatin1(c.names))))
            << messages[0].toStdString();
        EXPECT_TRUE(messages[0].endsWith(QStringLiteral("No system was added.")));
        EXPECT_EQ(fresh.exists("Resistor.txt"), c.hasRegister);
        // Where no register existed, none may be left behind. The empty array is what a read of
        // the absent file must give.
        EXPECT_EQ(fresh.read("Resistor.txt"), c.hasRegister ? Register : QByteArray());
        EXPECT_EQ(fresh.read("LampCal.ini"), Settings);
        EXPECT_EQ(g, 0.79);
    }
}

} // namespace
