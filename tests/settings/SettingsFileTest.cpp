/*
 * Checks how LampCal.ini is read, written and replaced, each round in a ProgramFolder of its own.
 * The startup read gives port and voltage together, with 0 for a voltage it cannot use, while the
 * dialog read gives the voltage field alone. SaveLampCal writes both records with quoted values;
 * StoreCalShuntVoltage changes only the second record's value and writes it as a bare number.
 * Whole file contents are compared, since the quotes are part of what is kept apart.
 */
#include "settings/SettingsFile.h"
#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(SettingsFile, BothFormsReadAlike) {
    // The voltage comes as quoted text, as a number, and as a number without its leading zero in a
    // file with bare LF line ends.
    for (const char* content : {"\"Comm\",\"3\"\r\n\"CalShuntVoltage\",\"0.8\"\r\n",
                                "\"Comm\",\"3\"\r\n\"CalShuntVoltage\",0.8\r\n",
                                "\"Comm\",\"3\"\n\"CalShuntVoltage\",.8\n"}) {
        ProgramFolder folder;
        folder.write("LampCal.ini", content);
        const auto values = SettingsFile::startupRead(folder.path());
        EXPECT_EQ(values.port.toText(), QStringLiteral("3")) << content;
        EXPECT_DOUBLE_EQ(values.voltage, 0.8) << content;
        const auto dialog = SettingsFile::dialogRead(folder.path());
        ASSERT_TRUE(dialog.has_value());
        EXPECT_DOUBLE_EQ(dialog->toNumber().value_or(0), 0.8) << content;
    }
}

TEST(SettingsFile, StartupReadGivesZeroForAnythingUnusable) {
    struct Case {
        const char* name;
        const char* content; // nullptr: no file
        const char* port;
    };
    // The port is judged apart from the voltage: a file with only the first record still gives
    // port 2 beside a voltage of 0.
    const Case cases[] = {
        {"missing", nullptr, ""},
        {"empty", "", ""},
        {"one record", "\"Comm\",\"2\"\r\n", "2"},
        {"not a number", "\"Comm\",\"2\"\r\n\"CalShuntVoltage\",\"abc\"\r\n", "2"},
        {"short records", "\"Comm\"\r\n\"CalShuntVoltage\"\r\n", ""},
        {"binary", "\x01\x02\xff\xfe,,\r\n\x00\x00", ""},
    };
    for (const Case& c : cases) {
        ProgramFolder folder;
        if (c.content)
            folder.write("LampCal.ini", QByteArray(c.content));
        const auto values = SettingsFile::startupRead(folder.path());
        EXPECT_EQ(values.voltage, 0.0) << c.name;
        EXPECT_EQ(values.port.toText(), QString::fromLatin1(c.port)) << c.name;
    }
}

TEST(SettingsFile, SaveAtExitWritesTextFields) {
    ProgramFolder folder;
    ASSERT_TRUE(SettingsFile::SaveLampCal(folder.path(), 1, 0.8f));
    EXPECT_EQ(folder.read("LampCal.ini"), "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",\"0.8\"\r\n");
    // The single is written with seven significant digits, so 12.345678 becomes 12.34568; the
    // store below takes a double and keeps 12.345678.
    ASSERT_TRUE(SettingsFile::SaveLampCal(folder.path(), 12, 12.345678f));
    EXPECT_EQ(folder.read("LampCal.ini"),
              "\"Comm\",\"12\"\r\n\"CalShuntVoltage\",\"12.34568\"\r\n");
}

TEST(SettingsFile, StoreKeepsRecordOneAndTheKeyAsRead) {
    ProgramFolder folder;
    folder.write("LampCal.ini", "\"Port\",\"7\",\"x\"\r\n\"Volts\",\"0.8\"\r\n");
    ASSERT_TRUE(SettingsFile::StoreCalShuntVoltage(folder.path(), 12.345678));
    EXPECT_EQ(folder.read("LampCal.ini"), "\"Port\",\"7\",\"x\"\r\n\"Volts\",12.345678\r\n");
    ASSERT_TRUE(SettingsFile::StoreCalShuntVoltage(folder.path(), 0.8));
    EXPECT_EQ(folder.lines("LampCal.ini").last(), QStringLiteral("\"Volts\",0.8"));
}

// A first record without a value counts like no file at all: port 1 and the default key are
// written with the new voltage.
TEST(SettingsFile, StoreOnAMissingOrShortFileWritesDefaults) {
    for (const char* content : {static_cast<const char*>(nullptr), "\"Comm\"\r\n"}) {
        ProgramFolder folder;
        if (content)
            folder.write("LampCal.ini", content);
        ASSERT_TRUE(SettingsFile::StoreCalShuntVoltage(folder.path(), 0.830527));
        EXPECT_EQ(folder.read("LampCal.ini"), "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.830527\r\n");
    }
}

TEST(SettingsFile, FoundWhateverTheCaseAndWrittenAsLampCalIni) {
    ProgramFolder folder;
    folder.write("lampcal.ini", "\"Comm\",\"4\"\r\n\"CalShuntVoltage\",0.79\r\n");
    EXPECT_DOUBLE_EQ(SettingsFile::startupRead(folder.path()).voltage, 0.79);
    ASSERT_TRUE(SettingsFile::SaveLampCal(folder.path(), 4, 0.79f));
    // Where file names differ by case, a save that left lampcal.ini behind would show two files
    // here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"LampCal.ini"});
}

TEST(SettingsFile, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    ProgramFolder folder;
    const QByteArray old = "\"Comm\",\"2\"\r\n\"CalShuntVoltage\",\"0.8\"\r\n";
    folder.write("LampCal.ini", old);
    // The link lets the temporary file be opened, but a write to /dev/full fails for want of
    // space, so the old file must not have been touched before that.
    ASSERT_TRUE(QFile::link("/dev/full", folder.file("LampCal.ini.tmp")));
    const Result<void> saved = SettingsFile::SaveLampCal(folder.path(), 3, 0.9f);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.why().contains("LampCal.ini")) << saved.why().toStdString();
    EXPECT_EQ(folder.read("LampCal.ini"), old);
    EXPECT_FALSE(folder.exists("LampCal.ini.tmp")); // the failed temporary file is gone
    // The failed save took the link away with it, so the second writer needs a new one.
    ASSERT_TRUE(QFile::link("/dev/full", folder.file("LampCal.ini.tmp")));
    EXPECT_FALSE(SettingsFile::StoreCalShuntVoltage(folder.path(), 0.9));
    EXPECT_EQ(folder.read("LampCal.ini"), old);
}

} // namespace
