/*
 * Checks the elapsed time as text, from two moments to HH:MM:SS, and the status line that shows
 * it.
 */
#include "monitor/ElapsedTime.h"

#include <gtest/gtest.h>

namespace {

// Hours run on past a day instead of wrapping: 4 days and 4 hours give 4 * 24 + 4 = 100. Dates
// count too, so 23:59:50 to 00:00:10 the next day is 20 seconds. A negative span is shown as zero.
TEST(ElapsedTime, HoursMinutesAndSeconds) {
    const QDate day(2012, 1, 23);
    struct Case {
        QDateTime start;
        QDateTime now;
        const char* text;
    };
    const Case cases[] = {
        {QDateTime(day, QTime(10, 5, 30)), QDateTime(day, QTime(11, 5, 10)), "00:59:40"},
        {QDateTime(day, QTime(23, 59, 50)), QDateTime(day.addDays(1), QTime(0, 0, 10)), "00:00:20"},
        {QDateTime(day, QTime(8, 0, 0)), QDateTime(day.addDays(4), QTime(12, 0, 0)), "100:00:00"},
        {QDateTime(day, QTime(8, 0, 0)), QDateTime(day, QTime(8, 0, 0)), "00:00:00"},
        {QDateTime(day, QTime(8, 0, 0)), QDateTime(day, QTime(9, 1, 1)), "01:01:01"},
        // A clock set back below the start.
        {QDateTime(day, QTime(8, 0, 0)), QDateTime(day, QTime(7, 59, 0)), "00:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ElapsedTime::between(c.start, c.now), QString::fromLatin1(c.text));
}

// An empty reason leaves the time alone; any other is appended after a dash.
TEST(ElapsedTime, StatusText) {
    EXPECT_EQ(ElapsedTime::statusText("00:00:00", {}), "Time Elapsed: 00:00:00");
    EXPECT_EQ(ElapsedTime::statusText("01:02:03", "No space left on device"),
              QString::fromUtf8("Time Elapsed: 01:02:03 \u2014 run file not written: No space "
                                "left on device"));
}

} // namespace
