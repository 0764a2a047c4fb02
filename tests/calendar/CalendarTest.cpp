/*
 * Checks the day-of-year and days-in-month functions against fixed cases, chosen around leap years
 * and arguments outside the calendar.
 */
#include "calendar/Calendar.h"

#include <gtest/gtest.h>

namespace {

TEST(Calendar, DayOfYear) {
    struct Case {
        int year, month, day, expected;
    };
    // Century years need 400 to divide them, so March 1 is day 60 in 1900 but 61 in 2000.
    // Impossible dates still give a number: February 31, 2003 is 31 + 31 = 62.
    const Case cases[] = {
        {2003, 1, 1, 1},   {2003, 12, 31, 365}, {2004, 12, 31, 366}, {1900, 3, 1, 60},
        {2100, 3, 1, 60},  {2000, 3, 1, 61},    {2004, 3, 1, 61},    {2003, 14, 1, 366},
        {2003, 2, 31, 62}, {2012, 1, 23, 23},   {2012, 2, 5, 36},    {2012, 12, 31, 366},
        {2003, 0, 5, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jdayCalc(c.year, c.month, c.day), c.expected)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(Calendar, DaysInMonthTakesTheMonthFirst) {
    EXPECT_EQ(DinM(2, 2000), 29);
    EXPECT_EQ(DinM(2, 1900), 28);
    EXPECT_EQ(DinM(2, 2004), 29);
    EXPECT_EQ(DinM(2, 2003), 28);
    EXPECT_EQ(DinM(4, 2003), 30);
    EXPECT_EQ(DinM(12, 2003), 31);
    // A month outside 1 to 12 gives an empty optional.
    EXPECT_FALSE(DinM(0, 2003).has_value());
    EXPECT_FALSE(DinM(13, 2003).has_value());
}

} // namespace
