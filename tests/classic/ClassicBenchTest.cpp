/*
 * Runs the release's main window against a simulated bench on a virtual clock, then judges the run
 * by the files it wrote and the commands the bench logged. Each test builds a bench configuration
 * and a settings text, and the fixture opens the window on the resulting line. A run queues its
 * file name answer and stop condition before the start click, because the click returns only after
 * the run has ended.
 */
#include "app/frmMain.h"
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "release/classic/ClassicRelease.h"
#include "support/RigFixture.h"

#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// TessalineClassic against a simulated bench: runs started with the proposed file name,
// stopped after `minutes` of monitoring.
struct ClassicBench : ReleaseRig<ClassicRelease> {
    // The second settings value depends on how the first text begins: a current of 0.3 gets 0.03,
    // any other gets 0.79.
    ClassicBench(const BenchConfig& config, const QByteArray& reg)
        : ReleaseRig(
              {reg, WindowRig::settings(reg.startsWith("\"Current\",0.3") ? "0.03" : "0.79")}),
          line(rig.bench(config)) {
        rig.open(line);
        rig.answerNames(QStringLiteral("C1"));
    }
    void run(double minutes) {
        // Minutes become virtual milliseconds counted from now, so 0.5 ends the run 30,000 ms
        // later and a second run gets its own full span.
        const qint64 end = platform.elapsedMs() + static_cast<qint64>(minutes * 60000);
        rig.stopWhen([this, end] {
            if (platform.elapsedMs() < end)
                return false;
            // The current has to be sampled here, while the lamp is still on: the ramp down after
            // the stop brings it to zero.
            currentAtStop = model.deliveredCurrent();
            return true;
        });
        platform.expectInput("Please Enter A Name For The Output File", "LampCal.CSV");
        w->cmdStart_Click();
    }

    BenchLine& line;
    // Members are initialised in declaration order, so this must stay below line, whose
    // initialiser sets up the bench.
    BenchModel& model = rig.model();
    // Stays negative until a stop condition has been met, so it cannot pass for a dark lamp's 0.
    double currentAtStop = -1;
};

BenchConfig classicBench() {
    BenchConfig c;
    c.release = BenchConfig::Release::Classic;
    return c;
}

TEST(ClassicBench, TwoRunsAcceptingTheProposedNameShareOneFile) {
    BenchConfig quiet = classicBench();
    quiet.quiet = true;
    ClassicBench b(quiet, "\"Current\",0.3\r\n\"A\",\"0.1\"\r\n");
    b.run(0.5);
    const QStringList first = b.folder.lines("Data/LampCal.CSV");
    b.run(0.5);
    const QStringList both = b.folder.lines("Data/LampCal.CSV");
    ASSERT_GT(first.size(), 2);
    EXPECT_EQ(both.count(first[0]), 1); // one header
    // The second run may only append: the first run's lines must still stand unchanged at the top.
    EXPECT_EQ(both.mid(0, first.size()), first);
    EXPECT_GT(both.size(), first.size() + 1);
    for (const QString& record : both.mid(1))
        EXPECT_TRUE(record.contains(QRegularExpression(",\"0\\.\\d{6}\",0\\.03,")))
            << record.toStdString();
    EXPECT_EQ(b.folder.lines("Data/LampInfo.csv").size(), 3);
}

TEST(ClassicBench, RegulatesItsOwnSupply) {
    ClassicBench b(classicBench(), "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n");
    // The band is 3e-5 of 7.9 A, about 0.00024 A. An uncorrected error of 200 ppm would be about
    // 0.0016 A and fail.
    b.run(30);
    // The supply's gain error is 200 ppm: held, the lamp gets its 7.9 A within the band.
    EXPECT_LT(std::fabs(b.currentAtStop / 7.9 - 1), 3e-5) << b.currentAtStop;
    EXPECT_EQ(b.model.deliveredCurrent(), 0.0); // and lamp off ramped it down
    EXPECT_LE(b.model.maxSetCurrent(), 8.3);
    bool corrected = false;
    // A supply giving 200 ppm too much needs 7.9 / 1.0002, about 7.8984, so a correction starts
    // with 7.89. The ramp itself goes from 7.800004 straight to 7.9.
    for (const auto& c : b.model.log())
        corrected |= c.text.startsWith("ISET 7.89");
    EXPECT_TRUE(corrected);
}

TEST(ClassicBench, RampsUpInIsetCommands) {
    BenchConfig quiet = classicBench();
    quiet.quiet = true;
    ClassicBench b(quiet, "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n");
    b.run(0.1);
    QStringList ramp;
    bool on = false;
    // The ramp is what lies between "VSET 120" and the next "*CLS"; commands before the voltage is
    // set do not count.
    for (const auto& c : b.model.log()) {
        if (c.text == "VSET 120") {
            EXPECT_TRUE(c.crlf);
            on = true;
        } else if (on && c.text == "*CLS") {
            break;
        } else if (on) {
            EXPECT_FALSE(c.crlf) << c.text.toStdString();
            ramp << QString::fromLatin1(c.text);
        }
    }
    // 52 steps of 0.15 A reach 7.8 and one last command sets 7.9, which makes 53. The sum's
    // rounding error shows as 7.800004.
    ASSERT_EQ(ramp.size(), 53);
    EXPECT_EQ(ramp.first(), QStringLiteral("ISET 0.15"));
    EXPECT_EQ(ramp.mid(51), (QStringList{"ISET 7.800004", "ISET 7.9"}));
}

TEST(ClassicBench, ASupplyOfTheOtherCommandSetStaysDark) {
    BenchConfig other = classicBench();
    other.otherSupply = true;
    ClassicBench b(other, "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n");
    b.run(5);
    EXPECT_EQ(b.currentAtStop, 0.0);
    // The dark lamp's readings are far off: no correction chases them.
    for (const auto& c : b.model.log())
        EXPECT_FALSE(c.text.startsWith("ISET 8.")) << c.text.toStdString();
}

} // namespace
