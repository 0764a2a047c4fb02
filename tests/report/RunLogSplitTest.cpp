#include "ReportFixtures.h"

#include "lamp/RunEvents.h"
#include "report/RunLogReader.h"
#include "safety/EventLog.h"

#include "support/ProgramFolder.h"
#include "support/Succeeded.h"

#include <gtest/gtest.h>

namespace {

using namespace ReportFixtures;

// A run file and the Events.log beside it, both written as the program writes them.
class LoggedRuns : public ::testing::Test {
protected:
    void passes(const QDateTime& first, int count, int period = 7) {
        for (int i = 0; i < count; ++i)
            content_ += quietAt(first.addSecs(static_cast<qint64>(i) * period));
    }
    void begins(const QDateTime& at, const QString& lamp = QStringLiteral("L123"),
                const QString& file = QStringLiteral("run.csv")) {
        ASSERT_TRUE(EventLog::append(folder_.dataFolder(), at, EventKind::RunBegins,
                                     RunEvents::begins(file, lamp)));
    }
    void ended(const QDateTime& at, const QString& file = QStringLiteral("run.csv")) {
        ASSERT_TRUE(EventLog::append(folder_.dataFolder(), at, EventKind::RunEnded,
                                     RunEvents::ended(file, RunEvents::ByLampOff)));
    }
    void otherEvent(const QDateTime& at) {
        ASSERT_TRUE(EventLog::append(folder_.dataFolder(), at, EventKind::CorrectionsRefused,
                                     "corrections refused: shunt reading 100.0 % below"));
    }
    void lineEvent(EventKind kind, const QDateTime& at) {
        ASSERT_TRUE(EventLog::append(folder_.dataFolder(), at, kind,
                                     kind == EventKind::LineFailed ? RunEvents::lineFailed()
                                                                   : RunEvents::lineBack()));
    }

    // The file's runs as the report splits them, and the first record line of each.
    QList<::Run> split(qint64 gap = RunSplit::DefaultGapSeconds) {
        LocalClock clock;
        const Result<RunLogs> logs = RunLogReader::read(folder_.dataFolder(), clock);
        EXPECT_TRUE(succeeded(logs));
        const RunFileContent read = RunFileReader::parse("Data/run.csv", content_, clock);
        return RunSplit::wholeRuns(read, gap, logs.valueOr({}).of("run.csv"));
    }
    static QList<int> firstLines(const QList<::Run>& runs) {
        QList<int> lines;
        for (const ::Run& r : runs)
            lines << r.records.first().line;
        return lines;
    }

    ProgramFolder folder_;
    QByteArray content_ = Header;
};

TEST_F(LoggedRuns, ABoxLeftOpenKeepsItsRunWhole) {
    // Five passes, "Turn Lamp Off" answered No after five minutes, five more, lamp off.
    begins(wall(10, 0, 0));
    passes(wall(10, 0, 0), 5);
    otherEvent(wall(10, 2, 0));
    passes(wall(10, 5, 35), 5);
    ended(wall(10, 6, 20));
    EXPECT_EQ(firstLines(split()), QList<int>({2}));
    EXPECT_EQ(split().first().records.size(), 10);
    EXPECT_EQ(split().first().lamp, "L123");

    // Without the log the same records are two runs.
    QFile::remove(folder_.file("Data/Events.log"));
    EXPECT_EQ(firstLines(split()), QList<int>({2, 7}));
}

TEST_F(LoggedRuns, ARunBeginsAtTheRecordItsLineWasWrittenWith) {
    // Two runs appended to one file 14 s apart, closer than any gap: the log tells them apart,
    // its lines a second or two off the records'.
    begins(wall(9, 59, 59), "A");
    passes(wall(10, 0, 0), 3);
    ended(wall(10, 0, 25));
    begins(wall(10, 0, 30), "B");
    passes(wall(10, 0, 28), 3);
    const QList<::Run> runs = split();
    EXPECT_EQ(firstLines(runs), QList<int>({2, 5}));
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[0].lamp, "A");
    EXPECT_EQ(runs[1].lamp, "B");
    EXPECT_EQ(runs[1].started, runs[1].records.first().at);
}

TEST_F(LoggedRuns, WhereTheLogSaysNothingTheGapDecides) {
    // Two runs from before the program wrote run lines, 5 min apart; then a logged run whose
    // passes waited 2 min on a box; then a record after its end, which no run took.
    passes(wall(8, 0, 0), 3);
    passes(wall(8, 5, 0), 3);
    begins(wall(9, 0, 0));
    passes(wall(9, 0, 0), 3);
    passes(wall(9, 2, 14), 3);
    ended(wall(9, 2, 40));
    passes(wall(9, 3, 0), 2);
    // Lines of another run file before them change nothing here.
    begins(wall(7, 0, 0), "X", "other.csv");
    ended(wall(7, 30, 0), "other.csv");
    EXPECT_EQ(firstLines(split()), QList<int>({2, 5, 8, 14}));
    // A gap long enough for the first two joins them; the logged run was one already.
    EXPECT_EQ(firstLines(split(600)), QList<int>({2, 8, 14}));
}

TEST_F(LoggedRuns, AnotherFilesRunEndsOneWhoseEndWasNeverWritten) {
    // The program died without a word; the next run went to another file. Records that come
    // to this file later are a run of their own, whatever the gap.
    begins(wall(10, 0, 0));
    passes(wall(10, 0, 0), 3);
    begins(wall(10, 1, 0), "X", "other.csv");
    passes(wall(10, 1, 40), 3);
    EXPECT_EQ(firstLines(split(600)), QList<int>({2, 5}));
}

TEST_F(LoggedRuns, TheClockGoingBackAndAnotherSystemStillSplit) {
    begins(wall(10, 0, 0));
    passes(wall(10, 0, 0), 3);
    passes(wall(9, 59, 0), 2);
    content_ += line("2024/03/07", "10:00:30", "96.5", "0.79", "0.79", "0");
    EXPECT_EQ(firstLines(split()), QList<int>({2, 5, 7}));
}

TEST_F(LoggedRuns, RecordsWrittenWhileTheLineWasDown) {
    // The line fails in the third pass and comes back in the seventh: the records from the
    // one written with the failed line to the one before the back line repeat old readings.
    // A failure the log never saw end lasts to the next run's beginning.
    begins(wall(10, 0, 0));
    passes(wall(10, 0, 0), 8);
    lineEvent(EventKind::LineFailed, wall(10, 0, 15));
    lineEvent(EventKind::LineBack, wall(10, 0, 43));
    passes(wall(10, 1, 0), 3);
    lineEvent(EventKind::LineFailed, wall(10, 1, 7));
    ended(wall(10, 1, 20));
    begins(wall(10, 2, 0), "L124");
    passes(wall(10, 2, 0), 2);
    QList<bool> down;
    for (const ::Run& run : split())
        for (const RunRecord& r : run.records)
            down << r.lineDown;
    EXPECT_EQ(down, QList<bool>({false, false, true, true, true, true, false, false, false, true,
                                 true, false, false}));
}

TEST(RunLogRead, OnlyTheRunLinesOfALogThatReads) {
    ProgramFolder folder;
    LocalClock clock;
    // No log is no run line.
    const Result<RunLogs> none = RunLogReader::read(folder.dataFolder(), clock);
    EXPECT_TRUE(succeeded(none));
    EXPECT_TRUE(none.valueOr({}).files.isEmpty());
    folder.write("Data/Events.log",
                 "2024/03/07 10:00:00 run begins: \"a.csv\", lamp \"L1\"\r\n"
                 "\x01\xff garbage\r\n"
                 "2024/03/07 10:00:01 corrections refused: shunt reading 100.0 % below\r\n"
                 "2024/03/07 10:00:02 run begins: \"a.csv\r\n"
                 "2024/03/07 11:00:00 Guard: run ended by the guard's ramp-down: \"a.csv\"\r\n"
                 "2024/03/07 12:00:00 run ended by Turn Lamp Off: \"b.csv\"");
    const Result<RunLogs> read = RunLogReader::read(folder.dataFolder(), clock);
    ASSERT_TRUE(succeeded(read));
    const RunLogs& logs = read.value();
    EXPECT_EQ(logs.files.keys(), QStringList({"a.csv", "b.csv"}));
    const RunLog a = logs.of("a.csv");
    ASSERT_EQ(a.begins.size(), 1);
    EXPECT_EQ(a.begins[0].lamp, "L1");
    EXPECT_EQ(a.begins[0].line, 1);
    EXPECT_EQ(a.ends.size(), 1);
    EXPECT_EQ(a.ends[0] - a.begins[0].at, 3600);
    EXPECT_TRUE(logs.of("b.csv").begins.isEmpty());
    // A file the log never names still has its runs ended by the others' beginnings.
    EXPECT_EQ(logs.of("c.csv").othersBegin, QList<qint64>({a.begins[0].at}));
    // The line that is a run line cut short is named; the garbage is none of its business.
    ASSERT_EQ(logs.badLines.size(), 1);
    EXPECT_EQ(logs.badLines[0].line, 4);

    // A log that is there and cannot be read says why.
    folder.write("Data/Events.log", "");
    QFile::remove(folder.file("Data/Events.log"));
    QDir().mkpath(folder.file("Data/Events.log"));
    const Result<RunLogs> unreadable = RunLogReader::read(folder.dataFolder(), clock);
    EXPECT_FALSE(unreadable);
    EXPECT_FALSE(unreadable.why().isEmpty());
}

} // namespace
