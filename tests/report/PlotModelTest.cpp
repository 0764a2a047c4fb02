#include "ReportFixtures.h"

#include "report/RunPlotModel.h"

#include <gtest/gtest.h>

namespace {

using namespace ReportFixtures;

// 2001 passes 6 s apart: on the calibrated voltage but for -0.02 % at pass 10 and +0.05 % at
// pass 1000; the lamp at 96.500, 96.501, 96.502 V in turn. Five columns take 500 passes
// each, the last pass a column of its own.
::Run passes() {
    QByteArray content = Header;
    const QDateTime start(QDate(2024, 3, 7), QTime(8, 0, 0), Qt::UTC);
    for (int i = 0; i <= 2000; ++i)
        content += lineAt(start.addSecs(6 * i), QString::number(96.5 + 0.001 * (i % 3), 'f', 4),
                          "0.8", "0.8",
                          i == 10     ? "-0.0200"
                          : i == 1000 ? "0.0500"
                                      : "0.0000");
    return runs(content).first();
}

TEST(RunPlotModel, ScalesAndColumnsInNumbers) {
    const ::Run run = passes();
    const RunPlotModel model(run, 1.4e-5);
    EXPECT_DOUBLE_EQ(model.bandPct(), 0.0014);
    // One pass either way is less than the outer tenth of a percent: the percent scale stays
    // at the trend plot's, the voltage scale at its least half-span round the middle.
    EXPECT_DOUBLE_EQ(model.percentScale().low, -0.004);
    EXPECT_DOUBLE_EQ(model.percentScale().high, 0.004);
    EXPECT_NEAR(model.voltScale().low, 96.496, 1e-9);
    EXPECT_NEAR(model.voltScale().high, 96.506, 1e-9);
    EXPECT_EQ(model.t1() - model.t0(), 12000);

    for (const auto& [pass, column] : {std::pair{0, 0}, {499, 0}, {500, 1}, {1999, 3}, {2000, 4}})
        EXPECT_EQ(model.columnOf(model.t0() + 6 * pass, 5), column) << pass;
    const std::vector<RunPlotModel::Column> percent = model.percentColumns(5);
    ASSERT_EQ(percent.size(), 5u);
    EXPECT_EQ(percent[0].count, 500);
    EXPECT_DOUBLE_EQ(percent[0].low, -0.02);
    EXPECT_DOUBLE_EQ(percent[0].high, 0);
    EXPECT_DOUBLE_EQ(percent[0].mean(), -0.02 / 500);
    EXPECT_TRUE(percent[0].below);
    EXPECT_FALSE(percent[0].above);
    EXPECT_TRUE(percent[2].above);
    EXPECT_DOUBLE_EQ(percent[2].high, 0.05);
    EXPECT_FALSE(percent[1].above || percent[1].below || percent[3].above || percent[3].below);
    EXPECT_EQ(percent[4].count, 1);

    const std::vector<RunPlotModel::Column> volts = model.voltColumns(5);
    EXPECT_DOUBLE_EQ(volts[1].low, 96.5);
    EXPECT_DOUBLE_EQ(volts[1].high, 96.502);
    EXPECT_NEAR(volts[1].mean(), 96.501, 1e-5);
    EXPECT_FALSE(volts[1].above || volts[1].below);
}

TEST(RunPlotModel, TheStableMarkAndALoneInstant) {
    ::Run run = passes();
    EXPECT_FALSE(RunPlotModel(run, 1.4e-5).stableAt().has_value());
    run.stableAt = run.started + 600;
    EXPECT_EQ(RunPlotModel(run, 1.4e-5).stableAt(), run.started + 600);
    // Cut by --from after the lamp became stable, the run has no moment to mark.
    run.records.remove(0, 200);
    EXPECT_FALSE(RunPlotModel(run, 1.4e-5).stableAt().has_value());

    run.records.resize(1);
    const RunPlotModel one(run, 1.4e-5);
    EXPECT_EQ(one.columnOf(one.t0(), 7), 3);
    EXPECT_EQ(one.percentColumns(7)[3].count, 1);
}

} // namespace
