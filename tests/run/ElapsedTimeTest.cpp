#include "run/ElapsedTime.h"

#include <gtest/gtest.h>

namespace {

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

TEST(ElapsedTime, StatusText) {
    using C = ElapsedTime::Conditions;
    // The lamp's warm-up comes only when nothing else is to be said: every warning keeps it out.
    const QString Lamp = QStringLiteral("lamp stable since 08:14:37");
    const QString Dark =
        QStringLiteral("lamp dark since 08:40:09: the lamp voltage is at or below 50.43139 V");
    const struct {
        C conditions;
        const char* text;
    } cases[] = {
        {C{}, "Time Elapsed: 00:00:00"},
        {C{{}, false, false, {}, {}, false, Lamp, {}, {}},
         "Time Elapsed: 00:00:00 \u2014 lamp stable since 08:14:37"},
        {C{"No space left on device", false, false, {}, {}, false, Lamp, {}, {}},
         "Time Elapsed: 00:00:00 \u2014 run file not written: No space left on device"},
        // A sheet that cannot be written is said right after the run file, never for it.
        {C{{}, false, false, {}, {}, false, Lamp, {}, "Permission denied"},
         "Time Elapsed: 00:00:00 \u2014 run sheet not written: Permission denied"},
        {C{{}, true, false, {}, {}, false, Lamp, {}, {}},
         "Time Elapsed: 00:00:00 \u2014 serial line failed: readings repeat the last ones taken"},
        {C{{},
           false,
           true,
           "shunt reading 45.2 % below its calibrated value",
           {},
           false,
           Lamp,
           {},
           {}},
         "Time Elapsed: 00:00:00 \u2014 serial line back: readings and corrections resumed "
         "\u2014 no correction: shunt reading 45.2 % below its calibrated value"},
        // A run without its guard is as urgent as a failed line, and comes right after it.
        {C{{},
           true,
           false,
           "the DVM gave no usable shunt reading",
           "it cannot be started",
           false,
           Lamp,
           {},
           {}},
         "Time Elapsed: 00:00:00 \u2014 serial line failed: readings repeat the last ones taken "
         "\u2014 no guard: it cannot be started \u2014 no correction: the DVM gave no usable "
         "shunt reading"},
        // A dark lamp is no warm-up: it comes before the refused correction that follows from
        // it, and after a failed line.
        {C{{},
           false,
           false,
           "shunt reading 100.0 % below its calibrated value",
           {},
           false,
           Dark,
           {},
           {},
           true},
         "Time Elapsed: 00:00:00 \u2014 lamp dark since 08:40:09: the lamp voltage is at or below "
         "50.43139 V \u2014 no correction: shunt reading 100.0 % below its calibrated value"},
        {C{{}, true, false, {}, {}, false, Dark, {}, {}, true},
         "Time Elapsed: 00:00:00 \u2014 serial line failed: readings repeat the last ones taken "
         "\u2014 lamp dark since 08:40:09: the lamp voltage is at or below 50.43139 V"},
        {C{{}, false, false, {}, {}, true, Lamp, {}, {}},
         "Time Elapsed: 00:00:00 \u2014 guard back: a new guard watches the run"},
        // A port that leads to another stand's instruments is no plain failed line.
        {C{{}, true, false, {}, {}, false, Lamp, "\"OTHER,DVM 2,SN9,1.0\" answers", {}},
         "Time Elapsed: 00:00:00 \u2014 the port leads to other instruments (\"OTHER,DVM "
         "2,SN9,1.0\" "
         "answers): nothing is sent to the supply"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ElapsedTime::statusText("00:00:00", c.conditions), QString::fromUtf8(c.text));
}

} // namespace
