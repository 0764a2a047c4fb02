/*
 * Checks the arithmetic and the file handling of the shunt register, Resistor.txt, whose first
 * record holds the target current and whose others each hold a system and its resistance. A
 * rewrite changes the header's current, carries the other records over and goes through
 * Resistor2.txt, so a failure can leave the register as it was. Reading the target current needs
 * only the header. Failures come back as a Result whose reason the tests search for the file's
 * name or the cause.
 */
#include "settings/ShuntRegister.h"

#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

const QByteArray Register = "\"Current\",7.9\r\n"
                            "\"A\",\"0.10\"\r\n"
                            "\"B\",0.10513\r\n";
const QByteArray Settings = "\"Comm\",\"2\"\r\n\"CalShuntVoltage\",\"0.79\"\r\n";

TEST(ComputeCalShuntVoltage, MultipliesSinglesAndRoundsToSixDecimals) {
    struct Case {
        const char* resistance;
        float current;
        double voltage;
    };
    // 7.9 has no exact single, so the raw product with 0.1 is slightly off 0.79; rounding to six
    // decimals gives the very double the table names, which is why plain equality works. Blanks
    // around the text and an exponent are accepted: " 1.5E-1 " times 2 gives 0.3.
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
    const Result<void> r = ShuntRegister::RewriteRegisterHeader(folder.path(), 8.2f);
    ASSERT_TRUE(r) << r.why().toStdString();
    // Only the header's number differs: quoted fields stay quoted, 0.10 keeps its last zero, and
    // commas inside quotes split nothing. The blank line goes and each line end becomes CRLF.
    EXPECT_EQ(folder.read("Resistor.txt"), "\"Amps, target\",8.2\r\n"
                                           "\"A, spare\",\"0.10\"\r\n"
                                           "\"B\",0.10513\r\n"
                                           "\"C\"\r\n"
                                           "\"D\",\"0.2\",\"note\"\r\n");
    EXPECT_FALSE(folder.exists("Resistor2.txt"));
}

TEST(RewriteRegisterHeader, FindsTheRegisterWhateverTheCaseOfItsName) {
    ProgramFolder folder;
    folder.write("RESISTOR.TXT", Register);
    ASSERT_TRUE(ShuntRegister::RewriteRegisterHeader(folder.path(), 8.0f));
    // The register keeps the name it was found under, unlike the settings file, which is always
    // saved as LampCal.ini.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"RESISTOR.TXT"});
    EXPECT_TRUE(folder.read("RESISTOR.TXT").startsWith("\"Current\",8\r\n"));
    // A failed read would give 0 here and so miss the expected 8.
    EXPECT_EQ(ShuntRegister::readTargetCurrent(folder.path()).valueOr(0.0f), 8.0f);
}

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
             QFile::link(QStringLiteral("/dev/full"), f.file(QStringLiteral("Resistor2.txt")));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        // With bare LF line ends even a rewrite that kept the same records would show, because it
        // writes CRLF.
        const QByteArray lfOnly = QByteArray(Register).replace("\r\n", "\n");
        folder.write("Resistor.txt", lfOnly);
        c.spoil(folder);
        const QString error = ShuntRegister::RewriteRegisterHeader(folder.path(), 8.2f).why();
        // The message must name the register by its full path and also the temporary file that
        // could not be written.
        EXPECT_TRUE(error.contains(folder.nativeFile(QStringLiteral("Resistor.txt"))))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("Resistor2.txt:"))) << error.toStdString();
        EXPECT_EQ(folder.read("Resistor.txt"), lfOnly);
        // The check follows links, and /dev/full exists, so a link left behind would count as a
        // remaining file.
        EXPECT_EQ(QFileInfo::exists(folder.file(QStringLiteral("Resistor2.txt"))), c.tempRemains);
    }
}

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
        // Taken before the call, so one comparison serves the missing file, the blank one and the
        // directory alike.
        const QByteArray before = folder.read("Resistor.txt");
        const QString error = ShuntRegister::RewriteRegisterHeader(folder.path(), 8.0f).why();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.why))) << error.toStdString();
        EXPECT_EQ(folder.read("Resistor.txt"), before);
        EXPECT_FALSE(folder.exists("Resistor2.txt"));
    }
}

TEST(ReadTargetCurrent, ReadsTheHeaderWhateverFollows) {
    struct Case {
        const char* content; // nullptr: no register
        std::optional<float> current;
    };
    // Blank lines before the header are skipped, its current may be text or number, and a short
    // record after it does no harm. A header without a usable number gives no current rather than
    // 0.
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
        const Result<float> read = ShuntRegister::readTargetCurrent(folder.path());
        // Turning the Result into an optional lets one comparison cover both the value and its
        // absence.
        EXPECT_EQ(read ? std::optional<float>(read.value()) : std::nullopt, c.current)
            << (c.content ? c.content : "(none)");
        // A reason is given exactly when there is no current.
        EXPECT_EQ(read.why().isEmpty(), c.current.has_value()) << read.why().toStdString();
    }
}

} // namespace
