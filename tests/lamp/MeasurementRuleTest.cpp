#include "lamp/MeasurementRule.h"
#include "lamp/LampDarkWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

TEST(MeasurementRule, WhatARecordIs) {
    // Fed in order: each record's kind, by the floor, the median learnt from the lit ones
    // before it, and the reading before it.
    const struct {
        LampRecord record;
        RecordKind kind;
    } run[] = {
        {{0, 0.5, false}, RecordKind::Measurement}, // nothing lit yet to be held against
        {{6, 0.1, false}, RecordKind::Dark},        // the floor itself
        {{12, 101.2, false}, RecordKind::Dark},     // the pass in which the lamp came on
        {{18, 101.3, false}, RecordKind::Measurement},
        {{24, 101.2, false}, RecordKind::Measurement}, // the median is 101.2 V now
        {{30, 20.0, true}, RecordKind::LineDown},      // whatever it holds
        {{36, 1e6, false}, RecordKind::Overload},
        {{42, 9.9e37, false}, RecordKind::Overload},
        {{48, -9.9e37, false}, RecordKind::Overload},
        {{54, std::numeric_limits<double>::infinity(), false}, RecordKind::Overload},
        {{60, std::nan(""), false}, RecordKind::Overload},
        {{66, 95.0, false}, RecordKind::Measurement}, // 6 % below the last reading
        {{72, 60.9, false}, RecordKind::Dark},        // the pass in which the lamp went out
        {{78, 3.0, false}, RecordKind::Dark},
        {{84, 3.1, false}, RecordKind::Dark}, // a lead off: below half the median, 101.2 V
        {{90, -101.2, false}, RecordKind::Dark},
    };
    MeasurementRule rule;
    EXPECT_EQ(rule.floorVolts(), MeasurementRule::FloorVolts);
    for (const auto& r : run)
        EXPECT_EQ(rule.classify(r.record), r.kind) << r.record.at;
    EXPECT_EQ(rule.measurements(), 4);
    rule.restart();
    EXPECT_EQ(rule.classify({0, 0.5, false}), RecordKind::Measurement);
}

TEST(MeasurementRule, TheFloorIsHalfTheMedianOfTheLitRecordsToOnePercent) {
    // A voltage wandering over two decades, up to 5 % a record: the floor stays within the
    // median's band.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> step(-0.05, 0.05);
    MeasurementRule rule;
    std::vector<double> lit;
    double v = 80;
    for (int i = 0; i < 3000; ++i) {
        v = std::clamp(v * (1 + step(random)), 1.0, 300.0);
        const double floor = rule.floorVolts();
        const RecordKind kind = rule.classify({i, v, false});
        EXPECT_EQ(kind == RecordKind::Measurement, v >= floor) << i;
        if (kind != RecordKind::Measurement)
            continue;
        lit.push_back(v);
        std::vector<double> sorted = lit;
        std::nth_element(sorted.begin(), sorted.begin() + (sorted.size() - 1) / 2, sorted.end());
        const double median = sorted[(sorted.size() - 1) / 2];
        const double half = std::max(MeasurementRule::FloorVolts, median / 2);
        EXPECT_LE(rule.floorVolts(), half * (1 + 1e-12)) << i;
        EXPECT_GE(rule.floorVolts(), std::max(MeasurementRule::FloorVolts, half / 1.011)) << i;
    }
}

TEST(LampDarkWatch, TheLampGoingOutAndComingBack) {
    using Change = LampDarkWatch::Change;
    const struct {
        LampRecord record;
        Change change;
    } run[] = {
        {{0, 0.0, false}, Change::None},   // dark before it was ever lit: no lamp to lose
        {{6, 101.2, false}, Change::None}, // the pass it came on in
        {{12, 101.2, false}, Change::None},
        {{18, 101.2, true}, Change::None}, // the line down says nothing
        {{24, 9.9e37, false}, Change::None},
        {{30, 60.9, false}, Change::None},    // the pass it went out in: above the floor
        {{36, 3.0, false}, Change::WentDark}, // a lead off: a few volts
        {{42, 101.2, true}, Change::None},
        {{48, 101.1, false}, Change::None}, // on again in this pass
        {{54, 101.1, false}, Change::LitAgain},
        {{60, -0.002, false}, Change::WentDark},
    };
    LampDarkWatch watch;
    for (const auto& r : run) {
        EXPECT_EQ(watch.add(r.record), r.change) << r.record.at;
        if (r.change == Change::WentDark) {
            EXPECT_EQ(watch.darkSince(), r.record.at);
        }
    }
    EXPECT_TRUE(watch.dark());
    EXPECT_NEAR(watch.floorVolts(), 50.6, 0.6);
    watch.restart();
    EXPECT_FALSE(watch.dark());
    EXPECT_EQ(watch.add({60, 0.0, false}), Change::None);
}

} // namespace
