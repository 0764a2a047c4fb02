#include "app/Module1.h"
#include "app/frmMain.h"
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "release/current/CurrentRelease.h"
#include "support/ProgramFolder.h"
#include "virtual/VirtualPlatform.h"

#include <QPixmap>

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
class BenchRun {
public:
    explicit BenchRun(const BenchConfig& config) : model(config) {
        folder.write(QStringLiteral("Resistor.txt"), "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n");
        folder.write(QStringLiteral("LampCal.ini"),
                     "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.79\r\n");
        line.follow(platform);
        w = std::make_unique<frmMain>(module, platform, line, release, folder.path());
        w->Form_Activate();
    }

    // Runs until "Turn Lamp Off" is confirmed in the first pass that begins at or after
    // `stopAtMs`. Each pass's relative current error is taken as the pass begins.
    void run(qint64 stopAtMs) {
        platform.expectInput(QStringLiteral("Please Enter Lamp Name"), QStringLiteral("L1"));
        platform.expectInput(QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
                             QStringLiteral("071"));
        platform.everyProcessEvents([this, stopAtMs] {
            // 10 readings of the baseline, then 10 a pass.
            const int readings = model.readingCount();
            if (readings < 10 || readings % 10 != 0 || readings == sampledAt)
                return;
            sampledAt = readings;
            errors.push_back(model.deliveredCurrent() / Target - 1);
            if (!stopped && platform.elapsedMs() >= stopAtMs) {
                stopped = true;
                platform.expectMessage(QStringLiteral("Are you sure you want to quit ?"),
                                       Platform::Button::Yes);
                w->cmdQuit_Click();
            }
        });
        w->cmdStart_Click();
    }

    int passes() const { return (model.readingCount() - 10) / 10; }

    ProgramFolder folder;
    VirtualPlatform platform;
    BenchModel model;
    BenchLine line{model};
    CurrentRelease release;
    Module1 module;
    std::unique_ptr<frmMain> w;
    std::vector<double> errors; // one a pass
    int sampledAt = -1;
    bool stopped = false;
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

// Not a check: leaves a picture of the window after 150 passes for a person to look at.
// Run with --gtest_also_run_disabled_tests.
} // namespace
