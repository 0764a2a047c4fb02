/*
 * Feeds a small lamp test log, good and damaged records mixed, through LampLog: parse sorts its
 * lines into runs and bad lines, and totals adds the runs up per lamp against a limit in hours.
 * The same totals then go through ReportText::lampJson and are read back with Qt's JSON parser.
 * Durations are also checked on their own, from text to seconds and back.
 */
#include "report/LampLog.h"
#include "report/ReportText.h"

#include "support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QByteArray Log = "\"Date\",\"Lamp\",\"Duration of Test\"\r\n"
                       "\"2024/01/10\",\"L123\",\"01:30:00\"\r\n"
                       "\"2024/02/11\",\"L7\",\"102:03:07\"\r\n"
                       "\"2024/03/12\",\"L123\",\"00:45:30\"\r\n"
                       "\"2024/03/13\",\"L123\",\"\"\r\n"       // stopped before the first pass
                       "\"2024/03/14\",\"L9\",\"1:00:00\"\r\n"  // 6: one digit of hours
                       "\"2024/03/15\",\"L9\",\"01:60:00\"\r\n" // 7: no minute 60
                       "\"2024/03/16\",\"L9\"\r\n"              // 8
                       "\"2024/02/30\",\"L9\",\"01:00:00\"\r\n" // 9: no such day
                       "\"2024/03/17\",\"L, with a comma\",\"1000:00:01\"\r\n"
                       "\"2024/03/18\",\"L7\",\"01:00:00"; // 11: cut short

TEST(LampLog, RunsAndHoursPerLamp) {
    const LampLogContent content = LampLog::parse("LampInfo.csv", Log);
    QList<int> bad;
    for (const BadLine& b : content.badLines)
        bad << b.line;
    EXPECT_EQ(bad, QList<int>({6, 7, 8, 9, 11}));
    ASSERT_EQ(content.runs.size(), 5);

    const QList<LampTotal> lamps = LampLog::totals(content.runs, 100.0);
    // Three lamps, not four: every L9 record is bad, so L9 gets no total. They come sorted by
    // name, and a comma sorts before a digit.
    ASSERT_EQ(lamps.size(), 3);
    EXPECT_EQ(lamps[0].lamp, "L, with a comma");
    EXPECT_EQ(lamps[0].seconds, 1000 * 3600 + 1);
    EXPECT_TRUE(lamps[0].overLimit);

    EXPECT_EQ(lamps[1].lamp, "L123");
    // The run without a duration counts as a run and moves the last day to 13 March, but adds no
    // seconds.
    EXPECT_EQ(lamps[1].runs, 3);
    EXPECT_EQ(lamps[1].seconds, 5400 + 2730);
    EXPECT_NEAR(lamps[1].hours(), 2.2583333, 1e-6);
    EXPECT_EQ(lamps[1].first, QDate(2024, 1, 10));
    EXPECT_EQ(lamps[1].last, QDate(2024, 3, 13));
    EXPECT_FALSE(lamps[1].overLimit);

    EXPECT_EQ(lamps[2].lamp, "L7");
    EXPECT_EQ(lamps[2].runs, 1);
    EXPECT_EQ(lamps[2].seconds, 102 * 3600 + 3 * 60 + 7);
    // Counted back from midnight at the end of 11 February, 102:03:07 is four days and just over
    // six hours, which lands on the 7th.
    EXPECT_EQ(lamps[2].first, QDate(2024, 2, 7));
    EXPECT_EQ(lamps[2].last, QDate(2024, 2, 11));
    EXPECT_TRUE(lamps[2].overLimit);

    // Past the limit means longer than it; without one no lamp is past it.
    EXPECT_FALSE(LampLog::totals(content.runs, 102.0 + 3.0 / 60 + 7.0 / 3600)[2].overLimit);
    EXPECT_FALSE(LampLog::totals(content.runs, std::nullopt)[0].overLimit);
}

TEST(LampLog, DurationsOfTwoOrMoreHourDigits) {
    EXPECT_EQ(LampLog::durationSeconds("00:00:00"), 0);
    EXPECT_EQ(LampLog::durationSeconds("102:03:07"), 367387);
    EXPECT_EQ(LampLog::durationText(367387), "102:03:07");
    EXPECT_EQ(LampLog::durationText(59), "00:00:59");
    for (const char* no :
         {"1:00:00", "01:00", "01:00:60", "-01:00:00", "01:00:00 ", "a1:00:00", "1234567890:00:00"})
        EXPECT_FALSE(LampLog::durationSeconds(no)) << no;
}

TEST(LampLog, JsonDocument) {
    const QList<LampTotal> lamps = LampLog::totals(LampLog::parse("LampInfo.csv", Log).runs, 100.0);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(ReportText::lampJson(lamps).toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray array = doc.object().value("lamps").toArray();
    ASSERT_EQ(array.size(), 3);
    const QJsonObject l7 = array[2].toObject();
    // QJsonObject returns its keys sorted, so this checks which keys exist, not the order they
    // were written in.
    EXPECT_EQ(l7.keys(), QStringList({"first", "hours", "lamp", "last", "over_limit", "runs"}));
    EXPECT_EQ(l7.value("lamp").toString(), "L7");
    EXPECT_EQ(l7.value("runs").toInt(), 1);
    EXPECT_NEAR(l7.value("hours").toDouble(), 102.051944, 1e-6);
    // The day the run began: 102 h before the end of the day its record was written.
    EXPECT_EQ(l7.value("first").toString(), "2024/02/07");
    EXPECT_EQ(l7.value("last").toString(), "2024/02/11");
    EXPECT_TRUE(l7.value("over_limit").toBool());
}

} // namespace
