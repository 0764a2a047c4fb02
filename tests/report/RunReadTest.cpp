#include "ReportFixtures.h"

#include "report/RunName.h"

#include <gtest/gtest.h>

namespace {

using namespace ReportFixtures;

TEST(RunRead, BothReleasesFilesReadAlike) {
    // The earlier release writes the lamp voltage with six decimals and appends every run to
    // the file the operator names; the current release writes four.
    const QByteArray classic =
        Header + line("2024/03/07", "10:00:00", "96.500012", "0.79", "0.790011", "0.0014") +
        line("2024/03/07", "10:00:07", "96.500456", "0.79", "0.789990", "-0.0013") +
        line("2024/03/07", "10:01:30", "96.612300", "0.79", "0.790000", "0.0000");
    const QByteArray current =
        Header + line("2024/03/07", "10:00:00", "96.5000", "0.79", "0.790011", "0.0014") +
        line("2024/03/07", "10:00:07", "96.5005", "0.79", "0.789990", "-0.0013");

    // The third record comes 83 s after the second, past the gap runs() splits at by default, so
    // it becomes a run of its own.
    const QList<::Run> classicRuns = runs(classic);
    ASSERT_EQ(classicRuns.size(), 2);
    const RunSummary first = RunSummarise::summarise(classicRuns[0], 1.4e-5);
    EXPECT_EQ(first.passes, 2);
    EXPECT_DOUBLE_EQ(first.lampVFirst, 96.500012);
    EXPECT_DOUBLE_EQ(first.lampVLast, 96.500456);
    EXPECT_EQ(first.lampDecimals, 6);
    EXPECT_DOUBLE_EQ(first.calShuntVoltage, 0.79);
    EXPECT_EQ(classicRuns[1].records.size(), 1);
    EXPECT_DOUBLE_EQ(classicRuns[1].records[0].lampVoltage, 96.6123);

    const RunSummary four = onlyRun(current);
    EXPECT_EQ(four.passes, 2);
    EXPECT_DOUBLE_EQ(four.lampVLast, 96.5005);
    // The decimals must come from the text as written: as a double, 96.5000 no longer shows its
    // trailing zeros.
    EXPECT_EQ(four.lampDecimals, 4);
    EXPECT_EQ(four.start, "2024/03/07 10:00:00");
    EXPECT_EQ(four.end, "2024/03/07 10:00:07");
    EXPECT_DOUBLE_EQ(four.minPct, -0.0013);
    EXPECT_DOUBLE_EQ(four.maxPct, 0.0014);
}

TEST(RunRead, LinesThatAreNoRecordAreListedByNumberAndLeftOut) {
    const QByteArray good1 = line("2024/03/07", "10:00:00", "96.5000", "0.8", "0.800000", "0.0010");
    const QByteArray good2 = line("2024/03/07", "10:00:12", "96.5002", "0.8", "0.800000", "0.0030");
    // Each bad line breaks one thing: 3 lacks the last field, 5 is a second header, 6 has a
    // voltage that is not finite, 7 and 9 exceed the largest single (about 3.4e38), 8 has month
    // 13, 10 a stray quote, 12 quotes around the bare number, and 14 ends inside a field.
    const QByteArray content =
        Header + good1 +
        /* 3 */ "\"2024/03/07\",\"10:00:06\",\"96.5001\",0.8,\"0.800012\"\r\n" +
        /* 4 */ good2 +
        /* 5 */ Header +
        /* 6 */ line("2024/03/07", "10:00:18", "inf", "0.8", "0.799988", "-0.0010") +
        /* 7 */ line("2024/03/07", "10:00:24", "96.5004", "0.8", "1e39", "0.0000") +
        /* 8 */ line("2024/13/07", "10:00:30", "96.5004", "0.8", "0.800000", "0.0000") +
        /* 9 */ line("2024/03/07", "10:00:36", "96.5004", "1e39", "0.800000", "0.0000") +
        /* 10 */ "\"2024/03/07\",\"10:00:42\",\"96.50\"04\",0.8,\"0.800000\",\"0.0000\"\r\n" +
        /* 11 */ "\x01\x02 garbage \xff\r\n" +
        /* 12 */ line("2024/03/07", "10:00:48", "96.5004", "\"0.8\"", "0.800000", "0.0000") +
        /* 13 */ "\r\n" +
        /* 14 */ "\"2024/03/07\",\"10:00:54\",\"96.5004\",0.8,\"0.800000\",\"0.00";
    const RunFileContent read = ReportFixtures::read(content);
    QList<int> numbers;
    for (const BadLine& b : read.badLines) {
        numbers << b.line;
        EXPECT_FALSE(b.why.isEmpty());
    }
    EXPECT_EQ(numbers, QList<int>({3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
    ASSERT_EQ(read.records.size(), 2);
    EXPECT_EQ(read.records[0].line, 2);
    EXPECT_EQ(read.records[1].line, 4);

    // The figures come from the two whole records only; the run owns the file's bad lines.
    const RunSummary s = onlyRun(content);
    EXPECT_EQ(s.passes, 2);
    EXPECT_DOUBLE_EQ(s.meanPct, 0.002);
    EXPECT_DOUBLE_EQ(s.lampVMax, 96.5002);
    EXPECT_EQ(s.badLines, numbers);
}

TEST(RunRead, ALastLineCutShortIsSkippedAndAWholeOneKept) {
    const QByteArray whole = line("2024/03/07", "10:00:00", "96.5000", "0.8", "0.800000", "0.0010");
    // The whole record without its line end still holds every field.
    const QByteArray unended = whole.left(whole.size() - 2);
    EXPECT_EQ(read(Header + whole + unended).records.size(), 2);
    // The unended record is 57 bytes long. The cuts fall inside the date, inside the time, after
    // the fourth comma, just past the last field's opening quote, and at 56, where only the
    // closing quote is gone and the number still looks whole.
    for (const int cut : {5, 20, 38, 50, 56}) {
        const RunFileContent r = read(Header + whole + unended.left(cut));
        EXPECT_EQ(r.records.size(), 1) << "cut at " << cut;
        ASSERT_EQ(r.badLines.size(), 1) << "cut at " << cut;
        EXPECT_EQ(r.badLines[0].line, 3);
    }
}

TEST(RunRead, BadLinesGoToTheRunTheyStandIn) {
    const QByteArray content = Header + "junk\r\n" + quietAt(wall(10, 0, 0)) + "junk\r\n" +
                               quietAt(wall(10, 0, 6)) + quietAt(wall(10, 5, 0)) + "junk\r\n";
    const QList<::Run> found = runs(content);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].badLines, QList<int>({2, 4}));
    EXPECT_EQ(found[1].badLines, QList<int>({7}));
}

TEST(RunRead, LampNameFromTheCurrentReleasesFileName) {
    struct Case {
        const char* file;
        QDate firstRecord;
        const char* lamp;
    };
    // A name reads as lamp, three-digit day of the year, year, then at least one more character:
    // L123 023 2012 071 fits 23 January. Day 024 is later than the first record, so it gives no
    // lamp, nor does a name with nothing before the day or nothing after the year. Matching
    // against the record's date keeps digits in "Lamp 2065" with the lamp.
    const Case cases[] = {
        {"L1230232012071.csv", QDate(2012, 1, 23), "L123"},
        {"Data/T10362012071.csv", QDate(2012, 2, 5), "T1"},
        // Started just before midnight: the name has the day before the first record's.
        {"L1233662012071.csv", QDate(2013, 1, 1), "L123"},
        {"Lamp 20653662012x.csv", QDate(2012, 12, 31), "Lamp 2065"},
        {"LampCal.CSV", QDate(2012, 1, 23), ""},
        {"L1230242012071.csv", QDate(2012, 1, 23), ""},
        {"0232012071.csv", QDate(2012, 1, 23), ""},
        {"L1230232012.csv", QDate(2012, 1, 23), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunName::lampName(c.file, c.firstRecord), c.lamp) << c.file;
}

} // namespace
