#include "ReportFixtures.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace ReportFixtures;

// Run files hold the machine's local time. In Berlin the clock goes back from 03:00 to
// 02:00 on 27 October 2024 (01:00 UTC) and forward from 02:00 to 03:00 on 31 March 2024.
class DaylightSaving : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("TZ");
        hadTz_ = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }

    // Passes every `step` seconds of real time from `first` to `last` (UTC), written as a
    // Berlin clock shows them: one hour ahead of UTC in winter, two in summer.
    static QByteArray passes(const QDateTime& first, const QDateTime& last, int step,
                             const QDateTime& summerFrom, const QDateTime& summerTo) {
        QByteArray content = Header;
        for (QDateTime t = first; t <= last; t = t.addSecs(step)) {
            const bool summer = t >= summerFrom && t < summerTo;
            content += quietAt(t.addSecs(summer ? 7200 : 3600));
        }
        return content;
    }

private:
    QByteArray saved_;
    bool hadTz_ = false;
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

TEST_F(DaylightSaving, TheZoneOfTheTestTakesEffect) {
    LocalClock clock;
    EXPECT_EQ(clock.offsetAt(utc(2024, 1, 15, 12, 0, 0).toSecsSinceEpoch()), 3600);
    EXPECT_EQ(clock.offsetAt(utc(2024, 7, 15, 12, 0, 0).toSecsSinceEpoch()), 7200);
    // The hour the clock goes back is read twice, the hour it skips never.
    EXPECT_EQ(clock.instants(QDate(2024, 10, 27), QTime(2, 30, 0)),
              QList<qint64>({utc(2024, 10, 27, 0, 30, 0).toSecsSinceEpoch(),
                             utc(2024, 10, 27, 1, 30, 0).toSecsSinceEpoch()}));
    EXPECT_TRUE(clock.instants(QDate(2024, 3, 31), QTime(2, 30, 0)).isEmpty());
}

TEST_F(DaylightSaving, ClockGoingBackStartsNoNewRun) {
    // From 01:50 summer time to 02:20 winter time: 90 minutes, the hour 02:00 to 03:00 twice.
    const QByteArray content = passes(utc(2024, 10, 26, 23, 50, 0), utc(2024, 10, 27, 1, 20, 0), 6,
                                      utc(2024, 3, 31, 1, 0, 0), utc(2024, 10, 27, 1, 0, 0));
    const RunSummary s = onlyRun(content);
    EXPECT_EQ(s.passes, 90 * 10 + 1);
    EXPECT_EQ(s.durationS, 90 * 60);
    EXPECT_EQ(s.gaps, 0);
    EXPECT_EQ(s.start, "2024/10/27 01:50:00");
    EXPECT_EQ(s.end, "2024/10/27 02:20:00");
}

TEST_F(DaylightSaving, ClockJumpingForwardLeavesNoGap) {
    // 01:59:00 winter time to 03:01:00 summer time is two minutes.
    const QByteArray content = passes(utc(2024, 3, 31, 0, 59, 0), utc(2024, 3, 31, 1, 1, 0), 6,
                                      utc(2024, 3, 31, 1, 0, 0), utc(2024, 10, 27, 1, 0, 0));
    const QList<::Run> found = runs(content, 30);
    ASSERT_EQ(found.size(), 1);
    const RunSummary s = RunSummarise::summarise(found[0], 1.4e-5);
    EXPECT_EQ(s.passes, 21);
    EXPECT_EQ(s.durationS, 120);
    EXPECT_EQ(s.gaps, 0);
    EXPECT_EQ(s.end, "2024/03/31 03:01:00");
}

TEST_F(DaylightSaving, ARestartInTheRepeatedHourIsStillANewRun) {
    // One run ends at 02:40 summer time; the next starts at 02:10 winter time, 30 minutes
    // later although its clock reads earlier.
    QByteArray content = Header;
    for (int i = 0; i < 3; ++i)
        content += quietAt(utc(2024, 10, 27, 2, 40, 6 * i));
    for (int i = 0; i < 3; ++i)
        content += quietAt(utc(2024, 10, 27, 2, 10, 6 * i));
    const QList<::Run> found = runs(content, 30);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].records.first().at - found[0].records.last().at, 30 * 60 - 12);
}

} // namespace
