/*
 * Holds the number and text conversions together: formatting, parsing, and rounding or narrowing.
 * Formatting by significant digits splits a value with scientific() and lays it out with
 * plainFrom(), while dates and times are put together from zeroPadded() pieces. Parsing filters
 * the text into an ASCII string for from_chars, either strictly as a whole or leniently from the
 * start. The functions share no state, so they can be called in any order, and the conversions
 * through to_chars and from_chars do not depend on the locale.
 */
#include "common/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Digits and decimal exponent of a value rounded to `significant` digits.
struct Scientific {
    // Stays false for zero, even when the value was a negative zero.
    bool negative = false;
    std::string digits; // without trailing zeros, at least one digit
    int exponent = 0;   // value = 0.d1d2d3... * 10^(exponent+1), i.e. d1 stands at 10^exponent
};

// Needs a finite value, since "inf" and "nan" contain no exponent to split at. The precision
// counts digits after the point, hence one less than `significant`: 7.8 as a single with 7 digits
// is written as 7.800000e+00 and ends as digits 78 with exponent 0.
template <typename T> Scientific scientific(T value, int significant) {
    char buf[64];
    auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, significant - 1);
    std::string s(buf, res.ptr);
    Scientific out;
    std::size_t pos = 0;
    if (s[pos] == '-') {
        out.negative = true;
        ++pos;
    }
    const std::size_t e = s.find('e');
    for (std::size_t i = pos; i < e; ++i)
        if (s[i] != '.')
            out.digits += s[i];
    out.exponent = std::stoi(s.substr(e + 1));
    // One digit must stay, or zero would end up with no digits at all.
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();
    if (out.digits == "0")
        out.negative = false;
    return out;
}

// Places the point by the exponent alone and does no rounding, so the digits must already be
// rounded.
QString plainFrom(const Scientific& sc) {
    std::string out;
    if (sc.negative)
        out += '-';
    if (sc.digits == "0")
        return QStringLiteral("0");
    const int pointAfter = sc.exponent + 1; // digits before the point
    // For 0.15 the exponent is -1 and pointAfter 0, so the digits follow "0." directly; 0.0015 has
    // -2 and gets two zeros first.
    if (pointAfter <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointAfter), '0');
        out += sc.digits;
    } else if (static_cast<std::size_t>(pointAfter) >= sc.digits.size()) {
        // The digits end before the point is reached, so zeros stand in for the ones stripped
        // earlier: 12 with exponent 3 becomes 1200.
        out += sc.digits;
        out.append(static_cast<std::size_t>(pointAfter) - sc.digits.size(), '0');
    } else {
        // The point falls among the digits: 125 with exponent 1 splits after two of them into
        // 12.5.
        out += sc.digits.substr(0, static_cast<std::size_t>(pointAfter));
        out += '.';
        out += sc.digits.substr(static_cast<std::size_t>(pointAfter));
    }
    return QString::fromStdString(out);
}

} // namespace

namespace NumberText {

QString plainSingle(float value) {
    if (!std::isfinite(value))
        return QString::number(value);
    return plainFrom(scientific(value, 7));
}

// Fifteen digits hide the binary tail of a double: 0.1 + 0.2 prints as 0.3.
QString plainDouble(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    return plainFrom(scientific(value, 15));
}

QString generalSingle(float value) {
    if (!std::isfinite(value))
        return QString::number(value);
    const Scientific sc = scientific(value, 7);
    // The exponent is that of the rounded value. 0.00015 has -4 and stays plain, 0.000015 has -5
    // and becomes 1.5E-05.
    if (sc.digits == "0" || (sc.exponent >= -4 && sc.exponent < 7))
        return plainFrom(sc);
    std::string out = sc.negative ? "-" : "";
    out += sc.digits.substr(0, 1);
    if (sc.digits.size() > 1)
        out += "." + sc.digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "E%c%02d", sc.exponent < 0 ? '-' : '+', std::abs(sc.exponent));
    out += exp;
    return QString::fromStdString(out);
}

// Rounds the exact binary value, so 2.675 with 2 decimals gives 2.67, as the stored double lies
// just below the half. roundHalfAway() gives 2.68 for the same input.
QString fixed(double value, int decimals) {
    if (!std::isfinite(value))
        return QString::number(value);
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // The buffer takes the largest double, but not with any number of decimals; Qt formats what
    // does not fit.
    if (res.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// Pads the magnitude and adds the sign afterwards, so -5 with 2 digits is "-05". A number that
// already has enough digits is left whole, not cut.
QString zeroPadded(long long value, int digits) {
    QString s = QString::number(value < 0 ? -value : value);
    if (s.size() < digits)
        s.prepend(QString(digits - s.size(), u'0'));
    return value < 0 ? u'-' + s : s;
}

QString date(const QDate& d) {
    return zeroPadded(d.year(), 4) + u'/' + zeroPadded(d.month(), 2) + u'/' +
           zeroPadded(d.day(), 2);
}

QString time(const QTime& t) {
    return zeroPadded(t.hour(), 2) + u':' + zeroPadded(t.minute(), 2) + u':' +
           zeroPadded(t.second(), 2);
}

// Returns 0 for a refused text as well as for a real zero, so only `ok` tells them apart. It is
// cleared first and set just before the successful return, which lets each refusal simply return.
double parseNumber(const QString& text, bool* ok) {
    if (ok)
        *ok = false;
    const QString t = text.trimmed();
    const qsizetype n = t.size();
    qsizetype i = 0;
    std::string s;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) {
        if (t[i] == u'-')
            s += '-';
        ++i;
    }
    int digits = 0;
    bool point = false;
    while (i < n && (t[i].isDigit() || t[i] == u'.')) {
        if (t[i] == u'.') {
            if (point)
                return 0.0;
            point = true;
        } else {
            // isDigit() lets digits of other scripts into the loop, and narrowing those to char
            // would produce wrong characters.
            if (t[i].unicode() > '9')
                return 0.0; // other scripts' digits
            ++digits;
        }
        s += static_cast<char>(t[i].unicode());
        ++i;
    }
    // At least one digit is needed on either side of the point: ".8" and "8." pass, "." and "-" do
    // not.
    if (digits == 0)
        return 0.0;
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
            return 0.0;
    }
    // Anything left over, such as a unit after the number, refuses the whole text.
    if (i != n)
        return 0.0;
    double value = 0.0;
    const char* first = s.data();
    auto res = std::from_chars(first, first + s.size(), value);
    // The syntax is already checked, so this mainly catches numbers beyond a double's range, such
    // as 1e400.
    if (res.ec != std::errc() || res.ptr != first + s.size() || !std::isfinite(value))
        return 0.0;
    if (ok)
        *ok = true;
    return value;
}

// Builds up the longest usable start of the text in `s`: "+1.5E3 V" collects "+1.5e3" and stops at
// the V, giving 1500.
double leadingValue(const QString& text, bool* found) {
    std::string s;
    bool point = false;
    bool exponent = false;
    int digits = 0;
    int expDigits = 0;
    bool signAllowed = true; // at the start, and right after the exponent letter
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == ' ' || u == '\t' || u == '\n')
            continue;
        // A sign anywhere else falls through to the break below, so "5-3" reads as 5.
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
    // from_chars does not accept a leading plus.
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    double value = 0.0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as 0; too large stays as large as a double goes, so
        // that no reader takes it for a small value. Which one it is shows in the place of
        // the first significant digit, shifted by the exponent.
        const std::size_t e = s.find('e');
        // from_chars reports too large and too small with the same error and leaves `value`
        // untouched, so the size is worked out from the text.
        const std::string mantissa = s.substr(0, e);
        const std::size_t pointAt = std::min(mantissa.find('.'), mantissa.size());
        const std::size_t first = mantissa.find_first_of("123456789");
        if (first == std::string::npos)
            return 0.0;
        // The power of ten of the first significant digit: 2 for 123, -3 for 0.001. A leading
        // minus shifts both places equally and does not matter.
        long long magnitude = first < pointAt ? static_cast<long long>(pointAt - first) - 1
                                              : -static_cast<long long>(first - pointAt);
        if (e != std::string::npos) {
            long long shift = 0;
            const std::string x = s.substr(e + 1);
            // Capped so that an exponent of many digits cannot overflow; the x.front() test below
            // supplies its sign.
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

// Narrows explicitly because converting a double outside a single's range is undefined. Such
// values become infinity with their sign and clear `fits`. A NaN passes both comparisons as not
// outside, so it counts as fitting and stays a NaN.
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

// 2.5 gives 2 and 3.5 gives 4.
long long roundHalfEven(double value) {
    const double r = std::nearbyint(value); // the default rounding mode: halves to even
    // Beyond a long long the conversion is undefined. Every caller refuses such a number,
    // so the nearest end of the range serves them all (and 0 a value that is no number).
    if (std::isnan(r))
        return 0;
    // This is 2 to the power 63, one more than the largest long long, so equality is already too
    // large. The lower end is itself a valid value, which is why the next test is strict.
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<long long>::max();
    if (r < -9223372036854775808.0)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(r);
}

// `decimals` must not be negative, as it is used as an index and a length in the digit text.
double roundHalfAway(double value, int decimals) {
    // Through the shortest decimal text, so that 0.8305265 (as typed) rounds up
    // even when its binary value lies a hair below the half.
    char buf[64];
    // Without a precision to_chars writes the shortest text that reads back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    const std::size_t e = s.find_first_of("eE");
    // A text such as 1e-05 has no plain digits to cut, so it is rounded by scaling instead.
    // Infinity and NaN also take this way and come out as they went in.
    if (e != std::string::npos || !std::isfinite(value)) {
        const double scale = std::pow(10.0, decimals);
        return std::round(value * scale) / scale;
    }
    bool negative = false;
    // With the sign set aside the digits are rounded as a magnitude, which makes halves go away
    // from zero on both sides.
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
    // There is nothing to round off, and returning the value itself also keeps the index below
    // within the text.
    if (frac.size() <= static_cast<std::size_t>(decimals))
        return value;
    // The first dropped digit alone decides: 0.8305265 with 6 decimals drops a 5, so 830526 goes
    // up to 830527.
    const bool up = frac[static_cast<std::size_t>(decimals)] >= '5';
    frac.resize(static_cast<std::size_t>(decimals));
    std::string all = intPart + frac;
    if (up) {
        // Adds one in the last place by hand, turning each 9 into 0 and carrying to the left until
        // a digit can take it.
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
        // The carry ran off the front: 9.996 with 2 decimals goes from 999 to 000 and gets a 1,
        // making 1000.
        if (i < 0)
            all.insert(all.begin(), '1');
    }
    // Counted from the right because a carry may have lengthened the whole part: 1000 with 2
    // decimals splits into 10.00.
    const std::size_t intLen = all.size() - static_cast<std::size_t>(decimals);
    std::string out = (negative ? "-" : "") + all.substr(0, intLen) + "." + all.substr(intLen);
    double r = 0.0;
    std::from_chars(out.data(), out.data() + out.size(), r);
    return r;
}

} // namespace NumberText
