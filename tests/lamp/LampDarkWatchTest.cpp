#include "lamp/LampDarkWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A run's lamp voltages, one pass every 6 s, and the watch's changes by pass: a lamp is dark
// only at or below the floor, whatever a step above it looked like, and a lamp found dark
// always reads at or below the floor it was held against.
TEST(LampDarkWatch, OnlyAReadingAtTheFloorIsALampGoneOut) {
    using Change = LampDarkWatch::Change;
    const auto steady = [](double volts, int passes) { return std::vector<double>(passes, volts); };
    const auto then = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<double> warmUp; // from 60 V to 100 V, a time constant of 30 s
    for (int i = 0; i < 40; ++i)
        warmUp.push_back(100 - 40 * std::exp(-6.0 * i / 30));
    const struct {
        const char* name;
        std::vector<double> volts;
        std::vector<std::pair<int, Change>> changes; // the passes that change, from 0
    } cases[] = {
        {"a drop of 15 %, still lit", then(steady(100, 10), steady(85, 10)), {}},
        {"a drop of 45 %, still above half the median", then(steady(100, 10), steady(55, 3)), {}},
        {"a rise of 20 %", then(steady(100, 10), steady(120, 10)), {}},
        {"a fast warm-up from its first pass", warmUp, {}},
        {"a warm-up, then the lamp out", then(warmUp, steady(0.0005, 3)), {{40, Change::WentDark}}},
        {"the pass it went out in, then millivolts, then lit again",
         then(then(steady(101.2, 10), {60.9}), then(steady(0.0005, 5), steady(101.1, 3))),
         {{11, Change::WentDark}, {17, Change::LitAgain}}},
        {"a lead off: a few volts",
         then(steady(101.2, 10), steady(3.0, 3)),
         {{10, Change::WentDark}}},
        {"below half the median by a step alone",
         then(steady(100, 10), steady(45, 3)),
         {{10, Change::WentDark}}},
        {"reversed", then(steady(100, 10), {-100.0}), {{10, Change::WentDark}}},
        {"dark from its first pass: never lit", steady(0.0, 5), {}},
    };
    for (const auto& c : cases) {
        LampDarkWatch watch;
        std::vector<std::pair<int, Change>> seen;
        for (int i = 0; i < static_cast<int>(c.volts.size()); ++i) {
            const Change change = watch.add({6 * i, c.volts[i], false});
            if (change == Change::None)
                continue;
            seen.emplace_back(i, change);
            if (change == Change::WentDark) {
                EXPECT_LE(c.volts[i], watch.floorVolts()) << c.name << ", pass " << i;
                EXPECT_EQ(watch.darkSince(), 6 * i) << c.name;
            }
        }
        EXPECT_EQ(seen, c.changes) << c.name;
    }
}

} // namespace
