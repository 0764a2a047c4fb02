/*
 * Pins down the text of a run file's records and how the file grows on disk. Values pass through
 * RunFile::record into a Record, and RecordStyle::encodeLine gives the bytes; the append tests
 * build their expected files from those same bytes. The failure test lets the system itself refuse
 * the write, so the reason reported can be compared with the text for a known errno.
 */
#include "record/RunFile.h"
#include "support/SystemError.h"

#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <cerrno>

#include <gtest/gtest.h>

namespace {

const QByteArray Header =
    "\"Date\",\"Time\",\"AvgLampVoltage\",\"CalShuntVoltage\",\"AvgShuntVoltage\","
    "\"Percent Difference\"\r\n";

RunFile::Values values(float lamp, float cal, float shunt, float percent) {
    return {QDateTime(QDate(2024, 3, 7), QTime(14, 5, 33)), lamp, cal, shunt, percent};
}

TEST(RunFile, RecordFields) {
    struct Case {
        RunFile::Values v;
        int decimals;
        const char* line;
    };
    // Only the lamp voltage follows `decimals`: 96.5 becomes 96.5000 with 4 and 96.500000 with 6.
    // The averaged shunt voltage keeps six places and the percentage four, while the calibrated
    // voltage stands unquoted in its shortest form.
    const Case cases[] = {
        {values(118.5021f, 1.6f, 1.600021f, 0.0013125f), 4,
         "\"2024/03/07\",\"14:05:33\",\"118.5021\",1.6,\"1.600021\",\"0.0013\""},
        {values(96.5f, 0.79f, 0.7899f, -0.012660f), 4,
         "\"2024/03/07\",\"14:05:33\",\"96.5000\",0.79,\"0.789900\",\"-0.0127\""},
        {values(96.5f, 0.830527f, 0.8305f, -0.0032f), 6,
         "\"2024/03/07\",\"14:05:33\",\"96.500000\",0.830527,\"0.830500\",\"-0.0032\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordStyle::encodeLine(RunFile::record(c.v, c.decimals)),
                  QByteArray(c.line) + "\r\n");
}

TEST(RunFile, HeaderOnlyInAFileItCreates) {
    ProgramFolder folder;
    const QString data = folder.dataFolder();
    const Record r = RunFile::record(values(96.5f, 0.79f, 0.79f, 0), 4);
    const QByteArray line = RecordStyle::encodeLine(r);

    // The Data folder is made when it is missing.
    for (int i = 0; i < 2; ++i) {
        // The first call creates the file and so writes the header; the second finds the file
        // there and adds its line alone.
        const Result<void> appended = RunFile::append(data, "a.csv", r);
        ASSERT_TRUE(appended) << appended.why().toStdString();
    }
    EXPECT_EQ(folder.read("Data/a.csv"), Header + line + line);

    // A file that is there without a header keeps what it has and grows.
    folder.write("Data/b.csv", "x\r\n");
    ASSERT_TRUE(RunFile::append(data, "b.csv", r));
    EXPECT_EQ(folder.read("Data/b.csv"), "x\r\n" + line);
}

TEST(RunFile, AFailedAppendSaysWhy) {
    ProgramFolder folder;
    const QString data = folder.dataFolder();
    QDir().mkpath(data + "/dir.csv");
    // Linux answers every write to /dev/full with ENOSPC, so this append opens its file and fails
    // only when the bytes go out.
    ASSERT_TRUE(QFile::link("/dev/full", data + "/full.csv"));
    const Record r = RunFile::record(values(96.5f, 0.79f, 0.79f, 0), 4);
    const Result<void> dir = RunFile::append(data, "dir.csv", r);
    EXPECT_FALSE(dir);
    EXPECT_EQ(dir.why(), systemError(EISDIR));
    const Result<void> full = RunFile::append(data, "full.csv", r);
    EXPECT_FALSE(full);
    EXPECT_EQ(full.why(), systemError(ENOSPC));
}

} // namespace
