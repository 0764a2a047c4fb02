/*
 * Turns numbers into text without consulting the locale. The significant-digit forms pass through
 * scientific(), which rounds the value and splits it into digits and exponent, and then
 * plainFrom() places the decimal point. generalSingle() writes an exponent itself when the value
 * is very small or large. Values that are not finite leave early through QString::number, since
 * their text has no exponent to split at.
 */
#include "common/NumberFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// Digits and decimal exponent of a value rounded to `significant` digits.
struct Scientific {
    bool negative = false;
    std::string digits; // without trailing zeros, at least one digit
    int exponent = 0;   // value = 0.d1d2d3... * 10^(exponent+1), i.e. d1 stands at 10^exponent
};

// Lets to_chars do the rounding and takes its text apart, so a carry is already settled:
// 0.9999999999999999 at 15 digits comes back as digit 1 with exponent 0.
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
    while (out.digits.size() > 1 && out.digits.back() == '0')
        out.digits.pop_back();
    // Negative zero drops its sign here, so it prints as "0".
    if (out.digits == "0")
        out.negative = false;
    return out;
}

QString plainFrom(const Scientific& sc) {
    std::string out;
    if (sc.negative)
        out += '-';
    if (sc.digits == "0")
        return QStringLiteral("0");
    const int pointAfter = sc.exponent + 1; // digits before the point
    // Digits 15 with exponent -3 give pointAfter -2: two zeros follow the point, making 0.0015.
    if (pointAfter <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-pointAfter), '0');
        out += sc.digits;
    } else if (static_cast<std::size_t>(pointAfter) >= sc.digits.size()) {
        // Digits 12 with exponent 3 give pointAfter 4: two zeros are added, making 1200.
        out += sc.digits;
        out.append(static_cast<std::size_t>(pointAfter) - sc.digits.size(), '0');
    } else {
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

QString plainDouble(double value) {
    if (!std::isfinite(value))
        return QString::number(value);
    return plainFrom(scientific(value, 15));
}

QString generalSingle(float value) {
    if (!std::isfinite(value))
        return QString::number(value);
    const Scientific sc = scientific(value, 7);
    // Exponent 6 still prints plainly as 1000000, while 10000000 becomes 1E+07.
    if (sc.digits == "0" || (sc.exponent >= -4 && sc.exponent < 7))
        return plainFrom(sc);
    std::string mantissa = sc.negative ? "-" : "";
    mantissa += sc.digits.substr(0, 1);
    if (sc.digits.size() > 1)
        mantissa += "." + sc.digits.substr(1);
    return QString::fromStdString(mantissa) + u'E' + (sc.exponent < 0 ? u'-' : u'+') +
           zeroPadded(std::abs(sc.exponent), 2);
}

QString fixed(double value, int decimals) {
    if (!std::isfinite(value))
        return QString::number(value);
    // Holds the 309 whole digits of the largest double with room for decimals; if more are asked
    // for than fit, Qt formats the number instead.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// The magnitude is taken in unsigned arithmetic because that of the smallest long long does not
// fit a signed one.
QString zeroPadded(long long value, int digits) {
    // The sign stands outside the digits: Qt's own padding would count it as one of them
    // (-5 to "-5" rather than "-05").
    const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    const QString padded =
        QStringLiteral("%1").arg(magnitude, std::max(digits, 0), 10, QChar(u'0'));
    return value < 0 ? u'-' + padded : padded;
}

} // namespace NumberText
