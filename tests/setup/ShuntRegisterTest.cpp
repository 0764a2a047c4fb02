/*
 * Exercises the shunt register, the text file Resistor.txt whose first record holds the target
 * current and whose later records normally pair a system name with a resistance. Tests without a
 * fixture call ShuntRegister directly, on a fresh ProgramFolder where files matter. The AddSystem
 * tests queue the operator's answers on a VirtualPlatform first, let AddSystem consume them, and
 * then check the register, LampCal.ini and the voltage g together. Those three belong together: a
 * new system changes them all, and a refused or failed one must leave them as they were.
 */
#include "ShuntRegister.h"

#include "ProgramFolder.h"
#include "VirtualPlatform.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// The two resistances are stored in different kinds, A as quoted text and B as a bare number, so a
// rewrite shows whether each kind survives. The trailing zero in "0.10" tells text that was kept
// from text that went through a number.
const QByteArray Register = "\"Current\",7.9\r\n"
                            "\"A\",\"0.10\"\r\n"
                            "\"B\",0.10513\r\n";
// The stored 0.79 is 0.10 x 7.9, system A at the header's current, and equals the value the
// fixture gives g. It is quoted here, while a newly stored voltage comes back as a bare number.
const QByteArray Settings = "\"Comm\",\"2\"\r\n\"CalShuntVoltage\",\"0.79\"\r\n";

// Messages show paths with the platform's separators while Qt paths use forward slashes, so
// expected text is converted before it is compared.
QString nativeFile(const ProgramFolder& folder, const char* name) {
    return QDir::toNativeSeparators(folder.file(QString::fromLatin1(name)));
}

// Exact equality holds because the result is rounded. 7.9f is really about 7.9000001, so an
// unrounded product would carry digits past the sixth decimal and miss 0.79. The last row shows
// that surrounding spaces and an exponent are accepted: 0.15 x 2 = 0.3.
TEST(ComputeCalShuntVoltage, MultipliesSinglesAndRoundsToSixDecimals) {
    struct Case {
        const char* resistance;
        float current;
        double voltage;
    };
    const Case cases[] = {
        {"0.10513", 7.9f, 0.830527}, {"0.1", 8.0f, 0.8},  {"0.1", 7.9f, 0.79},
        {"0.1", 8.2f, 0.82},         {"0.10", 8.0f, 0.8}, {" 1.5E-1 ", 2.0f, 0.3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ShuntRegister::ComputeCalShuntVoltage(QString::fromLatin1(c.resistance), c.current),
            c.voltage)
            << c.resistance << " x " << c.current;
}

// The header keeps its label and changes its number. A comma inside quotes belongs to the field,
// so "Amps, target" must not be split. The expected bytes also fix what is normalised: line ends
// become CRLF and the blank line goes, while quoted and bare fields keep their form.
TEST(RewriteRegisterHeader, KeepsTheLabelAndEveryRecordInItsKind) {
    ProgramFolder folder;
    // LF-only line ends, a blank line, a short record and a record with a third field: all
    // read, and no record dropped on the way back.
    folder.write("Resistor.txt", "\"Amps, target\",7.9\n"
                                 "\n"
                                 "\"A, spare\",\"0.10\"\n"
                                 "\"B\",0.10513\n"
                                 "\"C\"\n"
                                 "\"D\",\"0.2\",\"note\"\n");
    QString error;
    ASSERT_TRUE(ShuntRegister::RewriteRegisterHeader(folder.path(), 8.2f, &error))
        << error.toStdString();
    EXPECT_EQ(folder.read("Resistor.txt"), "\"Amps, target\",8.2\r\n"
                                           "\"A, spare\",\"0.10\"\r\n"
                                           "\"B\",0.10513\r\n"
                                           "\"C\"\r\n"
                                           "\"D\",\"0.2\",\"note\"\r\n");
    // Resistor2.txt is the temporary file the rewrite goes through, and success must not leave it
    // behind.
    EXPECT_FALSE(folder.exists("Resistor2.txt"));
}

// Where file names are case-sensitive, a fixed spelling would miss RESISTOR.TXT or put a second
// register beside it. Listing the whole folder shows that the existing name was reused and no
// temporary file stayed.
TEST(RewriteRegisterHeader, FindsTheRegisterWhateverTheCaseOfItsName) {
    ProgramFolder folder;
    folder.write("RESISTOR.TXT", Register);
    // The error pointer may be null when the caller does not want the text.
    ASSERT_TRUE(ShuntRegister::RewriteRegisterHeader(folder.path(), 8.0f, nullptr));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"RESISTOR.TXT"});
    EXPECT_TRUE(folder.read("RESISTOR.TXT").startsWith("\"Current\",8\r\n"));
    EXPECT_EQ(ShuntRegister::readTargetCurrent(folder.path(), nullptr), 8.0f);
}

// The rows stop the temporary file at two different moments: a directory of that name cannot be
// opened for writing, whereas the link opens and then fails on the data. Either way the register
// must not be touched before its replacement is complete.
TEST(RewriteRegisterHeader, AFailedRewriteLeavesTheRegisterAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const ProgramFolder&)> spoil;
        bool tempRemains; // a directory in the way is not ours to remove
    };
    const Case cases[] = {
        {"Resistor2.txt is a directory",
         [](const ProgramFolder& f) { QDir(f.path()).mkdir(QStringLiteral("Resistor2.txt")); },
         true},
        {"disk full",
         [](const ProgramFolder& f) {
             // /dev/full opens like an ordinary file but fails writes with "no space left on
             // device", which stands in for a full disk without filling one.
             QFile::link(QStringLiteral("/dev/full"), f.file(QStringLiteral("Resistor2.txt")));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        // With LF line ends the byte comparison is stricter: a register that had been parsed and
        // written back, even with its old current, would come out with CRLF.
        const QByteArray lfOnly = QByteArray(Register).replace("\r\n", "\n");
        folder.write("Resistor.txt", lfOnly);
        c.spoil(folder);
        QString error;
        EXPECT_FALSE(ShuntRegister::RewriteRegisterHeader(folder.path(), 8.2f, &error));
        EXPECT_TRUE(error.contains(nativeFile(folder, "Resistor.txt"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("Resistor2.txt:"))) << error.toStdString();
        EXPECT_EQ(folder.read("Resistor.txt"), lfOnly);
        // QFileInfo::exists follows links and /dev/full itself exists, so false in the second row
        // means that the link was really removed.
        EXPECT_EQ(QFileInfo::exists(folder.file(QStringLiteral("Resistor2.txt"))), c.tempRemains);
    }
}

// Without a first record there is no label to keep, so the rewrite refuses instead of inventing a
// header. AddSystem differs here: it makes the register when it is missing or blank.
TEST(RewriteRegisterHeader, WritesNothingWithoutAHeaderToKeep) {
    struct Case {
        const char* name;
        std::function<void(const ProgramFolder&)> make;
        const char* why;
    };
    const Case cases[] = {
        {"missing", [](const ProgramFolder&) {}, "does not exist"},
        {"blank lines only", [](const ProgramFolder& f) { f.write("Resistor.txt", "\r\n\n"); },
         "is empty"},
        {"a directory",
         [](const ProgramFolder& f) { QDir(f.path()).mkdir(QStringLiteral("Resistor.txt")); },
         "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        c.make(folder);
        // Reading before and after lets the three rows share one check, whether there is a file,
        // no file or a directory.
        const QByteArray before = folder.read("Resistor.txt");
        QString error;
        EXPECT_FALSE(ShuntRegister::RewriteRegisterHeader(folder.path(), 8.0f, &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.why))) << error.toStdString();
        EXPECT_EQ(folder.read("Resistor.txt"), before);
        EXPECT_FALSE(folder.exists("Resistor2.txt"));
    }
}

// The first record that is not blank decides. Row two skips an empty line and takes 8.2 from a
// quoted field, although the later record "B" has no resistance. A header without a number gives
// no value, just as a missing register does.
TEST(ReadTargetCurrent, ReadsTheHeaderWhateverFollows) {
    struct Case {
        const char* content; // nullptr: no register
        std::optional<float> current;
    };
    const Case cases[] = {
        {"\"Current\",7.9\r\n", 7.9f},
        {"\r\n\"Current\",\"8.2\"\n\"A\",\"0.1\"\n\"B\"\n", 8.2f},
        {"\"Current\",8\r\n\"A\",\"0.1\"\r\n\"B\",\"0.2\"\r\n\"C\",\"0.3\"\r\n", 8.0f},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"\"Current\"\r\n", std::nullopt},
        {"\"Current\",\"abc\"\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        ProgramFolder folder;
        if (c.content)
            folder.write("Resistor.txt", c.content);
        QString why;
        EXPECT_EQ(ShuntRegister::readTargetCurrent(folder.path(), &why), c.current)
            << (c.content ? c.content : "(none)");
        // A reason is given exactly when no current comes back, so a caller can show the text
        // without testing for an empty one.
        EXPECT_EQ(why.isEmpty(), c.current.has_value()) << why.toStdString();
    }
}

// --- AddSystem ---

class AddSystemTest : public ::testing::Test {
protected:
    // Besides the framework's call before each test, ChecksTheResistance calls this by hand to
    // restore both files between its rows.
    void SetUp() override {
        folder.write("Resistor.txt", Register);
        folder.write("LampCal.ini", Settings);
    }

    // Answers are queued in the order the prompts should appear, so the expect calls must come
    // before add().
    void expectName(const QString& name) {
        platform.expectInput(QStringLiteral("Please Enter a Name For The New System "), name);
    }
    void expectResistance(const QString& typed) {
        platform.expectInput(QStringLiteral("Please Enter the Calibrated Resistor Value"), typed);
    }
    // Checking the script here makes a prompt that never appeared fail the test, even when the
    // returned value is right.
    bool add(float current = 8.0f) {
        const bool added = ShuntRegister::AddSystem(platform, folder.path(), current, g);
        EXPECT_TRUE(platform.scriptDone());
        return added;
    }
    // Compares g with its starting value as well, so a test that has already added a system must
    // set g back to 0.79 first.
    void expectFilesUntouched() {
        EXPECT_EQ(folder.read("Resistor.txt"), Register);
        EXPECT_EQ(folder.read("LampCal.ini"), Settings);
        EXPECT_EQ(g, 0.79);
    }

    ProgramFolder folder;
    VirtualPlatform platform;
    // AddSystem stores the new voltage here on success; on refusal or failure it must keep its
    // value.
    double g = 0.79;
};

// A second system named A is allowed and goes to the end. The current passed in also replaces the
// header's 7.9, and the stored voltage is 0.10 x 8 = 0.8. The quoted "0.79" in LampCal.ini is
// replaced by a bare number, while the other setting stays.
TEST_F(AddSystemTest, AppendsTheSystemAsTypedAndStoresItsVoltage) {
    expectName(QStringLiteral("A"));
    expectResistance(QStringLiteral("0.10"));
    ASSERT_TRUE(add(8.0f));
    EXPECT_EQ(folder.lines("Resistor.txt"),
              (QStringList{"\"Current\",8", "\"A\",\"0.10\"", "\"B\",0.10513", "\"A\",\"0.10\""}));
    EXPECT_EQ(g, 0.8);
    EXPECT_EQ(folder.lines("LampCal.ini"),
              (QStringList{"\"Comm\",\"2\"", "\"CalShuntVoltage\",0.8"}));
    EXPECT_FALSE(folder.exists("Resistor2.txt"));
    const auto& shown = platform.shown();
    // Two entries are the two prompts; a successful add shows no message of its own.
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[0].title.isEmpty());
    EXPECT_EQ(shown[1].title, QStringLiteral("Resistor"));
}

// Up to and including 2 ohms passes silently; above that the operator must confirm. The value has
// to be a positive single: 1e-50 underflows to zero and 1e39 exceeds the largest single, about
// 3.4e38, so both are refused. A quote or a tab is refused although the digits before it would
// parse.
TEST_F(AddSystemTest, ChecksTheResistance) {
    struct Case {
        const char* typed;
        const char* message; // nullptr: none
        Platform::Button answer;
        bool added;
    };
    const char* tooLarge = " Ohms appears to be too large. May cause the system to over "
                           "range.\r\nDo you still want to continue ?";
    // These strings must outlive the table, whose rows hold pointers into them. The question shows
    // the number reformatted, "1E+30" for a typed "1e30", whereas a refusal repeats the typed
    // text.
    const std::string large25 = std::string("2.5") + tooLarge;
    const std::string large1e30 = std::string("1E+30") + tooLarge;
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
        SetUp();
        g = 0.79;
        // A new platform drops the messages and script of the previous row.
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

// The first empty name is simply asked again, the second brings the exit question. After No, one
// more empty name is enough to bring the question back.
TEST_F(AddSystemTest, AsksForTheNameAgainUntilGivenOrGivenUp) {
    expectName(QString());
    expectName(QString());
    platform.expectMessage(QStringLiteral("Do you want to exit ?"), Platform::Button::No);
    expectName(QString());
    platform.expectMessage(QStringLiteral("Do you want to exit ?"), Platform::Button::Yes);
    EXPECT_FALSE(add());
    expectFilesUntouched();
    // Entries 0 and 1 are the two name prompts, so entry 2 is the first exit question.
    EXPECT_EQ(platform.shown()[2].buttons, Platform::Buttons::YesNo);

    // A name the record style cannot carry is refused and asked again.
    const QString refused = QStringLiteral(
        "A system name cannot hold a double quote or a control character. Please enter the "
        "name again.");
    expectName(QStringLiteral("Shunt \"7\""));
    platform.expectMessage(refused, Platform::Button::Ok);
    expectName(QStringLiteral("two\r\nlines"));
    platform.expectMessage(refused, Platform::Button::Ok);
    expectName(QStringLiteral("Shunt 7, spare"));
    expectResistance(QStringLiteral("0.1"));
    ASSERT_TRUE(add());
    const auto systems = ShuntRegister::systemsOf(ShuntRegister::read(folder.path())).systems;
    ASSERT_EQ(systems.size(), 3);
    EXPECT_EQ(systems.last().name, QStringLiteral("Shunt 7, spare"));
    EXPECT_EQ(systems.last().resistance.toText(), QStringLiteral("0.1"));
}

// A missing, an empty and a blank register are treated alike: a header is made from the current
// passed in, then the system follows. The settings file is created too.
TEST_F(AddSystemTest, MakesTheRegisterWhenThereIsNone) {
    // The cast gives the list elements one type; a bare nullptr next to string literals would
    // leave it undeducible.
    for (const char* content : {static_cast<const char*>(nullptr), "", "\r\n"}) {
        SCOPED_TRACE(content ? content : "(none)");
        QFile::remove(folder.file(QStringLiteral("Resistor.txt")));
        QFile::remove(folder.file(QStringLiteral("LampCal.ini")));
        if (content)
            folder.write("Resistor.txt", content);
        expectName(QStringLiteral("A"));
        expectResistance(QStringLiteral("0.10513"));
        ASSERT_TRUE(add(7.9f));
        EXPECT_EQ(folder.read("Resistor.txt"), "\"Current\",7.9\r\n\"A\",\"0.10513\"\r\n");
        EXPECT_EQ(g, 0.830527);
        EXPECT_EQ(folder.lines("LampCal.ini").last(),
                  QStringLiteral("\"CalShuntVoltage\",0.830527"));
    }
}

// Currents outside the permitted range are refused before the operator is asked for anything, so
// no prompts are queued. The same goes for a register that exists but cannot be read, which must
// not be taken for a missing one and replaced.
TEST_F(AddSystemTest, AsksNothingWithoutACurrentOrARegisterToRead) {
    const QString noCurrent = ShuntRegister::selectCurrentFirst();
    for (float current : {0.0f, 9.0f}) {
        platform.expectMessage(noCurrent, Platform::Button::Ok);
        EXPECT_FALSE(add(current));
    }
    expectFilesUntouched();

    ProgramFolder other;
    QDir(other.path()).mkdir(QStringLiteral("Resistor.txt"));
    // The reason comes from the system, so it is fetched through read() rather than spelled out
    // here.
    ShuntRegister::Contents unreadable = ShuntRegister::read(other.path());
    platform.expectMessage(
        QStringLiteral("The register %1 cannot be read: %2\r\nNo system was added.")
            .arg(nativeFile(other, "Resistor.txt"), unreadable.error),
        Platform::Button::Ok);
    EXPECT_FALSE(ShuntRegister::AddSystem(platform, other.path(), 8.0f, g));
    EXPECT_TRUE(platform.scriptDone());
}

// A directory in place of either temporary file makes that step fail. When the settings cannot be
// stored, the register must end up without the new system, or the two files would disagree.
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
        QDir(fresh.path()).mkdir(QString::fromLatin1(c.blocked));
        platform = VirtualPlatform();
        expectName(QStringLiteral("A"));
        expectResistance(QStringLiteral("0.1"));
        // The message ends in system-dependent wording, so a responder answers it and the stable
        // parts of the text are checked afterwards.
        platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
        EXPECT_FALSE(ShuntRegister::AddSystem(platform, fresh.path(), 8.0f, g));
        const QStringList messages = platform.messageTexts();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(nativeFile(fresh, c.names))) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].endsWith(QStringLiteral("No system was added.")));
        // Existence is checked apart from content because a missing file reads as empty bytes,
        // just like an empty one.
        EXPECT_EQ(fresh.exists("Resistor.txt"), c.hasRegister);
        EXPECT_EQ(fresh.read("Resistor.txt"), c.hasRegister ? Register : QByteArray());
        EXPECT_EQ(fresh.read("LampCal.ini"), Settings);
        EXPECT_EQ(g, 0.79);
    }
}

} // namespace
