#include "ReportFixtures.h"

#include "report/RecordFacts.h"
#include "support/ProgramFolder.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

// The current's figures and its budget take only the records that measure the current: a
// line down, a dark spell and the pass in which the supply went off stand in neither.

namespace {

using namespace ReportFixtures;

// An hour of a quiet lamp (96.5 V, the shunt at 0.8 V, no difference) with the line down from
// 10:20 to 10:30 (its records repeat an old reading) and the supply off from 10:40 to 10:45:
// the pass at 10:40 read the lamp lit and the shunt after the supply went off, the passes after
// it a dark lamp. From 10:45 on the lamp is lit again.
struct Fixture {
    Fixture() {
        QByteArray content = Header;
        for (QDateTime t = wall(10, 0, 0); t < wall(11, 0, 0); t = t.addSecs(6)) {
            if (t >= wall(10, 20, 0) && t < wall(10, 30, 0))
                content += lineAt(t, "96.5000", "0.8", "0.800100", "0.0125");
            else if (t == wall(10, 40, 0))
                content += lineAt(t, "96.5000", "0.8", "0.000012", "-99.9985");
            else if (t > wall(10, 40, 0) && t < wall(10, 45, 0))
                content += lineAt(t, "0.0003", "0.8", "0.000000", "-100.0000");
            else if (t >= wall(10, 10, 0) && t != wall(10, 45, 0))
                // 10:10 is where the quiet lamp becomes stable; at 10:45, the pass in which
                // it came on again, it is not yet a measurement.
                content += quietAt(t), ++quietWhileStable;
            else
                content += quietAt(t);
        }
        folder.write("Data/L1230672024071.csv", content);
        const Result<RunFileContent> read =
            RunFileReader::read(folder.file("Data/L1230672024071.csv"), clock);
        EXPECT_TRUE(read.ok());
        RunLog log;
        log.lineDown.append(
            {wall(10, 20, 0).toSecsSinceEpoch(), wall(10, 30, 0).toSecsSinceEpoch()});
        const QList<::Run> runs = RunSplit::wholeRuns(*read, 300, log);
        EXPECT_EQ(runs.size(), 1);
        run = runs.first();
        RunSplit::markStable(run, {});
    }
    ProgramFolder folder;
    LocalClock clock{QTimeZone::utc()};
    ::Run run;
    int quietWhileStable = 0;
};

TEST(MeasuredCurrent, TheRunsFiguresLeaveOutThePassInWhichTheSupplyWentOff) {
    const Fixture f;
    const RunSummary s = RunSummarise::summarise(f.run, 1.4e-5);
    // Every pass that measured the current held it exactly.
    for (const double figure : {s.meanPct, s.stdPct, s.minPct, s.maxPct})
        EXPECT_EQ(figure, 0.0);
    EXPECT_EQ(s.inBandPct, 100.0);
    EXPECT_EQ(s.lampVMin, 96.5);
    EXPECT_EQ(s.lampVMax, 96.5);
    // The pass without current counts with the dark ones: 10:40 to 10:45, each record the
    // time since the one before.
    EXPECT_EQ(s.darkS, 5 * 60 + 6);
    EXPECT_EQ(s.lineDownS, 10 * 60);
    EXPECT_EQ(s.passes, 600);
    EXPECT_EQ(s.measurements, 600 - 100 - 51);
    EXPECT_EQ(s.lampVStableMean, 96.5);
}

TEST(MeasuredCurrent, TheBudgetTakesTheStableSpansMeasurementsOfTheCurrentAlone) {
    const Fixture f;
    LocalClock clock(QTimeZone::utc());
    RecordGatherer gatherer(clock, [](const QString&) {});
    const RecordFacts facts = gatherer.facts(f.run);
    EXPECT_TRUE(facts.stableSpan);
    EXPECT_EQ(facts.spanFrom, "2024/03/07 10:10:00");
    EXPECT_EQ(facts.budget.readings, f.quietWhileStable);
    EXPECT_NEAR(facts.budget.meanShuntV, 0.8, 1e-12);
}

TEST(MeasuredCurrent, ARunWithoutACurrentHasNoReadingsForItsBudget) {
    QByteArray content = Header;
    for (QDateTime t = wall(10, 0, 0); t < wall(10, 5, 0); t = t.addSecs(6))
        content += lineAt(t, "96.5000", "0.8", "0.000000", "-100.0000");
    ProgramFolder folder;
    folder.write("Data/L1230672024071.csv", content);
    LocalClock clock(QTimeZone::utc());
    const Result<RunFileContent> read =
        RunFileReader::read(folder.file("Data/L1230672024071.csv"), clock);
    ASSERT_TRUE(read.ok());
    ::Run run = RunSplit::wholeRuns(*read, 300).first();
    RunSplit::markStable(run, {});
    RecordGatherer gatherer(clock, [](const QString&) {});
    const RecordFacts facts = gatherer.facts(run);
    EXPECT_FALSE(facts.stableSpan);
    EXPECT_EQ(facts.spanFrom, "2024/03/07 10:00:00");
    EXPECT_EQ(facts.budget.readings, 0);
    EXPECT_FALSE(facts.budget.current.has_value());
    const RunSummary s = RunSummarise::summarise(run, 1.4e-5);
    EXPECT_EQ(s.measurements, 0);
    EXPECT_TRUE(std::isnan(s.meanPct));
}

} // namespace
