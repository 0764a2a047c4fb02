#include "common/Rounding.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace NumberText {

float toSingle(double value, bool* fits) {
    constexpr double largest = std::numeric_limits<float>::max();
    const bool inside = !(value > largest || value < -largest);
    if (fits)
        *fits = inside;
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

long long roundHalfEven(double value) {
    const double r = std::nearbyint(value); // the default rounding mode: halves to even
    // Beyond a long long the conversion is undefined. Every caller refuses such a number,
    // so the nearest end of the range serves them all (and 0 a value that is no number).
    if (std::isnan(r))
        return 0;
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<long long>::max();
    if (r < -9223372036854775808.0)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(r);
}

double roundHalfAway(double value, int decimals) {
    // Through the shortest decimal text, so that 0.8305265 (as typed) rounds up
    // even when its binary value lies a hair below the half.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    const std::size_t e = s.find_first_of("eE");
    if (e != std::string::npos || !std::isfinite(value)) {
        const double scale = std::pow(10.0, decimals);
        return std::round(value * scale) / scale;
    }
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.erase(0, 1);
    }
    std::size_t point = s.find('.');
    if (point == std::string::npos) {
        return value;
    }
    std::string intPart = s.substr(0, point);
    std::string frac = s.substr(point + 1);
    if (frac.size() <= static_cast<std::size_t>(decimals))
        return value;
    const bool up = frac[static_cast<std::size_t>(decimals)] >= '5';
    frac.resize(static_cast<std::size_t>(decimals));
    std::string all = intPart + frac;
    if (up) {
        int i = static_cast<int>(all.size()) - 1;
        while (i >= 0) {
            if (all[static_cast<std::size_t>(i)] == '9') {
                all[static_cast<std::size_t>(i)] = '0';
                --i;
            } else {
                ++all[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (i < 0)
            all.insert(all.begin(), '1');
    }
    const std::size_t intLen = all.size() - static_cast<std::size_t>(decimals);
    std::string out = (negative ? "-" : "") + all.substr(0, intLen) + "." + all.substr(intLen);
    double r = 0.0;
    std::from_chars(out.data(), out.data() + out.size(), r);
    return r;
}

} // namespace NumberText
