/*
 * Works out month lengths and the day of the year under the Gregorian leap-year rule.
 */
#include "calendar/Calendar.h"

#include <cmath>

namespace {

bool divisible(int year, int by) {
    const double q = static_cast<double>(year) / by;
    return q == std::floor(q);
}

} // namespace

std::optional<std::int16_t> DinM(int month, int year) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        // 2023 stops at this test and 2024 at the next; 1900 and 2000 reach the last one and get
        // 28 and 29.
        if (!divisible(year, 4))
            return 28;
        if (!divisible(year, 100))
            return 29;
        return divisible(year, 400) ? 29 : 28;
    default:
        return std::nullopt;
    }
}

std::int16_t jdayCalc(int year, int month, int day) {
    int total = 0;
    // Adds up the whole months before this one: 1 March 2024 gives 31 + 29 + 1 = 61.
    for (int counter = 1; counter < month; ++counter)
        total += DinM(counter, year).value_or(0);
    return static_cast<std::int16_t>(total + day);
}
