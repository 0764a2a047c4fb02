#include "lamp/LampStability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

// What a change is called in a failure's message.
void PrintTo(LampStability::Change c, std::ostream* os) {
    constexpr const char* names[] = {"None", "BecameStable", "DriftedOut", "NoLongerJudged"};
    *os << names[static_cast<int>(c)];
}

namespace {

using Record = LampRecord;

// Records every `period` seconds from `from` up to (not including) `to`, of the voltage
// `volts(t)` at seconds t from the run's start.
std::vector<Record> records(qint64 from, qint64 to, qint64 period,
                            const std::function<double(double)>& volts) {
    std::vector<Record> out;
    for (qint64 t = from; t < to; t += period)
        out.push_back({t, volts(static_cast<double>(t)), false});
    return out;
}

// A small, repeatable wobble, as the DVM's noise: +-1 mV.
double wobble(double t) {
    return 1e-3 * std::sin(t * 0.7);
}

// The rule computed afresh at each record, straight from its words, in doubles, for runs of
// measurements: the records of the last `window` minutes, that record included, once the
// run has `window` minutes of records and they fill the window (over 80 % of it, no two
// more than 20 s apart); their least-squares slope against their mean.
std::vector<bool> byTheWords(const std::vector<Record>& run, StabilityRule rule) {
    std::vector<bool> out;
    const double window = rule.windowMinutes * 60.0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const double t = static_cast<double>(run[i].at);
        std::vector<double> at, volts;
        for (std::size_t j = 0; j <= i; ++j)
            if (static_cast<double>(run[j].at) >= t - window) {
                at.push_back(static_cast<double>(run[j].at));
                volts.push_back(run[j].volts);
            }
        bool filled =
            t - static_cast<double>(run[0].at) >= window && at.back() - at.front() >= 0.8 * window;
        for (std::size_t j = 1; j < at.size(); ++j)
            filled = filled && at[j] - at[j - 1] <= 20;
        if (!filled) {
            out.push_back(false);
            continue;
        }
        const double n = static_cast<double>(at.size());
        double mt = 0, mv = 0;
        for (std::size_t j = 0; j < at.size(); ++j) {
            mt += at[j] / n;
            mv += volts[j] / n;
        }
        double stt = 0, stv = 0;
        for (std::size_t j = 0; j < at.size(); ++j) {
            stt += (at[j] - mt) * (at[j] - mt);
            stv += (at[j] - mt) * (volts[j] - mv);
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
        fed.lamp.add(r);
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
        // Seven minutes without records inside a flat run: not judged until eight minutes of
        // records after it fill the window again; no drift-out.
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
        const LampStability::Change change = lamp.add(r);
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

// Flat at `volts` with the DVM's noise, the bench's 2 mV or more.
std::function<double(double)> flat(double volts, double noise = 1e-3) {
    return [=](double t) { return volts + noise * std::sin(t * 0.7); };
}

// Runs made of spells of records, each spell its own voltage (and line state).
struct Spell {
    qint64 from;
    qint64 to;
    std::function<double(double)> volts;
    bool lineDown = false;
};
std::vector<Record> spells(std::initializer_list<Spell> list, qint64 period = 6) {
    std::vector<Record> run;
    for (const Spell& s : list)
        for (Record r : records(s.from, s.to, period, s.volts)) {
            r.lineDown = s.lineDown;
            run.push_back(r);
        }
    return run;
}

using Change = LampStability::Change;
using Changes = std::vector<std::pair<qint64, Change>>;

struct Seen {
    Changes changes;
    LampStability lamp;
};

Seen seen(const std::vector<Record>& run) {
    Seen out{{}, LampStability()};
    for (const Record& r : run)
        if (const Change c = out.lamp.add(r); c != Change::None)
            out.changes.push_back({r.at, c});
    return out;
}

double meanOf(const std::vector<Record>& run, qint64 from, qint64 to) {
    double sum = 0;
    int n = 0;
    for (const Record& r : run)
        if (r.at >= from && r.at < to) {
            sum += r.volts;
            ++n;
        }
    return sum / n;
}

TEST(LampStability, OnlyLitMeasuredRecordsCount) {
    // The cases a lab meets, each with what the rule must make of it: when the lamp became
    // stable, left the stable state or lost its verdict, and what its stable mean is.
    const auto lit = flat(101.18, 2e-3);
    // The pass in which the supply went off averages readings of both.
    const std::vector<Record> supplyOff =
        spells({{0, 2400, lit},
                {2400, 2406, [](double) { return 60.9; }},
                {2406, 3600, [](double t) { return 1e-3 * std::sin(t); }}});
    const std::vector<Record> overload = [&] {
        std::vector<Record> run = records(0, 36000, 6, lit);
        run[3000].volts = 1.98e37;
        return run;
    }();
    const std::vector<Record> lineDown = spells(
        {{0, 1800, lit}, {1800, 3000, [](double) { return 101.1866; }, true}, {3000, 4200, lit}});
    const std::vector<Record> pause = spells({{0, 1800, lit}, {3600, 5400, lit}});
    const std::vector<Record> noisyPause =
        spells({{0, 1800, flat(96.5, 3e-3)}, {2520, 5400, flat(96.5, 3e-3)}});
    const struct Case {
        const char* what;
        std::vector<Record> run;
        Changes changes;
        std::optional<double> stableMean;
    } cases[] = {
        {"a dark lamp, 0.0000 V",
         records(0, 3600, 6, [](double) { return 0.0; }),
         {},
         std::nullopt},
        {"a reversed lamp, -100 V", records(0, 3600, 6, flat(-100)), {}, std::nullopt},
        {"a lead off, 0.05 V", records(0, 3600, 6, flat(0.05, 1e-4)), {}, std::nullopt},
        // The supply switched off at 40 min: no verdict once 20 s pass without a lit record,
        // and the stable mean is the lit lamp's alone.
        {"the supply switched off at 40 min",
         supplyOff,
         {{600, Change::BecameStable}, {2418, Change::NoLongerJudged}},
         meanOf(supplyOff, 600, 2400)},
        // One overload in ten hours: no measurement, and the window is still filled around it.
        {"one overload of 1.98e37 V",
         overload,
         {{600, Change::BecameStable}},
         [&] {
             std::vector<Record> clean = overload;
             clean.erase(clean.begin() + 3000);
             return meanOf(clean, 600, 36000);
         }()},
        // Twenty minutes of records repeating the last readings: no verdict, and back when
        // eight minutes of fresh ones fill the window.
        {"the line down for 20 minutes",
         lineDown,
         {{600, Change::BecameStable},
          {1818, Change::NoLongerJudged},
          {3480, Change::BecameStable}},
         meanOf(spells({{600, 1800, lit}, {3000, 4200, lit}}), 0, 4200)},
        // Half an hour without records is no drift: not judged until the window fills.
        {"a 30-minute pause",
         pause,
         {{600, Change::BecameStable},
          {3600, Change::NoLongerJudged},
          {4080, Change::BecameStable}},
         meanOf(spells({{600, 1800, lit}, {3600, 5400, lit}}), 0, 5400)},
        {"a 12-minute pause with 3 mV of noise",
         noisyPause,
         {{600, Change::BecameStable},
          {2520, Change::NoLongerJudged},
          {3000, Change::BecameStable}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const Seen s = seen(c.run);
        EXPECT_EQ(s.changes, c.changes) << c.what;
        EXPECT_EQ(s.lamp.driftedOut(), 0) << c.what;
        EXPECT_EQ(s.lamp.stableMean().has_value(), !c.changes.empty()) << c.what;
        if (c.stableMean && s.lamp.stableMean()) {
            EXPECT_NEAR(*s.lamp.stableMean(), *c.stableMean, 1e-9) << c.what;
        }
    }
}

TEST(LampStability, WithoutAVerdictTheNextOneDecides) {
    // Stable, a pause, then a window filled with a climb: that is a drift-out, counted once.
    const std::vector<Record> run =
        spells({{0, 1800, flat(96.5)},
                {2700, 4200, [](double t) { return 96.5 * (1 + 0.0005 * (t - 2700) / 60.0); }}});
    const Seen s = seen(run);
    EXPECT_EQ(s.changes, (Changes{{600, Change::BecameStable},
                                  {2700, Change::NoLongerJudged},
                                  {3180, Change::DriftedOut}}));
    EXPECT_EQ(s.lamp.driftedOut(), 1);
    EXPECT_EQ(s.lamp.verdict(), LampStability::Verdict::Drifting);

    // Two passes of 6.6 s missing are no gap (20 s to the second); three are (26 s).
    for (const auto& [after, judged] : {std::pair{20, true}, std::pair{26, false}}) {
        LampStability lamp;
        for (const Record& r : records(0, 900, 6, flat(96.5)))
            lamp.add(r);
        lamp.add({894 + after, 96.5, false});
        EXPECT_EQ(lamp.verdict() != LampStability::Verdict::NotJudged, judged) << after;
    }

    // A dark record keeps the verdict while the last measurement is recent, gives none itself,
    // and the drift is not shown once the lamp has been dark for the longest gap.
    LampStability lamp;
    for (const Record& r : records(0, 900, 6, flat(96.5)))
        lamp.add(r);
    EXPECT_EQ(lamp.add({900, 0.0, false}), Change::None);
    EXPECT_EQ(lamp.latestKind(), RecordKind::Dark);
    EXPECT_TRUE(lamp.stable());
    EXPECT_TRUE(lamp.driftPctPerMinute().has_value());
    EXPECT_EQ(lamp.add({918, 0.0, false}), Change::NoLongerJudged);
    EXPECT_FALSE(lamp.driftPctPerMinute().has_value());
    EXPECT_EQ(lamp.measurements(), 150);
    EXPECT_EQ(lamp.records(), 152);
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
        lamp.add(r);
    EXPECT_EQ(lamp.add({900 - 3600, 96.5, false}), Change::None);
    for (const Record& r : records(906 - 3600, 1200 - 3600, 6, [](double) { return 96.5; }))
        EXPECT_EQ(lamp.add(r), Change::None);
    EXPECT_TRUE(lamp.stable());
    EXPECT_EQ(lamp.stableSince(), 600);

    // A new run needs its own ten minutes.
    lamp.restart();
    EXPECT_FALSE(lamp.runStart().has_value());
    for (const Record& r : records(5000, 5594, 6, [](double) { return 96.5; }))
        lamp.add(r);
    EXPECT_FALSE(lamp.stable());
    EXPECT_EQ(lamp.add({5600, 96.5, false}), Change::BecameStable);
    EXPECT_EQ(lamp.firstStable(), 5600);
    EXPECT_EQ(lamp.runStart(), 5000);
    EXPECT_FALSE(lamp.stableMean().has_value() && *lamp.stableMean() != 96.5);

    // Rules that make no sense fall back to the default; a window needs three passes.
    for (const StabilityRule bad :
         {StabilityRule{0, 0.01}, StabilityRule{0.05, 0.01}, StabilityRule{0.32, 0.01},
          StabilityRule{1441, 0.01}, StabilityRule{10, -1}, StabilityRule{10, NAN}})
        EXPECT_FALSE(bad.usable()) << bad.windowMinutes;
    EXPECT_TRUE((StabilityRule{0.33, 0}.usable()));
    EXPECT_EQ(LampStability({-5, 0.01}).rule().windowMinutes, 10);
    // The shortest window is judged, three or four passes at a time.
    EXPECT_TRUE(feed(records(0, 300, 6, flat(96.5, 0)), {0.33, 0.01}).lamp.firstStable());
}

} // namespace
