#include "app/frmMain.h"
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "release/current/CurrentRelease.h"
#include "support/RigFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr double Target = 7.9;
constexpr double Band = 1.4e-5; // of the calibrated shunt voltage, and so of the current
constexpr qint64 Hour = 3600 * 1000;

// The real program, from "Turn Lamp On and Monitor" to "Turn Lamp Off", against the simulated
// bench in virtual time: 7.9 A through the bench's 0.1 ohm shunt.
class BenchRun : public ReleaseRig<CurrentRelease> {
public:
    explicit BenchRun(const BenchConfig& config)
        : ReleaseRig(WindowRig::oneSystem("7.9", "0.79")), line(rig.bench(config)) {
        rig.open(line);
    }

    // Runs until "Turn Lamp Off" is confirmed in the first pass that begins at or after
    // `stopAtMs`. Each pass's relative current error is taken as the pass begins.
    void run(qint64 stopAtMs) {
        platform.expectInput(QStringLiteral("Please Enter Lamp Name"), QStringLiteral("L1"));
        platform.expectInput(QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
                             QStringLiteral("071"));
        rig.onEvents([this] {
            // 10 readings of the baseline, then 10 a pass.
            const int readings = model.readingCount();
            passBegins = readings >= 10 && readings % 10 == 0 && readings != sampledAt;
            if (!passBegins)
                return;
            sampledAt = readings;
            errors.push_back(model.deliveredCurrent() / Target - 1);
        });
        rig.stopWhen([this, stopAtMs] { return passBegins && platform.elapsedMs() >= stopAtMs; });
        w->cmdStart_Click();
    }

    int passes() const { return (model.readingCount() - 10) / 10; }

    BenchLine& line;
    BenchModel& model = rig.model();
    std::vector<double> errors; // one a pass
    int sampledAt = -1;
    bool passBegins = false;
};

BenchConfig drifting() {
    BenchConfig config;
    config.seed = 7;
    config.gainError = 2e-4;
    config.driftPpmPerMinute = 3;
    return config;
}

TEST(MonitorBench, HoldsADriftingSupplyInItsBandForAnHour) {
    // Left alone at 7.9 A, the same supply leaves the band at once and keeps drifting.
    BenchModel alone(drifting());
    alone.receive("*RST\r\nGRST\rADR 6\rOUT ON\rPV 140\r\nPC 7.9\r");
    alone.advanceTo(Hour);
    EXPECT_GT(std::fabs(alone.deliveredCurrent() / Target - 1), 20 * Band);

    BenchRun run(drifting());
    run.run(Hour);
    const int passes = run.passes();
    ASSERT_GT(passes, 500); // an hour of 6.6 s passes
    ASSERT_EQ(static_cast<int>(run.errors.size()), passes);

    // A few passes take out the gain error; from then on each pass finds the current where
    // the pass before left it, moved by one pass of drift (0.3 ppm) and judged through the
    // DVM's noise (1.7 ppm for a mean of five): never far outside the band.
    double worst = 0;
    int outside = 0;
    for (int i = 10; i < passes; ++i) {
        worst = std::max(worst, std::fabs(run.errors[i]));
        outside += std::fabs(run.errors[i]) > Band;
    }
    EXPECT_LT(worst, 1.5 * Band);
    EXPECT_LT(outside, passes / 10);
    EXPECT_LE(run.model.maxSetCurrent(), 8.3);

    // One record a pass under one header; the lamp off at the end.
    EXPECT_EQ(run.folder.lines("Data/L10232012071.csv").size(), passes + 1);
    EXPECT_EQ(run.model.setCurrent(), 0);
    EXPECT_EQ(run.model.voltageSetting(), 0);
    EXPECT_FALSE(run.line.isOpen());
}

} // namespace
