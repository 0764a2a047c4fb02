/*
 * Checks that run events survive a round trip: RunEvents builds the text, EventLog puts the date
 * and time before it, and RunEvents::recognise takes the line apart again into its kind, moment,
 * run file, lamp and the way the run ended. The tests start with lines written to a log on disk,
 * go on to names that could upset the quoting and to the serial line's events, and end with lines
 * that must be refused. For those, claimsToBeOne tells a damaged event line from one that is none
 * of its concern.
 */
#include "lamp/RunEvents.h"
#include "safety/EventLog.h"

#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

namespace {

// The events pass through the log on disk, so the stamp being parsed is the one EventLog wrote and
// not one typed here. The second line is checked only by its kind and moment, 08:00:43, which
// leaves its wording free to change.
TEST(RunEvents, TheLinesAsTheEventLogWritesThem) {
    ProgramFolder folder;
    const QDateTime begun(QDate(2026, 1, 5), QTime(8, 0, 38));
    const QDateTime ended(QDate(2026, 1, 9), QTime(12, 0, 10));
    ASSERT_TRUE(EventLog::append(folder.dataFolder(), begun, EventKind::RunBegins,
                                 RunEvents::begins("SOAK0052026071.csv", "SOAK")));
    ASSERT_TRUE(EventLog::append(folder.dataFolder(), begun.addSecs(5), EventKind::LineFailed,
                                 RunEvents::lineFailed()));
    ASSERT_TRUE(EventLog::append(folder.dataFolder(), ended, EventKind::RunEnded,
                                 RunEvents::ended("SOAK0052026071.csv", RunEvents::ByLampOff)));
    const QStringList lines = folder.lines("Data/Events.log");
    // An assertion rather than an expectation, because the lines are indexed up to 2 below.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "2026/01/05 08:00:38 run begins: \"SOAK0052026071.csv\", lamp \"SOAK\"");
    EXPECT_EQ(lines[2], "2026/01/09 12:00:10 run ended by Turn Lamp Off: \"SOAK0052026071.csv\"");

    const std::optional<RunEvents::Event> first = RunEvents::recognise(lines[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, RunEvents::Event::Kind::Begins);
    EXPECT_EQ(first->date, begun.date());
    EXPECT_EQ(first->time, begun.time());
    EXPECT_EQ(first->runFile, "SOAK0052026071.csv");
    EXPECT_EQ(first->lamp, "SOAK");
    const std::optional<RunEvents::Event> failed = RunEvents::recognise(lines[1]);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, RunEvents::Event::Kind::LineFailed);
    EXPECT_EQ(QDateTime(failed->date, failed->time), begun.addSecs(5));
    // The lines read from the folder carry no line ending, as the comparisons above show; putting
    // one back checks that recognise accepts a line either way.
    const std::optional<RunEvents::Event> last = RunEvents::recognise(lines[2] + "\r\n");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, RunEvents::Event::Kind::Ended);
    EXPECT_EQ(last->how, "Turn Lamp Off");
    EXPECT_EQ(last->runFile, "SOAK0052026071.csv");
    EXPECT_EQ(QDateTime(last->date, last->time), ended);

    // The guard puts its name before what it writes.
    const std::optional<RunEvents::Event> guard = RunEvents::recognise(
        "2026/01/09 12:00:10 Guard: " + RunEvents::ended("x.csv", RunEvents::ByGuard));
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->how, "the guard's ramp-down");
}

// The last check is the exception to the round trip: the way a run ended is not quoted, so its
// double quotes become single ones and its line break a space, and neither can be recovered.
TEST(RunEvents, AnyNameComesBackAsItWent) {
    // TessalineClassic takes the run file's name as typed; lamp names may hold commas.
    const QString names[] = {"LampCal.CSV",
                             "a \"quoted\" name",
                             "back\\slash\\",
                             "two\r\nlines",
                             "\", lamp \"X",
                             "L, 12 ünï",
                             ""};
    for (const QString& name : names) {
        // The added "!" keeps the lamp different from the run file, so swapped fields would show,
        // even when the name is empty.
        for (const QString& text :
             {RunEvents::begins(name, name + "!"), RunEvents::ended(name, RunEvents::ByGuard)}) {
            // A raw line break would spread one event over two lines of the log, so it must be
            // written in a form that recognise can turn back.
            EXPECT_FALSE(text.contains(u'\r') || text.contains(u'\n')) << text.toStdString();
            const std::optional<RunEvents::Event> e =
                RunEvents::recognise("2026/01/05 08:00:38 " + text);
            ASSERT_TRUE(e) << text.toStdString();
            EXPECT_EQ(e->runFile, name) << text.toStdString();
            if (e->kind == RunEvents::Event::Kind::Begins)
                EXPECT_EQ(e->lamp, name + "!");
            else
                EXPECT_EQ(e->how, RunEvents::ByGuard);
        }
    }
    // How a run ended stays on one line and out of the quotes.
    EXPECT_EQ(
        RunEvents::recognise("2026/01/05 08:00:38 " + RunEvents::ended("x.csv", "SIG\"TERM\"\n"))
            ->how,
        "SIG'TERM' ");
}

TEST(RunEvents, TheLineDownAndBack) {
    // The words before the colon name the event; what follows may change.
    const struct {
        const char* line;
        // Empty where the line must be refused: "backwards" merely starts with a known word, and
        // "the serial line failed" does not start with the event's words.
        std::optional<RunEvents::Event::Kind> kind;
    } cases[] = {
        {"2026/01/05 08:30:02 serial line failed: readings repeat the last ones taken",
         RunEvents::Event::Kind::LineFailed},
        {"2026/01/05 08:50:11 serial line back: readings and corrections resumed\r\n",
         RunEvents::Event::Kind::LineBack},
        {"2026/01/05 08:50:11 serial line back", RunEvents::Event::Kind::LineBack},
        {"2026/01/05 08:50:11 serial line backwards", std::nullopt},
        {"2026/01/05 08:50:11 the serial line failed", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<RunEvents::Event> e = RunEvents::recognise(QString::fromUtf8(c.line));
        ASSERT_EQ(e.has_value(), c.kind.has_value()) << c.line;
        if (e) {
            EXPECT_EQ(e->kind, *c.kind) << c.line;
        }
    }
    EXPECT_TRUE(RunEvents::recognise("2026/01/05 08:30:02 " + RunEvents::lineFailed()));
    EXPECT_EQ(RunEvents::recognise("2026/01/05 08:30:02 " + RunEvents::lineBack())->kind,
              RunEvents::Event::Kind::LineBack);
}

// A line is refused whole if its closing quote or lamp is missing, if text follows the lamp, or if
// its stamp is absent or impossible, such as month 13 or hour 24.
TEST(RunEvents, OtherLinesAreNone) {
    for (const char* line : {
             "",
             "2026/01/05 08:00:38 run begins: \"x.csv\"",
             "2026/01/05 08:00:38 run begins: \"x.csv\", lamp \"L\" and more",
             "2026/01/05 08:00:38 run begins: \"x.csv\", lamp \"L",
             "2026/13/05 08:00:38 run begins: \"x.csv\", lamp \"L\"",
             "2026/01/05 24:00:38 run ended by Turn Lamp Off: \"x.csv\"",
             "2026/01/05 08:00:38 run ended by: x.csv",
             "run begins: \"x.csv\", lamp \"L\"",
         })
        EXPECT_FALSE(RunEvents::recognise(QString::fromUtf8(line))) << line;
    // Those that begin like a run line are worth a word; others are the log's business.
    for (const auto& [line, claims] : {
             // True needs both a stamp, even an impossible one, and a line that recognise refuses.
             // The well-formed line is therefore false, and so is the one without a stamp.
             std::pair{"2026/01/05 08:00:38 run begins: \"x.csv\"", true},
             std::pair{"2026/13/05 08:00:38 run begins: \"x.csv\", lamp \"L\"", true},
             std::pair{"2026/01/05 08:00:38 Guard: run ended by: x.csv", true},
             std::pair{"2026/01/05 08:00:38 serial line failedx", true},
             std::pair{"2026/01/05 08:00:38 run begins: \"x.csv\", lamp \"L\"", false},
             std::pair{"2026/01/05 08:00:38 lamp stable: voltage drifting +0.010 %/min", false},
             std::pair{"run begins: \"x.csv\", lamp \"L\"", false},
         })
        EXPECT_EQ(RunEvents::claimsToBeOne(QString::fromUtf8(line)), claims) << line;
}

} // namespace
