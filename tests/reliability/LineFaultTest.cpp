// A DVM that answers nonsense or nothing, and a line that dies, in the middle of a run.
#include "BenchWindow.h"
#include "common/NumberFormat.h"

#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Readings 201 to 500 are spoilt: passes 20 to 49 of the loop; the run stops at pass 60.
constexpr int FirstSpoilt = 201;
constexpr int LastSpoilt = 500;
constexpr qint64 StopMs = BenchWindow::LoopStartMs + 60 * BenchWindow::PassMs;

struct ReplyFault {
    const char* name;
    std::function<void(BenchConfig&)> bench;    // a fault of the bench itself
    std::optional<FaultyLine::Spoil> onTheLine; // or one made on the way
};

std::set<int> spoiltReadings() {
    std::set<int> numbers;
    for (int n = FirstSpoilt; n <= LastSpoilt; ++n)
        numbers.insert(n);
    return numbers;
}

TEST(ReplyFaults, TheLampStaysAtItsCurrentAndEveryPassIsRecorded) {
    const ReplyFault faults[] = {
        {"the DVM falls silent, then answers again",
         [](BenchConfig& c) { c.emptyReadings = spoiltReadings(); }, std::nullopt},
        {"line noise", [](BenchConfig& c) { c.garbageReadings = spoiltReadings(); }, std::nullopt},
        {"replies so late that each stands in front of the next",
         [](BenchConfig& c) { c.lateReadings = spoiltReadings(); }, std::nullopt},
        {"a bare line end", {}, FaultyLine::Spoil::EmptyLine},
        {"replies cut short", {}, FaultyLine::Spoil::Truncated},
        {"every reply twice", {}, FaultyLine::Spoil::Doubled},
        {"the reply before in front of each", {}, FaultyLine::Spoil::LeftOver},
    };
    for (const ReplyFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        BenchConfig config = BenchWindow::defaultConfig();
        if (fault.bench)
            fault.bench(config);
        BenchWindow b(config);
        if (fault.onTheLine)
            b.line.spoil(*fault.onTheLine, FirstSpoilt, LastSpoilt);

        // The current as the spoilt readings begin, and its widest swing while they last: a
        // reading that is no reading must not move the lamp.
        std::optional<double> before;
        double swing = 0;
        b.duringRun = [&] {
            const int reading = b.model.readingCount();
            if (reading == FirstSpoilt - 1 && !before)
                before = b.model.setCurrent();
            if (before && reading >= FirstSpoilt && reading <= LastSpoilt)
                swing = std::max(swing, std::fabs(b.model.setCurrent() - *before));
        };
        b.run(StopMs);

        b.expectSafeEnd();
        ASSERT_GE(b.passes(), 60);
        b.expectRecords(b.passes());
        ASSERT_TRUE(before.has_value());
        EXPECT_LT(swing, 0.01 * BenchWindow::Target);
        // Back in regulation once the replies are sound again.
        const Record last = RecordStyle::parse(b.runFileLines().last());
        EXPECT_LT(std::fabs(last[5].toNumber().value_or(0)), 0.005) << last[5].text.toStdString();
    }
}

TEST(LineFaults, APulledAdapterLeavesTheLoopRunningUntilLampOff) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 deadAt = BenchWindow::LoopStartMs + 20 * BenchWindow::PassMs;
    config.deadAfterMs = deadAt;
    BenchWindow b(config);
    int passesBefore = -1;
    double currentAtDeath = 0;
    b.duringRun = [&] {
        if (passesBefore < 0 && b.platform.elapsedMs() >= deadAt) {
            passesBefore = b.passes();
            currentAtDeath = b.model.setCurrent();
        }
    };
    const QString offByHand = QStringLiteral(
        "The ramp-down could not be sent to the supply: the lamp may still be at %1 A.\r\n"
        "Please switch the supply off by hand.");
    b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    b.run(deadAt + 30000);

    // No box in the loop; once the ramp-down, with the port opened again, still reached
    // nobody, one box says the supply must be switched off by hand.
    const QStringList boxes = b.platform.messageTexts();
    ASSERT_EQ(boxes.size(), 2) << boxes.join(" | ").toStdString();
    EXPECT_EQ(boxes[0], QStringLiteral("Are you sure you want to quit ?"));
    EXPECT_EQ(boxes[1], offByHand.arg(NumberText::plainSingle(static_cast<float>(currentAtDeath))));
    EXPECT_TRUE(b.platform.scriptDone());
    // The journal stays for the next start to ask again, and the event log says why.
    EXPECT_TRUE(b.folder.exists(QStringLiteral("Run.journal")));
    const QString events = QString::fromUtf8(b.folder.read(QStringLiteral("Data/Events.log")));
    EXPECT_TRUE(events.contains(QStringLiteral("serial line failed"))) << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("lamp off: the ramp-down did not reach the supply")))
        << events.toStdString();
    EXPECT_FALSE(b.line.isOpen());
    EXPECT_TRUE(b.w->cmdStart()->isEnabled());
    EXPECT_FALSE(b.w->cmdQuit()->isEnabled());
    EXPECT_TRUE(b.w->mnuComm()->isEnabled());
    EXPECT_LE(b.model.maxSetCurrent(), BenchWindow::MaxCurrent);
    // The supply heard nothing more: it holds what it had when the line died.
    EXPECT_EQ(b.model.setCurrent(), currentAtDeath);

    // The loop ran on after the line died, recording every pass at its usual pace, and the
    // status bar said that the readings repeat old ones.
    ASSERT_GT(passesBefore, 0);
    EXPECT_GT(b.passes(), passesBefore);
    // (the pass in flight when the line died, about 30 s of passes, and the stop's)
    EXPECT_LE(b.passes() - passesBefore, 30000 / 6600 + 2);
    b.expectRecords(b.passes());
    EXPECT_TRUE(b.statusByPass().last().contains(QStringLiteral("serial line failed")))
        << b.statusByPass().last().toStdString();
    EXPECT_FALSE(b.statusByPass().first().contains(QStringLiteral("serial line")));
    // The lamp test log has the stop.
    EXPECT_EQ(b.folder.lines(QStringLiteral("Data/LampInfo.csv")).size(), 2);
}

} // namespace

namespace {

QString eventsOf(const BenchWindow& b) {
    return QString::fromUtf8(b.folder.read(QStringLiteral("Data/Events.log")));
}

} // namespace

// A USB adapter that drops out and comes back under the same name: each pass after a failed
// one opens the port again, and as soon as it answers the readings and corrections resume.
TEST(LineFaults, ALineThatComesBackIsUsedAgain) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 gone = BenchWindow::LoopStartMs + 20 * BenchWindow::PassMs + 3000;
    const qint64 back = gone + 20000;
    config.vanishings.push_back({gone, back});
    config.driftPpmPerMinute = 60; // a supply that needs a correction every pass or two
    BenchWindow b(config);
    b.run(back + 12 * BenchWindow::PassMs);
    b.expectSafeEnd();
    b.expectRecords(b.passes());
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));

    const QStringList& status = b.statusByPass();
    const auto failed = std::find_if(status.begin(), status.end(), [](const QString& s) {
        return s.contains(QStringLiteral("serial line failed"));
    });
    ASSERT_NE(failed, status.end());
    const auto cameBack = std::find_if(failed, status.end(), [](const QString& s) {
        return s.contains(QStringLiteral("serial line back"));
    });
    ASSERT_NE(cameBack, status.end());
    // Nothing but the time and the lamp's warm-up.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Time Elapsed: [0-9:]+( \u2014 lamp [^\u2014]*)?$"))
            .match(status.last())
            .hasMatch())
        << status.last().toStdString();

    // The drifting supply is corrected again after the line came back (the ramp-down of
    // lamp off starts below 7.9 A).
    bool correctedAfter = false;
    for (const auto& c : b.model.log())
        correctedAfter |= c.ms > back && c.text.startsWith("PC ") && c.text.mid(3).toDouble() > 7.9;
    EXPECT_TRUE(correctedAfter);
    const QString events = eventsOf(b);
    EXPECT_TRUE(events.contains(QStringLiteral("serial line failed"))) << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("serial line back"))) << events.toStdString();
}

// A supply switched off at its front panel: the lamp goes dark, no correction chases the
// dark readings, and the status bar says so until the end of the run.
TEST(LineFaults, ASupplySwitchedOffMidRunIsNeverSilent) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.supplyOffAtMs = BenchWindow::LoopStartMs + 10 * BenchWindow::PassMs;
    BenchWindow b(config);
    double currentAtOff = -1;
    b.duringRun = [&] {
        if (currentAtOff < 0 && b.platform.elapsedMs() >= config.supplyOffAtMs)
            currentAtOff = b.model.setCurrent();
    };
    b.run(config.supplyOffAtMs + 10 * BenchWindow::PassMs);
    b.expectSafeEnd();
    const QString refused =
        QStringLiteral("\u2014 no correction: shunt reading 100.0 % below its calibrated value");
    EXPECT_FALSE(b.statusByPass().first().contains(refused));
    EXPECT_TRUE(b.statusByPass().last().endsWith(refused)) << b.statusByPass().last().toStdString();
    // The current stayed where it was when the lamp went dark, until lamp off.
    for (const auto& c : b.model.log())
        if (c.ms > config.supplyOffAtMs + BenchWindow::PassMs && c.text.startsWith("PC ")) {
            EXPECT_LE(c.text.mid(3).toDouble(), currentAtOff) << c.text.toStdString();
        }
    const QString events = eventsOf(b);
    EXPECT_EQ(events.count(QStringLiteral("corrections refused: shunt reading 100.0 % below its "
                                          "calibrated value")),
              1)
        << events.toStdString();
}

// The line fails in the pass that lamp off ends and is back by the ramp-down: lamp off opens
// the port again first, and the ramp-down reaches the supply.
TEST(LineFaults, LampOffOpensAFailedLineAgainFirst) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 stopAt = BenchWindow::LoopStartMs + 5 * BenchWindow::PassMs + 500;
    config.vanishings.push_back({stopAt + 1000, stopAt + 4000});
    BenchWindow b(config);
    b.run(stopAt);
    b.expectSafeEnd(); // the voltage off reached the supply, no box stood open
    EXPECT_TRUE(b.platform.messageTexts() == QStringList{"Are you sure you want to quit ?"})
        << b.platform.messageTexts().join(" | ").toStdString();
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_TRUE(b.statusByPass().last().contains(QStringLiteral("serial line failed")));
    // The whole ramp-down is on the bench's log, down to 0.
    QList<double> down;
    for (const auto& c : b.model.log())
        if (c.ms > stopAt + 4000 && c.text.startsWith("PC "))
            down << c.text.mid(3).toDouble();
    ASSERT_GE(down.size(), 53);
    EXPECT_EQ(down.last(), 0.0);
}
