#include "lamp/LampStability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace {

struct Record {
    qint64 at;
    double volts;
};

// Records every `period` seconds from `from` up to (not including) `to`, of the voltage
// `volts(t)` at seconds t from the run's start.
std::vector<Record> records(qint64 from, qint64 to, qint64 period,
                            const std::function<double(double)>& volts) {
    std::vector<Record> out;
    for (qint64 t = from; t < to; t += period)
        out.push_back({t, volts(static_cast<double>(t))});
    return out;
}

// A small, repeatable wobble, as the DVM's noise: +-1 mV.
double wobble(double t) {
    return 1e-3 * std::sin(t * 0.7);
}

// The rule computed afresh at each record, straight from its words, in doubles: the
// records of the last `window` minutes, that record included, once the run has `window`
// minutes of records; their least-squares slope against their mean.
std::vector<bool> byTheWords(const std::vector<Record>& run, StabilityRule rule) {
    std::vector<bool> out;
    const double window = rule.windowMinutes * 60.0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const double t = static_cast<double>(run[i].at);
        if (t - static_cast<double>(run[0].at) < window) {
            out.push_back(false);
            continue;
        }
        double n = 0, st = 0, sv = 0;
        for (std::size_t j = 0; j <= i; ++j)
            if (static_cast<double>(run[j].at) >= t - window) {
                ++n;
                st += static_cast<double>(run[j].at);
                sv += run[j].volts;
            }
        const double mt = st / n, mv = sv / n;
        double stt = 0, stv = 0;
        for (std::size_t j = 0; j <= i; ++j)
            if (static_cast<double>(run[j].at) >= t - window) {
                stt +=
                    (static_cast<double>(run[j].at) - mt) * (static_cast<double>(run[j].at) - mt);
                stv += (static_cast<double>(run[j].at) - mt) * (run[j].volts - mv);
            }
        out.push_back(stt > 0 && std::fabs(stv / stt * 60.0) <=
                                     rule.driftPctPerMinute / 100.0 * std::fabs(mv));
    }
    return out;
}

struct Fed {
    std::vector<bool> stable;
    LampStability lamp;
};

Fed feed(const std::vector<Record>& run, StabilityRule rule = {}) {
    Fed fed{{}, LampStability(rule)};
    for (const Record& r : run) {
        fed.lamp.add(r.at, r.volts);
        fed.stable.push_back(fed.lamp.stable());
    }
    return fed;
}

std::optional<qint64> firstStableAt(const std::vector<Record>& run, const std::vector<bool>& s) {
    for (std::size_t i = 0; i < run.size(); ++i)
        if (s[i])
            return run[i].at;
    return std::nullopt;
}

// A cold lamp 4 % low, warming up with a time constant of two minutes (the bench's lamp).
double warmingUp(double t) {
    return 96.0 * (1.0 - 0.04 * std::exp(-t / 120.0)) + wobble(t);
}

TEST(LampStability, RunsOfRecordsAsTheRuleSaysThem) {
    const qint64 T0 = 1767600038; // 2026/01/05 08:00:38 UTC; any origin does
    auto shifted = [&](std::vector<Record> run) {
        for (Record& r : run)
            r.at += T0;
        return run;
    };
    const struct Case {
        const char* what;
        std::vector<Record> run;
        std::optional<qint64> stableAfter; // seconds from the first record
        int driftedOut;
    } cases[] = {
        // Flat: stable at the first record that has ten minutes of records before it.
        {"a flat run", shifted(records(0, 3600, 6, [](double t) { return 96.5 + wobble(t); })), 600,
         0},
        // The warm-up's own drift, 2 exp(-t / 2 min) %/min, falls below 0.01 %/min at
        // 2 ln 200 = 10.6 min; the slope of a window that looks ten minutes back, at 16.8.
        {"a warm-up curve", shifted(records(0, 3600, 6, warmingUp)), 1008, 0},
        // Stable, then 20 minutes of +0.05 %/min from minute 30, then flat again.
        {"a drift that comes back mid-run",
         shifted(records(0, 5400, 6,
                         [](double t) {
                             const double ramp = std::clamp(t - 1800.0, 0.0, 1200.0) / 60.0;
                             return 96.5 * (1 + 0.0005 * ramp) + wobble(t);
                         })),
         600, 1},
        // Seven minutes without records inside a flat run: the window thins out but goes on.
        {"a gap shorter than the window",
         [&] {
             std::vector<Record> run =
                 shifted(records(0, 900, 6, [](double t) { return 96.5 + wobble(t); }));
             for (const Record& r :
                  shifted(records(1320, 3600, 6, [](double t) { return 96.5 + wobble(t); })))
                 run.push_back(r);
             return run;
         }(),
         600, 0},
        {"a run shorter than the window",
         shifted(records(0, 594, 6, [](double t) { return 96.5 + wobble(t); })), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const Fed fed = feed(c.run);
        EXPECT_EQ(fed.stable, byTheWords(c.run, {})) << c.what;
        const std::optional<qint64> first = firstStableAt(c.run, fed.stable);
        ASSERT_EQ(first.has_value(), c.stableAfter.has_value()) << c.what;
        if (first) {
            EXPECT_EQ(*first - T0, *c.stableAfter) << c.what;
        }
        EXPECT_EQ(fed.lamp.firstStable(), first) << c.what;
        EXPECT_EQ(fed.lamp.runStart(), T0) << c.what;
        EXPECT_EQ(fed.lamp.driftedOut(), c.driftedOut) << c.what;
        EXPECT_EQ(fed.lamp.records(), static_cast<qint64>(c.run.size())) << c.what;
    }
}

TEST(LampStability, ADriftThatComesBackIsTracedRecordByRecord) {
    // Flat; from minute 30 the voltage climbs 0.05 %/min for 20 minutes; flat again.
    const auto volts = [](double t) {
        return 96.5 * (1 + 0.0005 * std::clamp(t - 1800.0, 0.0, 1200.0) / 60.0);
    };
    LampStability lamp;
    std::vector<std::pair<qint64, LampStability::Change>> changes;
    for (const Record& r : records(0, 5400, 6, volts)) {
        const LampStability::Change change = lamp.add(r.at, r.volts);
        if (change != LampStability::Change::None)
            changes.push_back({r.at, change});
        if (r.at == 1794) {
            EXPECT_TRUE(lamp.stable());
            EXPECT_EQ(lamp.stableSince(), 600);
            EXPECT_DOUBLE_EQ(*lamp.driftPctPerMinute(), 0);
        }
        if (r.at == 2400) {
            // Ten minutes into the climb the window holds nothing but the climb: its slope
            // is 0.05 % of 96.5 V a minute, against the window's mean a little above it.
            EXPECT_FALSE(lamp.stable());
            EXPECT_FALSE(lamp.stableSince().has_value());
            const double mean = 96.5 * (1 + 0.0005 * 5.0);
            EXPECT_NEAR(*lamp.driftPctPerMinute(), 0.05 * 96.5 / mean, 1e-6);
        }
    }
    // A window whose last x seconds climb sees the share u^2 (3 - 2u) of the climb's slope,
    // u = x / 600 s: a fifth of it, 0.01 %/min, at x = 172 s, the first record after is 1974.
    // Once the climb has ended, a fifth is left when it fills only the window's first
    // 172 s: 3000 + 600 - 172 = 3428, the first record after is 3432.
    const std::vector<std::pair<qint64, LampStability::Change>> expected = {
        {600, LampStability::Change::BecameStable},
        {1974, LampStability::Change::DriftedOut},
        {3432, LampStability::Change::BecameStable},
    };
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(lamp.stableSince(), 3432);
    EXPECT_EQ(lamp.firstStable(), 600);
    EXPECT_EQ(lamp.driftedOut(), 1);

    // The stable mean runs from minute 10 to the end, the climb included.
    double sum = 0;
    int n = 0;
    for (const Record& r : records(600, 5400, 6, volts)) {
        sum += r.volts;
        ++n;
    }
    EXPECT_NEAR(*lamp.stableMean(), sum / n, 1e-9);
}

TEST(LampStability, AGapLongerThanTheWindowLeavesNothingToJudge) {
    LampStability lamp;
    for (const Record& r : records(0, 900, 6, [](double) { return 96.5; }))
        lamp.add(r.at, r.volts);
    ASSERT_TRUE(lamp.stable());
    // Fifteen minutes without a record: the first one after it stands alone in its window.
    EXPECT_EQ(lamp.add(1800, 96.5), LampStability::Change::DriftedOut);
    EXPECT_FALSE(lamp.driftPctPerMinute().has_value());
    // The next one makes a slope again; no new ten minutes are needed.
    EXPECT_EQ(lamp.add(1806, 96.5), LampStability::Change::BecameStable);
    EXPECT_EQ(lamp.stableSince(), 1806);
    EXPECT_EQ(lamp.firstStable(), 600);
}

TEST(LampStability, AnOverloadedReadingPassesThroughTheWindowWithoutATrace) {
    // The DVM's overload in the middle of a flat run: unstable while it lies in the window
    // (even where it would sit on the line's centre and leave the slope alone), stable again
    // the moment it leaves, exactly as a run that never had it.
    LampStability lamp;
    for (const Record& r :
         records(0, 3600, 6, [](double t) { return t == 1200 ? 9.9e37 : 96.5 + wobble(t); })) {
        lamp.add(r.at, r.volts);
        if (r.at >= 600) {
            EXPECT_EQ(lamp.stable(), r.at < 1200 || r.at > 1800) << r.at;
        }
    }
    LampStability clean;
    for (const Record& r : records(1806, 3600, 6, [](double t) { return 96.5 + wobble(t); }))
        clean.add(r.at, r.volts);
    EXPECT_DOUBLE_EQ(*lamp.driftPctPerMinute(), *clean.driftPctPerMinute());
    EXPECT_EQ(lamp.driftedOut(), 1);
}

TEST(LampStability, RuleClockAndRestart) {
    // A five-minute window and a looser drift: a climb of 0.015 %/min is stable at 0.02.
    const auto climb = [](double t) { return 100.0 * (1 + 0.00015 * t / 60.0); };
    const Fed loose = feed(records(0, 1200, 5, climb), {5, 0.02});
    EXPECT_EQ(loose.lamp.firstStable(), 300);
    EXPECT_FALSE(feed(records(0, 1200, 5, climb)).lamp.firstStable().has_value());

    // A clock set back an hour is no time passing: the run and its window go on.
    LampStability lamp;
    for (const Record& r : records(0, 900, 6, [](double) { return 96.5; }))
        lamp.add(r.at, r.volts);
    EXPECT_EQ(lamp.add(900 - 3600, 96.5), LampStability::Change::None);
    for (const Record& r : records(906 - 3600, 1200 - 3600, 6, [](double) { return 96.5; }))
        EXPECT_EQ(lamp.add(r.at, r.volts), LampStability::Change::None);
    EXPECT_TRUE(lamp.stable());
    EXPECT_EQ(lamp.stableSince(), 600);

    // A new run needs its own ten minutes.
    lamp.restart();
    EXPECT_FALSE(lamp.runStart().has_value());
    for (const Record& r : records(5000, 5594, 6, [](double) { return 96.5; }))
        lamp.add(r.at, r.volts);
    EXPECT_FALSE(lamp.stable());
    EXPECT_EQ(lamp.add(5600, 96.5), LampStability::Change::BecameStable);
    EXPECT_EQ(lamp.firstStable(), 5600);
    EXPECT_EQ(lamp.runStart(), 5000);
    EXPECT_FALSE(lamp.stableMean().has_value() && *lamp.stableMean() != 96.5);

    // Rules that make no sense fall back to the default.
    for (const StabilityRule bad : {StabilityRule{0, 0.01}, StabilityRule{1441, 0.01},
                                    StabilityRule{10, -1}, StabilityRule{10, NAN}})
        EXPECT_FALSE(bad.usable());
    EXPECT_EQ(LampStability({-5, 0.01}).rule().windowMinutes, 10);
}

} // namespace
