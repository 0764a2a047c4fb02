#pragma once

#include <cstdint>
#include <optional>

// Days of `month` in `year` (Gregorian), or nothing for a month outside 1..12.
// Note the order: month first, then year.
std::optional<std::int16_t> DinM(int month, int year);

// Day of the year, 1 for 1 January. `day` is added as given, without checking it against
// its month; months above 12 add nothing.
std::int16_t jdayCalc(int year, int month, int day);
