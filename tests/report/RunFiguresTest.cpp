#include "ReportFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ReportFixtures;

// Five passes 6 s apart at 0.8 V, worked out by hand:
//   percent 0.0010 0.0020 0.0030 -0.0010 0.0000: mean 0.001, deviations 0 1 2 -2 -1 (e-3),
//   sample variance 10e-6 / 4, standard deviation 0.00158114;
//   shunt errors 1.1e-5 1.2e-5 -1.1e-5 -1.2e-5 0 against a band of 1.12e-5: 3 of 5 inside;
//   lamp voltage against t - 12 s = -12 -6 0 6 12: sum of products 0.0054 V s over
//   sum of squares 360 s^2, 1.5e-5 V/s or 0.054 V/h.
QByteArray fivePasses() {
    return Header + line("2024/03/07", "10:00:00", "96.5000", "0.8", "0.800011", "0.0010") +
           line("2024/03/07", "10:00:06", "96.5001", "0.8", "0.800012", "0.0020") +
           line("2024/03/07", "10:00:12", "96.5003", "0.8", "0.799989", "0.0030") +
           line("2024/03/07", "10:00:18", "96.5002", "0.8", "0.799988", "-0.0010") +
           line("2024/03/07", "10:00:24", "96.5004", "0.8", "0.800000", "0.0000");
}

TEST(RunFigures, WorkedOutByHand) {
    const RunSummary s = onlyRun(fivePasses());
    EXPECT_EQ(s.passes, 5);
    EXPECT_EQ(s.durationS, 24);
    EXPECT_EQ(s.start, "2024/03/07 10:00:00");
    EXPECT_EQ(s.end, "2024/03/07 10:00:24");
    EXPECT_DOUBLE_EQ(s.calShuntVoltage, 0.8);
    EXPECT_NEAR(s.meanPct, 0.001, 1e-15);
    EXPECT_NEAR(s.stdPct, std::sqrt(2.5e-6), 1e-12);
    EXPECT_DOUBLE_EQ(s.minPct, -0.001);
    EXPECT_DOUBLE_EQ(s.maxPct, 0.003);
    EXPECT_DOUBLE_EQ(s.inBandPct, 60.0);
    EXPECT_DOUBLE_EQ(s.inScalePct, 100.0);
    EXPECT_DOUBLE_EQ(s.lampVFirst, 96.5);
    EXPECT_DOUBLE_EQ(s.lampVLast, 96.5004);
    EXPECT_DOUBLE_EQ(s.lampVMin, 96.5);
    EXPECT_DOUBLE_EQ(s.lampVMax, 96.5004);
    EXPECT_NEAR(s.lampVDriftPerH, 0.054, 1e-9);
    EXPECT_EQ(s.gaps, 0);
    EXPECT_EQ(s.longestGapS, 0);
}

TEST(RunFigures, InBandShareAtTheBandsEdges) {
    // --band widens or narrows the band; the same five passes.
    const struct {
        double fraction;
        double inBand;
    } cases[] = {
        {1.4e-5, 60.0},  // 1.12e-5 V: 1.1e-5 inside, 1.2e-5 outside
        {2.0e-5, 100.0}, // 1.6e-5 V: all inside
        {1.0e-5, 20.0},  // 0.8e-5 V: only the pass on the calibrated voltage
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(onlyRun(fivePasses(), c.fraction).inBandPct, c.inBand) << c.fraction;

    // On the band's edge a pass is outside, as the loop would correct it: with a calibrated
    // voltage of 1 V and the band 2^-10 wide, 1 + 2^-10 lies on the edge, exactly in singles.
    const QByteArray edge = Header +
                            line("2024/03/07", "10:00:00", "96.5", "1", "1.0009765625", "0.0977") +
                            line("2024/03/07", "10:00:06", "96.5", "1", "1.00097632", "0.0976");
    EXPECT_DOUBLE_EQ(onlyRun(edge, 0.0009765625).inBandPct, 50.0);
}

TEST(RunFigures, InScaleShareCountsTheTrendPlotsEdgesAsInside) {
    const QByteArray content = Header +
                               line("2024/03/07", "10:00:00", "96.5", "0.8", "0.8", "0.0040") +
                               line("2024/03/07", "10:00:06", "96.5", "0.8", "0.8", "-0.0040") +
                               line("2024/03/07", "10:00:12", "96.5", "0.8", "0.8", "0.0041") +
                               line("2024/03/07", "10:00:18", "96.5", "0.8", "0.8", "-0.0041");
    EXPECT_DOUBLE_EQ(onlyRun(content).inScalePct, 50.0);
}

TEST(RunFigures, OnePassHasNoSpreadAndNoDrift) {
    const RunSummary s =
        onlyRun(Header + line("2024/03/07", "10:00:00", "96.5", "0.8", "0.8", "0.0010"));
    EXPECT_EQ(s.passes, 1);
    EXPECT_EQ(s.durationS, 0);
    EXPECT_TRUE(std::isnan(s.stdPct));
    EXPECT_TRUE(std::isnan(s.lampVDriftPerH));
    EXPECT_DOUBLE_EQ(s.meanPct, 0.001);
}

TEST(RunFigures, MissingRecordsAgainstTheMedianPeriod) {
    // Periods 7 7 7 14 7 7 21 7: median 7, so more than 10.5 s lost a record.
    QByteArray content = Header;
    for (const int t : {0, 7, 14, 21, 35, 42, 49, 70, 77})
        content += quietAt(wall(10, 0, 0).addSecs(t));
    const RunSummary s = onlyRun(content);
    EXPECT_EQ(s.gaps, 2);
    EXPECT_EQ(s.longestGapS, 21);
}

TEST(RunFigures, RunsSplitWhereTimeBreaks) {
    const struct {
        const char* what;
        qint64 secondsBetween; // from the first run's last record to the second's first
        int runs;
    } cases[] = {
        {"a restart at 7.9 A", 49, 2},   {"29 s", 29, 1},
        {"30 s, the gap itself", 30, 1}, {"31 s", 31, 2},
        {"the clock set back", -60, 2},
    };
    for (const auto& c : cases) {
        QByteArray content = Header;
        for (int i = 0; i < 3; ++i)
            content += quietAt(wall(10, 0, 0).addSecs(6 * i));
        const QDateTime second = wall(10, 0, 12).addSecs(c.secondsBetween);
        for (int i = 0; i < 3; ++i)
            content += quietAt(second.addSecs(6 * i));
        const QList<::Run> found = runs(content, 30);
        ASSERT_EQ(found.size(), c.runs) << c.what;
        if (c.runs == 2) {
            EXPECT_EQ(found[0].records.size(), 3) << c.what;
            EXPECT_EQ(found[1].records.first().line, 5) << c.what;
        } else {
            EXPECT_EQ(RunSummarise::summarise(found[0], 1.4e-5).durationS,
                      12 + c.secondsBetween + 12)
                << c.what;
        }
    }

    // Another system means another run, however soon it starts.
    const QByteArray otherSystem = Header + quietAt(wall(10, 0, 0)) +
                                   line("2024/03/07", "10:00:06", "96.5", "0.79", "0.79", "0");
    EXPECT_EQ(runs(otherSystem).size(), 2);
}

TEST(RunFigures, WindowKeepsTheRecordsFromTo) {
    // Eleven passes from 10:00:00 to 10:01:00, then a second run from 10:05:00.
    QByteArray content = Header;
    for (int i = 0; i <= 10; ++i)
        content += lineAt(wall(10, 0, 0).addSecs(6 * i),
                          QStringLiteral("96.50%1").arg(i, 2, 10, QLatin1Char('0')), "0.8", "0.8",
                          "0.0000");
    for (int i = 0; i < 3; ++i)
        content += quietAt(wall(10, 5, 0).addSecs(6 * i));
    const RunFileContent read = ReportFixtures::read(content);
    LocalClock clock;
    const auto at = [&](int h, int m, int s) {
        return clock.instant(QDate(2024, 3, 7), QTime(h, m, s), false);
    };

    // Both ends belong to the window.
    QList<::Run> found = RunSplit::split(read, 30, at(10, 0, 12), at(10, 0, 42));
    ASSERT_EQ(found.size(), 1);
    RunSummary s = RunSummarise::summarise(found[0], 1.4e-5);
    EXPECT_EQ(s.passes, 6);
    EXPECT_EQ(s.start, "2024/03/07 10:00:12");
    EXPECT_EQ(s.end, "2024/03/07 10:00:42");
    EXPECT_DOUBLE_EQ(s.lampVFirst, 96.5002);
    EXPECT_DOUBLE_EQ(s.lampVLast, 96.5007);

    // A window from the middle of the first run to the middle of the second keeps both,
    // and only --from leaves the second run whole.
    found = RunSplit::split(read, 30, at(10, 0, 55), at(10, 5, 7));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].records.size(), 1);
    EXPECT_EQ(found[1].records.size(), 2);
    found = RunSplit::split(read, 30, at(10, 2, 0), std::nullopt);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].records.size(), 3);

    EXPECT_TRUE(RunSplit::split(read, 30, at(11, 0, 0), std::nullopt).isEmpty());
}

} // namespace
