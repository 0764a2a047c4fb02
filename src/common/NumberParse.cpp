/*
 * Reads decimal numbers from text in a strict and a lenient way. Both copy the accepted characters
 * into a plain ASCII string and let from_chars convert it, so the locale plays no part.
 * parseNumber() demands that the whole text be a number and gives nothing otherwise;
 * leadingValue() takes what it can from the start and stops at the first character that does not
 * fit. They also differ on overflow: the strict one refuses, the lenient one clamps.
 */
#include "common/NumberParse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace NumberText {

std::optional<double> parseNumber(const QString& text) {
    const QString t = text.trimmed();
    const qsizetype n = t.size();
    qsizetype i = 0;
    std::string s;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        // A plus is dropped rather than copied, because from_chars does not accept one in front.
        if (t[i] == u'-')
            s += '-';
        ++i;
    }
    int digits = 0;
    bool point = false;
    while (i < n && (t[i].isDigit() || t[i] == u'.')) {
        if (t[i] == u'.') {
            if (point)
                return std::nullopt;
            point = true;
        } else {
            // isDigit() also accepts digits of other scripts, which would be mangled by the
            // narrowing to char below.
            if (t[i].unicode() > '9')
                return std::nullopt; // other scripts' digits
            ++digits;
        }
        s += static_cast<char>(t[i].unicode());
        ++i;
    }
    // Catches an empty text, a lone sign and a lone point.
    if (digits == 0)
        return std::nullopt;
    if (i < n && (t[i] == u'e' || t[i] == u'E')) {
        s += 'e';
        ++i;
        if (i < n && (t[i] == u'+' || t[i] == u'-'))
            s += static_cast<char>(t[i++].unicode());
        int expDigits = 0;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') {
            s += static_cast<char>(t[i++].unicode());
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;
    double value = 0.0;
    const char* first = s.data();
    auto res = std::from_chars(first, first + s.size(), value);
    // Well-formed text can still fail here: 1e400 does not fit a double.
    if (res.ec != std::errc() || res.ptr != first + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double leadingValue(const QString& text, bool* found) {
    std::string s;
    bool point = false;
    bool exponent = false;
    int digits = 0;
    int expDigits = 0;
    bool signAllowed = true; // at the start, and right after the exponent letter
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Skipping blanks inside the number too means that "1 2" reads as 12.
        if (u == ' ' || u == '\t' || u == '\n')
            continue;
        if ((u == '+' || u == '-') && signAllowed) {
            s += static_cast<char>(u);
            signAllowed = false;
            continue;
        }
        signAllowed = false;
        if (u >= '0' && u <= '9') {
            s += static_cast<char>(u);
            if (exponent)
                ++expDigits;
            else
                ++digits;
            continue;
        }
        if (u == '.' && !point && !exponent) {
            point = true;
            s += '.';
            continue;
        }
        // The letter counts only after a digit, so "E5" holds no number, and a second one ends the
        // number.
        if ((u == 'E' || u == 'e') && !exponent && digits > 0) {
            exponent = true;
            s += 'e';
            signAllowed = true;
            continue;
        }
        break;
    }
    if (found)
        *found = digits > 0;
    if (digits == 0)
        return 0.0;
    if (exponent && expDigits == 0) {
        // "1.5E" or "1.5E-": the exponent carries nothing.
        while (!s.empty() && (s.back() == 'e' || s.back() == '+' || s.back() == '-'))
            s.pop_back();
    }
    // from_chars rejects a leading plus, though it accepts one in the exponent.
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    double value = 0.0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as 0; too large stays as large as a double goes, so
        // that no reader takes it for a small value. Which one it is shows in the place of
        // the first significant digit, shifted by the exponent.
        const std::size_t e = s.find('e');
        // For 0.001e400 the point is at 1 and the first significant digit at 4, so magnitude
        // starts at -3 and the exponent lifts it to 397: too large. A minus in front moves both
        // places alike and cancels out.
        const std::string mantissa = s.substr(0, e);
        const std::size_t pointAt = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t first = mantissa.find_first_of("123456789");
        if (first == std::string::npos)
            return 0.0;
        long long magnitude = first < pointAt ? static_cast<long long>(pointAt - first) - 1
                                              : -static_cast<long long>(first - pointAt);
        if (e != std::string::npos) {
            long long shift = 0;
            const std::string x = s.substr(e + 1);
            // The cap keeps a very long exponent from overflowing shift, and is still far beyond a
            // double's range.
            for (const char c : x)
                if (c >= '0' && c <= '9')
                    shift = std::min(shift * 10 + (c - '0'), 100000000LL);
            magnitude += !x.empty() && x.front() == '-' ? -shift : shift;
        }
        if (magnitude < 0)
            return 0.0;
        return s.front() == '-' ? -std::numeric_limits<double>::max()
                                : std::numeric_limits<double>::max();
    }
    return std::isfinite(value) ? value : 0.0;
}

} // namespace NumberText
