#include "ReportFixtures.h"

#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ReportFixtures;

QList<::Run> judged(const QByteArray& content, StabilityRule rule = {}) {
    QList<::Run> found = RunSplit::wholeRuns(read(content), RunSplit::DefaultGapSeconds);
    for (::Run& r : found)
        RunSplit::markStable(r, rule);
    return found;
}

TEST(StableFigures, WhenTheLampBecameStableAndItsVoltageFromThen) {
    const QList<::Run> runs = judged(Header + lampRun(40, climbThenFlat) +
                                     lampRun(
                                         9, [](double) { return 0.0; }, wall(11, 0, 0)));
    ASSERT_EQ(runs.size(), 2);
    const RunSummary s = RunSummarise::summarise(runs[0], 1.4e-5);
    EXPECT_EQ(s.stableAfterS, 1332);
    // From then on the voltage stood at 96.5 V and 0.75 %: 97.22375, written 97.2238.
    EXPECT_NEAR(s.lampVStableMean, 97.2238, 1e-9);
    EXPECT_EQ(s.driftedOut, 0);
    EXPECT_EQ(s.rule.windowMinutes, 10);

    // Nine minutes are too few for a ten-minute window.
    const RunSummary short9 = RunSummarise::summarise(runs[1], 1.4e-5);
    EXPECT_FALSE(short9.stableAfterS.has_value());
    EXPECT_TRUE(std::isnan(short9.lampVStableMean));

    // A five-minute window at 0.02 %/min, two fifths of the climb: with v of the window
    // still climbing the share is v^2 (3 - 2v), 0.4 at v = 0.433, 130 s of a 300 s window;
    // stable from 900 + 300 - 130 = 1070 s on, the record at 1074 s.
    const QList<::Run> loose = judged(Header + lampRun(40, climbThenFlat), {5, 0.02});
    EXPECT_EQ(RunSummarise::summarise(loose[0], 1.4e-5).stableAfterS, 1074);
}

TEST(StableFigures, ADriftOutAndTheWindowOfRecordsKept) {
    // Flat for 20 minutes, a climb of 0.05 %/min for 10, flat again to 60.
    const auto outAndBack = [](double m) { return 0.05 * std::clamp(m - 20.0, 0.0, 10.0); };
    QList<::Run> runs = judged(Header + lampRun(60, outAndBack));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].stableAt, runs[0].started + 600);
    EXPECT_EQ(RunSummarise::summarise(runs[0], 1.4e-5).driftedOut, 1);

    LocalClock clock;
    const auto at = [&](int h, int m, int s) {
        return clock.instant(QDate(2024, 3, 7), QTime(h, m, s), false);
    };
    // Up to 10:15 the lamp never left the stable state; the run's own time to stable stays.
    RunSummary s = RunSummarise::summarise(
        RunSplit::window(runs, {std::nullopt, at(10, 15, 0), false})[0], 1.4e-5);
    EXPECT_EQ(s.driftedOut, 0);
    EXPECT_EQ(s.stableAfterS, 600);
    EXPECT_DOUBLE_EQ(s.lampVStableMean, 96.5);
    // From 10:05 to 10:09 it was not stable yet: no stable mean, but the time to stable.
    s = RunSummarise::summarise(RunSplit::window(runs, {at(10, 5, 0), at(10, 9, 0), false})[0],
                                1.4e-5);
    EXPECT_TRUE(std::isnan(s.lampVStableMean));
    EXPECT_EQ(s.stableAfterS, 600);

    // --from stable keeps each run from its first stable record on, and drops a run that
    // never was.
    runs += judged(Header + lampRun(
                                5, [](double) { return 0.0; }, wall(12, 0, 0)));
    const QList<::Run> kept = RunSplit::window(runs, {std::nullopt, std::nullopt, true});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].records.first().at, runs[0].started + 600);
    EXPECT_EQ(kept[0].records.size(), 500);
    EXPECT_TRUE(kept[0].records.first().stable);
}

} // namespace
