#include "ReportFixtures.h"

#include "report/ReportPictures.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ReportFixtures;

// 2000 passes 6 s apart, all on the calibrated voltage, but for a spike of +0.003 % at pass
// 500 and one of +0.05 % at pass 1500. The 99.9th percentile lies below 0.004 %, so the
// scale stays at +-0.004 % and the second spike lies beyond it. The lamp voltage steps from
// 96.5 V to 96.6 V halfway: its scale runs from 96.495 V to 96.605 V (the two values and
// a tenth of their distance more).
class RunPicture : public ::testing::Test {
protected:
    void SetUp() override {
        QByteArray content = Header;
        const QDateTime start(QDate(2024, 3, 7), QTime(8, 0, 0), Qt::UTC);
        for (int i = 0; i < Passes; ++i) {
            const char* percent = i == 500 ? "0.0030" : i == 1500 ? "0.0500" : "0.0000";
            content += lineAt(start.addSecs(6 * i), i < 1000 ? "96.5000" : "96.6000", "0.8",
                              "0.800000", percent);
        }
        const QList<::Run> found = runs(content);
        ASSERT_EQ(found.size(), 1);
        run_ = found[0];
        image_ = ReportPictures::runImage(run_, RunSummarise::summarise(run_, 1.4e-5), 1.4e-5,
                                          ReportPictures::ImageSize, &axes_);
    }

    // Where pass `i` and value `v` must be drawn, worked out from the panel's place and
    // the scale's ends alone.
    int column(int i) const {
        return axes_.percentPanel.left() + (6 * i) * (axes_.columns - 1) / (6 * (Passes - 1));
    }
    static int row(const QRect& panel, double low, double high, double v) {
        return panel.top() +
               static_cast<int>(std::lround((high - v) / (high - low) * (panel.height() - 1)));
    }
    int percentRow(double v) const { return row(axes_.percentPanel, -0.004, 0.004, v); }
    QColor at(int x, int y) const { return image_.pixelColor(x, y); }

    static constexpr int Passes = 2000;
    ::Run run_;
    QImage image_;
    RunPlot::Axes axes_;
};

TEST_F(RunPicture, ScaleOfAtLeastTheTrendPlotsSpan) {
    EXPECT_EQ(image_.size(), ReportPictures::ImageSize);
    EXPECT_DOUBLE_EQ(axes_.percentHigh, 0.004);
    EXPECT_DOUBLE_EQ(axes_.percentLow, -0.004);
    // Enough columns that two passes at most share one.
    EXPECT_GT(axes_.columns, Passes / 3);
    EXPECT_TRUE(axes_.percentPanel.contains(axes_.percentPanel.left() + axes_.columns - 1,
                                            axes_.percentPanel.top()));
}

TEST_F(RunPicture, TheSpikeAndTheBandWhereTheyMustBe) {
    // The spike of pass 500 stands in its column up to +0.003 %, nowhere else.
    const int spike = column(500);
    EXPECT_EQ(at(spike, percentRow(0.003)), RunPlot::PercentColour);
    EXPECT_EQ(at(spike, percentRow(0.0015)), RunPlot::PercentColour);
    EXPECT_NE(at(spike, percentRow(0.0035)), RunPlot::PercentColour);

    // A quiet column: the trace on 0 %, the band to +-0.0014 %, white beyond it.
    const int quiet = column(1000);
    EXPECT_EQ(at(quiet, percentRow(0)), RunPlot::PercentColour);
    for (const double inside : {0.0013, 0.0007, -0.0007, -0.0013})
        EXPECT_EQ(at(quiet, percentRow(inside)), RunPlot::BandColour) << inside;
    for (const double outside : {0.0016, 0.0025, -0.0016, -0.0025}) {
        const QColor c = at(quiet, percentRow(outside));
        EXPECT_NE(c, RunPlot::BandColour) << outside;
        EXPECT_NE(c, RunPlot::PercentColour) << outside;
        EXPECT_GT(c.lightness(), 200) << outside;
    }

    // The lamp voltage in blue, before and after its step.
    EXPECT_NEAR(axes_.voltLow, 96.495, 1e-9);
    EXPECT_NEAR(axes_.voltHigh, 96.605, 1e-9);
    const auto volt = [&](double v) { return row(axes_.voltPanel, 96.495, 96.605, v); };
    EXPECT_EQ(at(spike, volt(96.5)), RunPlot::VoltColour);
    EXPECT_NE(at(spike, volt(96.6)), RunPlot::VoltColour);
    EXPECT_EQ(at(column(1500), volt(96.6)), RunPlot::VoltColour);
    EXPECT_NE(at(column(1500), volt(96.5)), RunPlot::VoltColour);
}

TEST_F(RunPicture, BeyondTheScaleMarkedAtItsEdge) {
    const int beyond = column(1500);
    const int top = axes_.percentPanel.top();
    EXPECT_EQ(at(beyond, top + 2), RunPlot::EdgeMarkColour);
    // The trace runs up to the edge beneath the mark.
    EXPECT_EQ(at(beyond, percentRow(0.003)), RunPlot::PercentColour);
    // Nothing marks the quiet columns.
    EXPECT_NE(at(column(1000), top + 2), RunPlot::EdgeMarkColour);
    EXPECT_NE(at(column(500), top + 2), RunPlot::EdgeMarkColour);
}

TEST(RunPictureSparse, AShortRunsPassesAreJoined) {
    // Three passes far fewer than the columns: 0 %, +0.002 %, 0 %. Halfway between the first
    // two the line stands at +0.001 %, in a column no pass falls into.
    const QDateTime start(QDate(2024, 3, 7), QTime(8, 0, 0), Qt::UTC);
    const QByteArray content = Header + lineAt(start, "96.5", "0.8", "0.8", "0.0000") +
                               lineAt(start.addSecs(6), "96.5", "0.8", "0.8", "0.0020") +
                               lineAt(start.addSecs(12), "96.5", "0.8", "0.8", "0.0000");
    const QList<::Run> found = runs(content);
    ASSERT_EQ(found.size(), 1);
    RunPlot::Axes a;
    const QImage image = ReportPictures::runImage(
        found[0], RunSummarise::summarise(found[0], 1.4e-5), 1.4e-5, ReportPictures::ImageSize, &a);
    const QRect& p = a.percentPanel;
    const int x = p.left() + (a.columns - 1) / 4;
    const int y = p.top() + static_cast<int>(std::lround(0.003 / 0.008 * (p.height() - 1)));
    bool red = false;
    for (int dy = -1; dy <= 1; ++dy)
        red = red || image.pixelColor(x, y + dy) == RunPlot::PercentColour;
    EXPECT_TRUE(red);
    // Nothing below the line there.
    EXPECT_NE(image.pixelColor(x, p.center().y() + 20), RunPlot::PercentColour);
}

TEST(RunPictureScale, ReadingsNearTheLargestSingleStillDraw) {
    // A damaged file may hold any reading a single can: the scales must still end.
    const QDateTime start(QDate(2024, 3, 7), QTime(8, 0, 0), Qt::UTC);
    QByteArray content = Header;
    for (int i = 0; i < 5; ++i)
        content +=
            lineAt(start.addSecs(6 * i), "3.3e38", "0.8", "0.8", i == 3 ? "-3.4e38" : "3.4e38");
    const QList<::Run> found = runs(content);
    ASSERT_EQ(found.size(), 1);
    RunPlot::Axes a;
    ReportPictures::runImage(found[0], RunSummarise::summarise(found[0], 1.4e-5), 1.4e-5,
                             ReportPictures::ImageSize, &a);
    EXPECT_LT(a.voltLow, a.voltHigh);
    EXPECT_LT(a.percentLow, a.percentHigh);
}

TEST(RunPictureScale, WidensToTheOuterPercentiles) {
    // 0.1 % of the passes beyond 0.004 % on either side may lie outside; more widen the scale.
    QByteArray content = Header;
    const QDateTime start(QDate(2024, 3, 7), QTime(8, 0, 0), Qt::UTC);
    for (int i = 0; i < 1001; ++i) {
        const QString percent =
            QString::number(-0.01 + 0.02 * i / 1000.0, 'f', 5); // -0.01 to +0.01 evenly
        content += lineAt(start.addSecs(6 * i), "96.5", "0.8", "0.8", percent);
    }
    const QList<::Run> found = runs(content);
    ASSERT_EQ(found.size(), 1);
    RunPlot::Axes axes;
    ReportPictures::runImage(found[0], RunSummarise::summarise(found[0], 1.4e-5), 1.4e-5,
                             ReportPictures::ImageSize, &axes);
    // The 0.1 and 99.9 percentiles of 1001 even steps: one step in from either end.
    EXPECT_NEAR(axes.percentLow, -0.00998, 1e-12);
    EXPECT_NEAR(axes.percentHigh, 0.00998, 1e-12);
}

TEST(RunPictureStable, TheMomentTheLampBecameStableAcrossBothPanels) {
    QByteArray content = Header;
    const QDateTime start(QDate(2024, 3, 7), QTime(8, 0, 0), Qt::UTC);
    for (int i = 0; i < 2000; ++i)
        content += quietAt(start.addSecs(6 * i));
    ::Run run = runs(content).first();
    run.stableAt = run.records[1000].at;
    RunPlot::Axes a;
    const QImage image = ReportPictures::runImage(run, RunSummarise::summarise(run, 1.4e-5), 1.4e-5,
                                                  ReportPictures::ImageSize, &a);
    const auto marked = [&](int pass, const QRect& panel) {
        const int x = panel.left() + (6 * pass) * (a.columns - 1) / (6 * 1999) * a.columnWidth +
                      a.columnWidth / 2;
        int n = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            n += image.pixelColor(x, y) == RunPlot::StableColour ? 1 : 0;
        return n;
    };
    // Dashed, and behind the traces: much of each panel's height, none elsewhere.
    EXPECT_GT(marked(1000, a.percentPanel), a.percentPanel.height() / 4);
    EXPECT_GT(marked(1000, a.voltPanel), a.voltPanel.height() / 4);
    EXPECT_EQ(marked(500, a.percentPanel), 0);
    EXPECT_EQ(marked(1500, a.voltPanel), 0);
}

TEST(HistoryPicture, EachRunWhereItsHoursAndVoltageSay) {
    LampHistoryEntry lamp;
    lamp.lamp = "L";
    lamp.references = {{8000, 0.8, 100.0, false}};
    for (const auto& [hours, volts] : {std::pair{0.0, 100.0}, {10.0, 100.3}, {20.0, 100.6}}) {
        HistoryRun run;
        run.calShuntVoltage = 0.8;
        run.milliamps = 8000;
        run.stableHours = hours;
        run.lampVStableMean = volts;
        run.changePct = volts - 100.0;
        run.overAgeing = volts > 100.5;
        lamp.runs.append(run);
    }
    HistoryPlot::Axes a;
    const QImage image = ReportPictures::historyImage(lamp, 0.5, ReportPictures::ImageSize, &a);
    ASSERT_EQ(a.panels.size(), 1);
    const HistoryPlot::Panel& p = a.panels[0];
    EXPECT_DOUBLE_EQ(p.reference, 100.0);
    // The scale takes in the runs and the limit with room to spare.
    EXPECT_LT(p.voltLow, 99.5);
    EXPECT_GT(p.voltHigh, 100.6);
    EXPECT_LT(a.hoursLow, 0.0);
    EXPECT_GT(a.hoursHigh, 20.0);
    const auto x = [&](double h) {
        return p.rect.left() +
               static_cast<int>(std::lround((h - a.hoursLow) / (a.hoursHigh - a.hoursLow) *
                                            (p.rect.width() - 1)));
    };
    const auto y = [&](double v) {
        return p.rect.top() +
               static_cast<int>(std::lround((p.voltHigh - v) / (p.voltHigh - p.voltLow) *
                                            (p.rect.height() - 1)));
    };
    for (const HistoryRun& run : lamp.runs)
        EXPECT_EQ(image.pixelColor(x(*run.stableHours), y(run.lampVStableMean)),
                  HistoryPlot::RunColour)
            << *run.stableHours;
    // The limits either side of the reference, dashed, and the reference itself.
    const auto along = [&](double v, const QColor& colour) {
        int n = 0;
        for (int px = x(2); px < x(8); ++px)
            n += image.pixelColor(px, y(v)) == colour ? 1 : 0;
        return n;
    };
    EXPECT_GT(along(100.5, HistoryPlot::LimitColour), 0);
    EXPECT_GT(along(99.5, HistoryPlot::LimitColour), 0);
    EXPECT_EQ(along(100.0, HistoryPlot::ReferenceColour), x(8) - x(2));
    // A run at another current is not drawn against this reference; nothing is drawn without
    // hours where the stable mean stands.
    lamp.runs[0].milliamps = 7900;
    EXPECT_FALSE(HistoryPlot(lamp, 0.5).isEmpty());
    for (HistoryRun& run : lamp.runs)
        run.stableHours.reset();
    EXPECT_TRUE(HistoryPlot(lamp, 0.5).isEmpty());
}

TEST(PngNames, OneFileOrNumberedBeforeTheSuffix) {
    EXPECT_EQ(ReportPictures::pngPaths("out/run.png", 1), QStringList({"out/run.png"}));
    EXPECT_EQ(ReportPictures::pngPaths("out/run.png", 2),
              QStringList({"out/run-1.png", "out/run-2.png"}));
    EXPECT_EQ(ReportPictures::pngPaths("out.d/run", 2),
              QStringList({"out.d/run-1", "out.d/run-2"}));
}

} // namespace
