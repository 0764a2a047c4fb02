#include "instruments/DvmReading.h"
#include "instruments/Link.h"
#include "instruments/SupplyCommandSet.h"
#include "support/ScriptedLine.h"
#include "support/Succeeded.h"
#include "support/TestRig.h"
#include "virtual/VirtualPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Bench : TestRig {
    ScriptedLine& line = scripted();
    Link link{line, platform};
    Bench() { EXPECT_TRUE(succeeded(line.open())); }
    // Each READ? is answered by the next of these replies.
    void replies(const QList<QByteArray>& texts) {
        for (const QByteArray& t : texts)
            line.reply("READ?", t);
    }
};

TEST(ReadDvmAverage, MeanAndStandardDeviation) {
    struct Case {
        const char* name;
        int count;
        QList<QByteArray> replies;
        float mean;
        float std;
        bool allNumbers;
    };
    // The deviation divides by count - 1. For 1 to 5 V the squares 4 + 1 + 0 + 1 + 4 = 10 give
    // sqrt(10 / 4) = 1.581139. With the empty reply the mean is 4 / 5 = 0.8 and the squares 4 *
    // 0.04 + 0.64 = 0.8 give sqrt(0.8 / 4) = 0.4472136. A single reading, where count - 1 is 0,
    // has to give 0.
    const Case cases[] = {
        {"one reading", 1, {"+2.5E+00\r\n"}, 2.5f, 0.0f, true},
        {"one to five volts",
         5,
         {"+1.0E+00\r\n", "+2.0E+00\r\n", "+3.0E+00\r\n", "+4.0E+00\r\n", "+5.0E+00\r\n"},
         3.0f,
         1.581139f,
         true},
        {"an empty reply counts as 0 V",
         5,
         {"+1.0E+00\r\n", "", "+1.0E+00\r\n", "+1.0E+00\r\n", "+1.0E+00\r\n"},
         0.8f,
         0.4472136f,
         false},
        {"five equal replies",
         5,
         {"0.79\r\n", "0.79\r\n", "0.79\r\n", "0.79\r\n", "0.79\r\n"},
         0.79f,
         0.0f,
         true},
    };
    for (const Case& c : cases) {
        Bench b;
        b.replies(c.replies);
        const auto outcome = DvmReading::ReadDvmAverage(b.link, 2, c.count);
        // An absent figure becomes NAN, which compares equal to nothing, so it fails here instead
        // of being dereferenced.
        EXPECT_FLOAT_EQ(outcome.mean.value_or(NAN), c.mean) << c.name;
        EXPECT_NEAR(outcome.deviation.value_or(NAN), c.std, 1e-6) << c.name;
        EXPECT_EQ(outcome.lastReply, QString::fromLatin1(c.replies.last())) << c.name;
        EXPECT_TRUE(outcome.completed) << c.name;
        EXPECT_EQ(outcome.allNumbers, c.allNumbers) << c.name;
        EXPECT_EQ(outcome.readings, c.count) << c.name;
    }
}

// A reply a single cannot hold is no reading of this meter: the outcome is not to be trusted,
// so no correction is made from it, and the results keep what a single can show.
TEST(ReadDvmAverage, AValueBeyondASingleIsNeverTrusted) {
    struct Case {
        QList<QByteArray> replies;
        float mean;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The largest finite single is about 3.4E38, so 1E39 is already too big while the overload
    // value 9.9E37 fits. In the last case the two values cancel to 0 only if they are averaged
    // before being narrowed: as singles they would be inf and -inf, whose sum is NaN.
    const Case cases[] = {
        {{"1E300\r\n"}, inf},
        {{"-1E39\r\n"}, -inf},
        {{"1E400\r\n"}, inf},                 // beyond even a double
        {{"+1E300\r\n", "-1E300\r\n"}, 0.0f}, // a mean a single holds, of values it does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.replies.first().toStdString());
        Bench b;
        b.replies(c.replies);
        const auto outcome =
            DvmReading::ReadDvmAverage(b.link, 2, static_cast<int>(c.replies.size()));
        EXPECT_TRUE(outcome.completed);
        EXPECT_TRUE(outcome.allNumbers);
        // Completed and allNumbers both hold here, so the range of the values alone must make the
        // outcome untrustworthy.
        EXPECT_FALSE(outcome.trustworthy());
        EXPECT_EQ(outcome.mean, c.mean);
    }
    // The overload reading of the meter is one a single holds.
    Bench b;
    b.replies({"+9.90000000E+37\r\n"});
    const auto overload = DvmReading::ReadDvmAverage(b.link, 2, 1);
    EXPECT_TRUE(overload.trustworthy());
    EXPECT_EQ(overload.mean, 9.9e37f);
}

TEST(ReadDvmAverage, CommandsAndWaits) {
    Bench b;
    // The clock starts at 1000, so the expected times are absolute: the selection at 1000, the
    // first reading 200 ms later, and 600 ms for each reading, the last included: 1000 + 200 + 2 *
    // 600 = 2400.
    b.platform.advance(1000);
    DvmReading::ReadDvmAverage(b.link, 1, 2);
    const QList<ScriptedLine::Written> expected = {
        {1000, "CONF:VOLT:DC 120,0.0001,(@FRON1)\r\n"},
        {1200, "READ?\r\n"},
        {1800, "READ?\r\n"},
    };
    // Fatal, because the loop below indexes written() by the expected size.
    ASSERT_EQ(b.line.written().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(b.line.written()[i].ms, expected[i].ms) << i;
        EXPECT_EQ(b.line.written()[i].bytes, expected[i].bytes) << i;
    }
    EXPECT_EQ(b.platform.elapsedMs(), 2400);
    EXPECT_EQ(b.platform.processEventsCount(), 2); // before each reading

    Bench c;
    DvmReading::ReadDvmAverage(c.link, 2, 1);
    EXPECT_EQ(c.line.written().first().bytes, "CONF:VOLT:DC 10,0.00001,(@FRON2)\r\n");

    // For 3 no selection is sent: the five READ? are all that goes out.
    Bench d;
    DvmReading::ReadDvmAverage(d.link, 3, 5);
    EXPECT_EQ(d.line.writtenTexts(), QStringList(5, QStringLiteral("READ?<CR><LF>")));
}

// The window keeping the figures that are there is tested with the window (RunStartTest).
TEST(ReadDvmAverage, CountZeroSendsNothingAndGivesNoFigures) {
    Bench b;
    const auto outcome = DvmReading::ReadDvmAverage(b.link, 1, 0);
    EXPECT_TRUE(b.line.written().isEmpty());
    EXPECT_FALSE(outcome.mean);
    EXPECT_FALSE(outcome.deviation);
    EXPECT_FALSE(outcome.lastReply);
}

TEST(ReadDvmAverage, OnlyTheAnswerToItsOwnReadCounts) {
    // A reply left waiting from before (a dead program's reading, a late one) is dropped
    // before the question goes out.
    Bench b;
    b.line.arrive("+1.00000000E+00\r\n");
    b.replies({"+2.00000000E+00\r\n"});
    const auto outcome = DvmReading::ReadDvmAverage(b.link, 2, 1);
    EXPECT_EQ(outcome.mean, 2.0f);
    EXPECT_EQ(outcome.lastReply, QStringLiteral("+2.00000000E+00\r\n"));

    // One that comes in just behind the question, ahead of its answer, is not the answer.
    Bench late;
    late.replies({"+1.00000000E+00\r\n+3.00000000E+00\r\n"});
    const auto behind = DvmReading::ReadDvmAverage(late.link, 2, 1);
    EXPECT_EQ(behind.mean, 3.0f);
    EXPECT_EQ(behind.lastReply, QStringLiteral("+3.00000000E+00\r\n"));
}

TEST(ReadDvmAverage, ASerialFailureEndsTheCall) {
    Bench b;
    b.replies({"+1.0E+00\r\n", "+1.0E+00\r\n"});
    b.line.failWritesAfter = 3; // the selection and two readings go out, then the cable is pulled
    const auto outcome = DvmReading::ReadDvmAverage(b.link, 2, 5);
    EXPECT_FALSE(outcome.completed);
    EXPECT_FALSE(outcome.trustworthy());
    EXPECT_EQ(outcome.readings, 2);
    EXPECT_FALSE(outcome.mean); // the mean before stays
    // Once the selection has gone out the deviation is 0 even if the readings break off, whereas
    // the mean needs all of them.
    EXPECT_EQ(outcome.deviation, 0.0f);
    EXPECT_EQ(outcome.lastReply, QStringLiteral("+1.0E+00\r\n"));

    Bench closed;
    // The Bench constructor opened the line, so it has to be closed again for the selection itself
    // to fail.
    closed.line.close();
    const auto none = DvmReading::ReadDvmAverage(closed.link, 1, 5);
    EXPECT_FALSE(none.completed);
    EXPECT_EQ(none.readings, 0);
    EXPECT_FALSE(none.deviation);              // a selection that failed leaves even the deviation
    EXPECT_EQ(closed.platform.elapsedMs(), 0); // no wait after a selection that failed
}

TEST(SupplyCommands, BothSetsOnTheWire) {
    const CurrentSupplyCommands current;
    const ClassicSupplyCommands classic;
    // Terminators are part of the expectation, as some commands end in CR alone and others in CR
    // LF. The number must be printed as a single: 7.9f widened to a double is 7.9000000954.
    EXPECT_EQ(Link::bytes(current.current(7.9f)), "PC 7.9\r");
    EXPECT_EQ(Link::bytes(current.voltageOn()), "PV 140\r\n");
    EXPECT_EQ(Link::bytes(current.voltageOff()), "PV 0\r");
    EXPECT_EQ(Link::bytes(classic.current(0.15f)), "ISET 0.15\r");
    EXPECT_EQ(Link::bytes(classic.voltageOn()), "VSET 120\r\n");
    EXPECT_EQ(Link::bytes(classic.voltageOff()), "VSET 0\r");
    QByteArray init;
    for (const Command& c : classic.initialisation())
        init += Link::bytes(c);
    EXPECT_EQ(init, "*RST\r\nCLR\r*CLS\r\nVSET 0\r*CLS\r\nISET 0\r*CLS\r\nOVSET 120\r*CLS\r\n");
    // Without this the second set would be compared with the bytes of the first still in front of
    // it.
    init.clear();
    for (const Command& c : current.initialisation())
        init += Link::bytes(c);
    EXPECT_EQ(init, "*RST\r\nGRST\r*CLS\r\nADR 6\r*CLS\r\nOUT ON\r*CLS\r\n*CLS\r\n");
}

} // namespace
