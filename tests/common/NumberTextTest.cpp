/*
 * Pins the texts that numbers, dates and times turn into, and the values read back from text, by
 * comparing them with literal expectations, mostly in tables. The padding, date and time cases sit
 * in one shared function, run once under a German C locale and once for each of three Qt default
 * locales, since C and Qt keep their locales apart. Both locales are state of the whole process: a
 * test that changes one saves the old value first and puts it back at its end, so that later tests
 * see what they saw before.
 */
#include "common/DateText.h"
#include "common/NumberFormat.h"
#include "common/NumberParse.h"
#include "common/Rounding.h"
#include "support/QtPrinters.h"
#include "support/TestProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <climits>
#include <clocale>
#include <string>

namespace {

// The general form turns to an exponent where the plain form writes out zeros: 1.5e-5 is 1.5E-05
// in one and 0.000015 in the other, while 0.0001 reads the same in both. Seven significant digits
// are kept either way, so 98.1234567 ends as 98.12346.
TEST(NumberText, SinglesInPlainAndGeneralForm) {
    struct Case {
        float value;
        const char* plain;
        const char* general;
    };
    // Adding 0.15 in single precision 52 times gives 7.800004, not 7.8, because each sum is
    // rounded to a float. A literal 7.8f would not carry that error, and the ramp's row would
    // fail.
    float ramp = 0.0f;
    for (int i = 0; i < 52; ++i)
        ramp += 0.15f; // the ramp's own single-precision sums
    const Case cases[] = {
        {8.0f, "8", "8"},
        {7.9f, "7.9", "7.9"},
        {0.15f, "0.15", "0.15"},
        {ramp, "7.800004", "7.800004"},
        {0.3499965f, "0.3499965", "0.3499965"},
        {1.5e-5f, "0.000015", "1.5E-05"},
        {98.1234567f, "98.12346", "98.12346"},
        {12.345678f, "12.34568", "12.34568"},
        {-0.25f, "-0.25", "-0.25"},
        {0.0f, "0", "0"},
        {0.0001f, "0.0001", "0.0001"},
        {12345678.0f, "12345680", "1.234568E+07"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumberText::plainSingle(c.value), QString::fromLatin1(c.plain)) << c.plain;
        EXPECT_EQ(NumberText::generalSingle(c.value), QString::fromLatin1(c.general)) << c.general;
    }
}

// 0.1 + 0.2 is 0.30000000000000004 as a double; at fifteen digits the error drops out and the text
// is 0.3.
TEST(NumberText, DoublesWithFifteenDigits) {
    EXPECT_EQ(NumberText::plainDouble(0.8), QStringLiteral("0.8"));
    EXPECT_EQ(NumberText::plainDouble(0.830527), QStringLiteral("0.830527"));
    EXPECT_EQ(NumberText::plainDouble(12.345678), QStringLiteral("12.345678"));
    EXPECT_EQ(NumberText::plainDouble(0.1 + 0.2), QStringLiteral("0.3"));
}

TEST(NumberText, Patterns) {
    EXPECT_EQ(NumberText::fixed(98.5f, 6), QStringLiteral("98.500000"));
    EXPECT_EQ(NumberText::fixed(0.39519f, 6), QStringLiteral("0.395190"));
    // The nearest single to 98.1234567 is about 98.1234589, and six decimals show the difference,
    // which seven significant digits would round to 98.12346.
    EXPECT_EQ(NumberText::fixed(98.1234567f, 6), QStringLiteral("98.123459")); // from its single
    EXPECT_EQ(NumberText::fixed(118.75, 2), QStringLiteral("118.75"));
    EXPECT_EQ(NumberText::fixed(-0.00123, 4), QStringLiteral("-0.0012"));
    EXPECT_EQ(NumberText::fixed(0.5, 4), QStringLiteral("0.5000"));
    EXPECT_EQ(NumberText::zeroPadded(5, 3), QStringLiteral("005"));
    EXPECT_EQ(NumberText::zeroPadded(365, 3), QStringLiteral("365"));
    EXPECT_EQ(NumberText::zeroPadded(100, 2), QStringLiteral("100"));
    EXPECT_EQ(NumberText::date(QDate(2012, 1, 23)), QStringLiteral("2012/01/23"));
    EXPECT_EQ(NumberText::time(QTime(9, 5, 3)), QStringLiteral("09:05:03"));
}

// Where Qt's padding and date formats could part from the texts the files and the panel have
// always had: a sign, a width the number already fills, years of other than four digits, the
// ends of the day.
void expectPaddingAndDates() {
    // The width counts digits alone, with the sign on top: -5 at 2 is -05. A longer number is left
    // whole, and a width of 0 or -3 pads nothing. LLONG_MIN matters because its magnitude does not
    // fit a long long, so padding that first negates the number would overflow.
    struct Padded {
        long long value;
        int digits;
        const char* text;
    };
    const Padded padded[] = {{0, 2, "00"},
                             {7, 2, "07"},
                             {100, 2, "100"},
                             {5, 3, "005"},
                             {999, 4, "0999"},
                             {12345, 4, "12345"},
                             {-5, 2, "-05"},
                             {-1, 4, "-0001"},
                             {-123, 2, "-123"},
                             {5, 0, "5"},
                             {5, -3, "5"},
                             {LLONG_MIN, 2, "-9223372036854775808"},
                             {LLONG_MAX, 2, "9223372036854775807"}};
    for (const Padded& c : padded)
        EXPECT_EQ(NumberText::zeroPadded(c.value, c.digits), QString::fromLatin1(c.text))
            << c.value << " in " << c.digits;

    // The year gets at least four digits, so 999 becomes 0999 and 10000 keeps its five. An invalid
    // date gives an empty text, not zeros.
    struct Dated {
        QDate date;
        const char* text;
    };
    const Dated dates[] = {{QDate(2012, 1, 23), "2012/01/23"},
                           {QDate(1, 1, 1), "0001/01/01"},
                           {QDate(999, 12, 31), "0999/12/31"},
                           {QDate(9999, 12, 31), "9999/12/31"},
                           {QDate(10000, 1, 1), "10000/01/01"},
                           {QDate(-1, 1, 1), "-0001/01/01"},
                           {QDate(), ""}};
    for (const Dated& c : dates)
        EXPECT_EQ(NumberText::date(c.date), QString::fromLatin1(c.text)) << c.text;

    struct Timed {
        QTime time;
        const char* text;
    };
    // Milliseconds are dropped, not rounded: 9:05:03.999 stays 09:05:03. An invalid time gives an
    // empty text, which keeps it apart from midnight.
    const Timed times[] = {{QTime(0, 0, 0), "00:00:00"},
                           {QTime(9, 5, 3, 999), "09:05:03"},
                           {QTime(12, 0, 0), "12:00:00"},
                           {QTime(23, 59, 59), "23:59:59"},
                           {QTime(), ""}};
    for (const Timed& c : times)
        EXPECT_EQ(NumberText::time(c.time), QString::fromLatin1(c.text)) << c.text;

    EXPECT_EQ(NumberText::generalSingle(-1.5e-5f), QStringLiteral("-1.5E-05"));
    EXPECT_EQ(NumberText::generalSingle(3.0e38f), QStringLiteral("3E+38"));
}

// Makes a German locale usable: the system's own, or one compiled into `folder` from the
// locale sources (Debian's locales package) when the system has none.
bool germanLocale(const QTemporaryDir& folder) {
    // A successful setlocale has already switched the whole process, so true means the German
    // locale is in force and the caller has to restore the old one.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return true;
    const QString target = folder.filePath(QStringLiteral("de_DE.UTF-8"));
    if (TestProcess::run(QStringLiteral("localedef"), {"-i", "de_DE", "-f", "UTF-8", target})
            .status != 0)
        return false;
    // glibc looks for locales under LOCPATH, so it must be set before setlocale is tried again. It
    // stays set on return; the caller clears it.
    qputenv("LOCPATH", QFile::encodeName(folder.path()));
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(NumberText, LocaleNeverChangesThePoint) {
    // Qt adopts the user's locale on start-up; a German one must not give "7,9".
    const std::string old = std::setlocale(LC_ALL, nullptr);
    QTemporaryDir folder;
    if (!germanLocale(folder))
        GTEST_SKIP() << "no German locale can be had on this machine";
    // Under a locale that kept the point, the checks below would pass and prove nothing.
    ASSERT_EQ(std::localeconv()->decimal_point, std::string(",")); // the trap is set
    EXPECT_EQ(NumberText::plainSingle(7.9f), QStringLiteral("7.9"));
    EXPECT_EQ(NumberText::generalSingle(1.5e-5f), QStringLiteral("1.5E-05"));
    EXPECT_EQ(NumberText::fixed(0.5, 2), QStringLiteral("0.50"));
    // Reading is held to the same rule: strtod under this locale would stop at the point and make
    // 0 of 0.8.
    EXPECT_DOUBLE_EQ(NumberText::parseNumber(QStringLiteral("0.8")).value_or(0), 0.8);
    EXPECT_DOUBLE_EQ(NumberText::leadingValue(QStringLiteral("+7.9E-01")), 0.79);
    expectPaddingAndDates();
    // The old name was copied into a std::string because later setlocale calls may overwrite the
    // text that the first one returned.
    std::setlocale(LC_ALL, old.c_str());
    qunsetenv("LOCPATH");
}

TEST(NumberText, PaddingAndDatesAtTheirEdgesWhateverTheLocale) {
    // Qt takes its default locale from the user's; one with digits of its own (Arabic) must
    // not bring them into a file name or a record.
    const QLocale before;
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        // The default applies to QLocale objects built from here on, so it has to be set before
        // the checks run.
        QLocale::setDefault(locale);
        SCOPED_TRACE(locale.name().toStdString());
        expectPaddingAndDates();
    }
    QLocale::setDefault(before);
}

// The whole text has to be a number: blanks around it are accepted, but a character left over, as
// in 0.1x, or an exponent without digits refuses it. So does overflow: 1e999 gives no value rather
// than an infinity.
TEST(NumberText, ParsesWholeTexts) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    const Case cases[] = {{"0.8", true, 0.8},   {".8", true, 0.8},       {" 8 ", true, 8},
                          {"-0.1", true, -0.1}, {"+2.5E+00", true, 2.5}, {"1e30", true, 1e30},
                          {"", false, 0},       {"abc", false, 0},       {"1.2.3", false, 0},
                          {"0.1x", false, 0},   {"1e", false, 0},        {"\"0.1\"", false, 0},
                          {".", false, 0},      {"1e999", false, 0}};
    for (const Case& c : cases) {
        const std::optional<double> value = NumberText::parseNumber(QString::fromLatin1(c.text));
        // Refused rows list 0 to match value_or(0); the has_value check then tells a refusal from
        // a real zero.
        EXPECT_DOUBLE_EQ(value.value_or(0), c.value) << c.text;
        EXPECT_EQ(value.has_value(), c.ok) << c.text;
    }
}

// Unlike parseNumber, this takes the number at the start and ignores what follows: 2.5abc is 2.5,
// and 1.5E loses its empty exponent. Too large a number is held at the largest double with its
// sign: -12345e305 is -1.2345e309, past the limit of about 1.798e308. Too small a number gives 0
// but still counts as found.
TEST(NumberText, LeadingValueReadsLikeTheDvmReply) {
    struct Case {
        const char* text;
        double value;
        bool found;
    };
    const Case cases[] = {
        {"+7.90012300E-01\r\n", 0.790012300, true},
        {"+1.00000000E+00\r\n+2.00000000E+00\r\n", 1.0, true}, // the first of two values
        {" \t\n-1 2.5\r", -12.5, true}, // blanks, tabs and line feeds skipped wherever they stand
        {"", 0, false},
        {"garbage", 0, false},
        {"\r\n+1.0", 0, false}, // a CR ends the number before it began
        {"2.5abc", 2.5, true},
        {"3", 3, true},
        {"1.5E", 1.5, true},
        {"1e400", 1.7976931348623157e308, true}, // never read as a small value
        {"-1E999\r\n", -1.7976931348623157e308, true},
        {"1e-400", 0, true},
        {"0.0000000001e-399", 0, true},
        {"-12345e305", -1.7976931348623157e308, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves it unset fails the
        // check.
        bool found = !c.found;
        EXPECT_DOUBLE_EQ(NumberText::leadingValue(QString::fromLatin1(c.text), &found), c.value)
            << c.text;
        EXPECT_EQ(found, c.found) << c.text;
    }
}

// A tie goes to the even neighbour in one function and away from zero in the other: 2.5 gives 2
// and 3.5 gives 4, but 0.8305265 at six decimals gives 0.830527, where half-even would give
// 0.830526.
TEST(NumberText, Rounding) {
    EXPECT_EQ(NumberText::roundHalfEven(2.5), 2);
    EXPECT_EQ(NumberText::roundHalfEven(3.5), 4);
    EXPECT_EQ(NumberText::roundHalfEven(2.4), 2);
    EXPECT_EQ(NumberText::roundHalfEven(-2.5), -2);
    EXPECT_DOUBLE_EQ(NumberText::roundHalfAway(0.8305265, 6), 0.830527);
    EXPECT_DOUBLE_EQ(NumberText::roundHalfAway(-0.8305265, 6), -0.830527);
    EXPECT_DOUBLE_EQ(NumberText::roundHalfAway(0.79, 6), 0.79);
    EXPECT_DOUBLE_EQ(NumberText::roundHalfAway(0.9999995, 6), 1.0);
}

} // namespace
