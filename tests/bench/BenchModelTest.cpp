/*
 * Checks a simulated bench of DVM, current supply and lamp, together with the serial line in front
 * of it and the faults that can be set on it. Many tests use Bench, in which commands go through
 * the link and the line into the model, while each wait moves the virtual clock that makes replies
 * readable and warms and ages the lamp. Others feed the model directly and must move its time
 * themselves with advanceTo. Configuration and faults have to be complete before the model is
 * built from them.
 */
#include "bench/BenchModel.h"
#include "bench/BenchLampLife.h"
#include "bench/BenchLine.h"
#include "common/NumberParse.h"
#include "instruments/Link.h"
#include "support/ProgramFolder.h"
#include "support/Succeeded.h"
#include "virtual/VirtualPlatform.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// The second number is the resolution the readings are rounded to: 0.0001 V for the lamp on
// channel 1 and 0.00001 V for the shunt on channel 2.
const Command SelectLamp{"CONF:VOLT:DC 120,0.0001,(@FRON1)", Ending::CrLf};
const Command SelectShunt{"CONF:VOLT:DC 10,0.00001,(@FRON2)", Ending::CrLf};

// A bench on the virtual clock, with the line open, driven as the program drives it.
struct Bench {
    explicit Bench(BenchConfig config = {}) : model(std::move(config)), line(model) {
        // Ties the model's time to the platform's clock, so that every wait below also moves the
        // bench forward.
        line.follow(platform);
        EXPECT_TRUE(succeeded(line.open()));
    }

    // The wait comes after the write and passes in virtual time only, so long waits cost the tests
    // nothing.
    void send(const QByteArray& text, Ending ending = Ending::CrLf, int waitMs = 200) {
        link.sendAndWait({text, ending}, waitMs);
    }
    // A command, the program's 400 ms wait, and what the read then finds.
    QByteArray ask(const QByteArray& text) {
        send(text, Ending::CrLf, 400);
        QByteArray reply;
        // The result is not looked at: a failed read empties the text, so a dead line and a silent
        // DVM both come back as an empty reply. Tests that must tell them apart call line.read
        // themselves.
        line.read(&reply);
        return reply;
    }
    // One reading as the program takes it: READ?, 400 ms, read, 200 ms.
    QByteArray reading() {
        // One reading thus takes 600 ms of bench time, which counts in the tests that work with
        // points in time.
        const QByteArray reply = ask("READ?");
        platform.sleepMs(200);
        return reply;
    }
    // The supply of the current release initialised and set to `amps`.
    void supplyAt(double amps) {
        // The order matters: GRST clears earlier settings, and the supply obeys only after ADR 6.
        // With its waits the whole sequence takes 3 x 200 + 200 + 400 = 1200 ms.
        for (const char* c : {"GRST", "ADR 6", "OUT ON"})
            send(c, Ending::Cr);
        send("PV 140");
        send("PC " + QByteArray::number(amps), Ending::Cr, 400);
    }

    // Members are built in this order, and it has to stay: the line is given the model, and the
    // link is given the line and the platform.
    VirtualPlatform platform;
    BenchModel model;
    BenchLine line;
    Link link{line, platform};
};

// Switches off noise, gain error and drift alike, so tests can compare with exact values such as
// 7.9 A.
BenchConfig quiet() {
    BenchConfig c;
    c.quiet = true;
    return c;
}

// Reads only the number at the front, so the CR LF behind it does no harm; of two replies in one
// text it would give the first.
double value(const QByteArray& reply) {
    return NumberText::leadingValue(QString::fromLatin1(reply));
}

// Sign, one digit, eight decimals and a signed exponent of two digits, as in +7.90000000E-01
// followed by CR LF.
const QRegularExpression ReadingForm(QStringLiteral("^[+-]\\d\\.\\d{8}E[+-]\\d{2}\\r\\n$"));

} // namespace

// All commands go to the same bench, so the order of the rows counts: *RST selects channel 1 and
// therefore stands before the CONF lines, the last of which leaves channel 2 selected for the
// final check.
TEST(BenchModel, AnswersEachDvmCommand) {
    struct Case {
        const char* command;
        const char* reply; // pattern of the reply; empty: none at all
    };
    const Case cases[] = {
        {"SYST:REM", ""},
        {"*IDN?", "^HEWLETT-PACKARD,[^,\\r\\n]+,[^,\\r\\n]+,[^,\\r\\n]+\\r\\n$"},
        {"*RST", ""},
        {"*CLS", ""},
        {"CONF:VOLT:DC 120,0.0001,(@FRON1)", ""},
        {"CONF:VOLT:DC 10,0.00001,(@FRON2)", ""},
        {"READ?", "^[+-]\\d\\.\\d{8}E[+-]\\d{2}\\r\\n$"},
    };
    Bench bench;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const QByteArray reply = bench.ask(c.command);
        // An empty pattern would match any reply, so silence needs a comparison of its own.
        if (*c.reply == '\0')
            EXPECT_EQ(reply, QByteArray());
        else
            EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.reply))
                            .match(QString::fromLatin1(reply))
                            .hasMatch())
                << reply.toStdString();
    }
    EXPECT_TRUE(bench.model.remote());
    EXPECT_EQ(bench.model.selectedChannel(), 2);
}

TEST(BenchModel, ReadsTheSelectedChannelAtItsResolution) {
    // Quiet, the shunt channel reads the set current times the shunt exactly, whatever
    // the seed; the lamp channel reads the lamp voltage to 0.1 mV.
    for (unsigned seed : {1u, 99u}) {
        SCOPED_TRACE(seed);
        BenchConfig config = quiet();
        config.seed = seed;
        Bench bench(config);
        bench.supplyAt(7.9);
        bench.send(SelectShunt.text);
        // 7.9 A through the 0.1 ohm shunt is 0.79 V, compared as text to fix the form of the reply
        // as well.
        EXPECT_EQ(bench.reading(), QByteArray("+7.90000000E-01\r\n"));
        bench.send(SelectLamp.text);
        const double expected = bench.model.lampVoltage();
        const QByteArray lamp = bench.reading();
        // Rounding to steps of 1e-4 V can be off by half a step, 5e-5; the tolerance is just above
        // that.
        EXPECT_NEAR(value(lamp), expected, 6e-5) << lamp.toStdString();
        EXPECT_GT(value(lamp), 90.0);
        // *RST goes back to the lamp channel.
        bench.send(SelectShunt.text);
        bench.send("*RST");
        EXPECT_EQ(bench.model.selectedChannel(), 1);
        EXPECT_GT(value(bench.reading()), 90.0);
    }

    // With noise, each reading still comes in whole steps of the configured resolution.
    Bench noisy;
    noisy.supplyAt(7.9);
    for (const Command& select : {SelectShunt, SelectLamp}) {
        noisy.send(select.text);
        const double step = select.text == SelectShunt.text ? 1e-5 : 1e-4;
        for (int i = 0; i < 5; ++i) {
            const QByteArray reply = noisy.reading();
            EXPECT_TRUE(ReadingForm.match(QString::fromLatin1(reply)).hasMatch());
            // A reading of 0.79016 V in steps of 1e-5 gives 79016. The quotient must be a whole
            // number except for floating-point error, which the tolerance covers.
            const double steps = value(reply) / step;
            EXPECT_NEAR(steps, std::round(steps), 1e-3) << reply.toStdString();
        }
    }
}

TEST(BenchModel, NoiseIsReproducibleFromTheSeed) {
    // Builds a new bench for each call and sends it the same commands at the same times, so that
    // the seed is the only difference between two series.
    auto readings = [](unsigned seed) {
        BenchConfig config;
        config.seed = seed;
        Bench bench(config);
        bench.supplyAt(7.9);
        bench.send(SelectShunt.text);
        std::vector<QByteArray> out;
        for (int i = 0; i < 20; ++i)
            out.push_back(bench.reading());
        return out;
    };
    const auto first = readings(7);
    EXPECT_EQ(first, readings(7));
    EXPECT_NE(first, readings(8));
    int changes = 0;
    for (std::size_t i = 1; i < first.size(); ++i) {
        changes += first[i] != first[i - 1];
        // The supply's gain error of 2e-4 is part of the expected value: 7.9 x 1.0002 x 0.1 =
        // 0.790158 V, with two steps of 1e-5 left for noise and rounding.
        EXPECT_NEAR(value(first[i]), 7.9 * 1.0002 * 0.1, 2e-5);
    }
    // Without a single change between neighbouring readings the noise would be too small to show
    // at this resolution, and the comparison of the seeds would mean little.
    EXPECT_GT(changes, 0);
}

TEST(BenchModel, ReplyBecomesReadableAfterItsDelay) {
    BenchConfig config;
    config.replyDelayMs = 100;
    Bench bench(config);
    // Waits one millisecond less than the delay. The read then succeeds with an empty text, and 1
    // ms later, at exactly 100 ms, the reply is there.
    bench.send("*IDN?", Ending::CrLf, 99);
    QByteArray reply;
    ASSERT_TRUE(bench.line.read(&reply));
    EXPECT_EQ(reply, QByteArray());
    bench.platform.sleepMs(1);
    ASSERT_TRUE(bench.line.read(&reply));
    EXPECT_TRUE(reply.startsWith("HEWLETT-PACKARD,"));
}

TEST(BenchModel, SplitsCommandsAtCrAndCrLf) {
    // Used without a line, so time moves only through advanceTo and the two writes can be given
    // their own times.
    BenchModel model{BenchConfig{}};
    model.advanceTo(1000);
    model.receive("PC 7.9\r*CLS\r\nPV 140\r");
    model.advanceTo(1200);
    // The LF of "PV 140" arrives with a later write and still belongs to it.
    model.receive("\nREAD?\r\nGRST\r");
    // A reference into the model: the checks at the end see the command added later through it.
    const auto& log = model.log();
    ASSERT_EQ(log.size(), 5u);
    // A CR ends a command at once, and an LF right after it only marks it as CR LF. So PV 140
    // keeps the time 1000 of its CR, although its LF came at 1200.
    const std::vector<std::tuple<qint64, QByteArray, bool>> expected = {
        {1000, "PC 7.9", false}, {1000, "*CLS", true},  {1000, "PV 140", true},
        {1200, "READ?", true},   {1200, "GRST", false},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].ms, std::get<0>(expected[i]));
        EXPECT_EQ(log[i].text, std::get<1>(expected[i]));
        EXPECT_EQ(log[i].crlf, std::get<2>(expected[i]));
    }
    // The last write ended in the CR of GRST, so its LF could still follow. Settling the
    // terminator gives up that wait, and the next LF becomes the first character of a new command.
    EXPECT_TRUE(model.awaitingLf());
    model.settleTerminator();
    model.receive("\n*CLS\r\n");
    EXPECT_TRUE(log.back().crlf);
    EXPECT_EQ(log.back().text, QByteArray("\n*CLS")); // a stray LF is kept, as it came
    EXPECT_EQ(model.commandCount(), 6u);
}

TEST(BenchModel, LogKeepsOnlyTheMostRecentCommands) {
    BenchConfig config;
    config.logLimit = 8;
    BenchModel model(config);
    for (int i = 1; i <= 100; ++i) {
        model.advanceTo(i * 10);
        model.receive("PC " + QByteArray::number(i) + "\r");
    }
    // The counter goes on beyond the limit of the log. Of 100 commands the last 8 remain, so the
    // oldest is number 100 - 8 + 1 = 93, received at 93 x 10 = 930 ms.
    EXPECT_EQ(model.commandCount(), 100u);
    ASSERT_EQ(model.log().size(), 8u);
    EXPECT_EQ(model.log().front().text, QByteArray("PC 93"));
    EXPECT_EQ(model.log().front().ms, 930);
    EXPECT_EQ(model.log().back().text, QByteArray("PC 100"));
}

TEST(BenchSupply, FollowsOnlyItsOwnCommandSet) {
    using R = BenchConfig::Release;
    struct Case {
        const char* name;
        R release;
        std::vector<const char*> commands;
        // The set point the model holds, which is not yet a current: before OUT ON it is already
        // 7.9 A while nothing is delivered.
        double setAmps;
        bool delivers;
    };
    const std::vector<Case> cases = {
        {"no output before OUT ON", R::Current, {"GRST", "ADR 6", "PV 140", "PC 7.9"}, 7.9, false},
        {"current set", R::Current, {"GRST", "ADR 6", "OUT ON", "PV 140", "PC 7.9"}, 7.9, true},
        {"not addressed", R::Current, {"GRST", "OUT ON", "PV 140", "PC 7.9"}, 0, false},
        {"GRST resets", R::Current, {"ADR 6", "OUT ON", "PV 140", "PC 7.9", "GRST"}, 0, false},
        {"current ignores classic",
         R::Current,
         {"GRST", "ADR 6", "OUT ON", "VSET 120", "ISET 7.9"},
         0,
         false},
        {"classic ignores PC", R::Classic, {"CLR", "VSET 120", "PC 7.9"}, 0, false},
        {"classic set",
         R::Classic,
         {"CLR", "VSET 0", "ISET 0", "OVSET 120", "VSET 120", "ISET 7.9"},
         7.9,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BenchConfig config;
        config.release = c.release;
        Bench bench(config);
        for (const char* command : c.commands)
            bench.send(command, Ending::Cr);
        EXPECT_DOUBLE_EQ(bench.model.setCurrent(), c.setAmps);
        if (c.delivers) {
            // With the gain error, 7.9 A set becomes 7.90158 A delivered; the tolerance takes in
            // the little drift of the first seconds.
            EXPECT_NEAR(bench.model.deliveredCurrent(), c.setAmps * (1 + 2e-4), 1e-5);
            bench.send(SelectShunt.text);
            EXPECT_NEAR(value(bench.reading()), c.setAmps * (1 + 2e-4) * 0.1, 2e-5);
        } else {
            EXPECT_EQ(bench.model.deliveredCurrent(), 0.0);
            bench.send(SelectShunt.text);
            // The reading has noise even without current, so it is only near zero, while the
            // delivered current itself is exactly zero.
            EXPECT_NEAR(value(bench.reading()), 0.0, 2e-5);
        }
    }
}

TEST(BenchSupply, GainErrorDriftAndVoltageLimit) {
    Bench bench;
    bench.supplyAt(7.9);
    // Checked before the clock is moved on, so that the gain error stands almost alone, without
    // the drift.
    EXPECT_NEAR(bench.model.deliveredCurrent() / 7.9 - 1, 2e-4, 1e-6);
    bench.platform.advance(60 * 60000);
    // 3 ppm a minute for an hour on top of the gain error.
    EXPECT_NEAR(bench.model.deliveredCurrent() / 7.9, (1 + 2e-4) * (1 + 180e-6), 1e-6);
    bench.send("PC 8.2", Ending::Cr);
    // The highest set point is remembered: going back to 7.9 A must not lower it.
    EXPECT_DOUBLE_EQ(bench.model.maxSetCurrent(), 8.2);
    bench.send("PC 7.9", Ending::Cr);
    EXPECT_DOUBLE_EQ(bench.model.maxSetCurrent(), 8.2);

    // A low voltage setting holds the current below its set point.
    bench.send("PV 50");
    EXPECT_LT(bench.model.deliveredCurrent(), 7.0);
    // At the limit the lamp and the shunt in series share the whole 50 V, and the current follows
    // from that instead of the set point.
    EXPECT_NEAR(bench.model.lampVoltage() + bench.model.shuntVoltage(), 50.0, 1e-6);

    Bench still(quiet());
    still.supplyAt(7.9);
    still.platform.advance(60 * 60000);
    EXPECT_DOUBLE_EQ(still.model.deliveredCurrent(), 7.9);
}

TEST(BenchLamp, WarmsUpOverTheFirstMinutes) {
    BenchConfig config = quiet();
    // Differs from the 0.1 ohm of the other tests, which shows that the configured shunt is used:
    // 7.9 x 0.25 = 1.975 V.
    config.shuntOhms = 0.25;
    Bench bench(config);
    bench.supplyAt(7.9);
    double previous = bench.model.lampVoltage();
    const double cold = previous;
    for (int minute = 1; minute <= 15; ++minute) {
        bench.platform.advance(60000);
        // Compared with the minute before, so the voltage has to rise in every one of the 15
        // minutes, not just overall.
        EXPECT_GT(bench.model.lampVoltage(), previous) << minute;
        previous = bench.model.lampVoltage();
    }
    EXPECT_LT(cold, previous - 2.0);
    EXPECT_NEAR(previous, 96.0, 0.5);
    EXPECT_DOUBLE_EQ(bench.model.shuntVoltage(), 7.9 * 0.25);

    bench.send("PC 8.3", Ending::Cr);
    // The voltage grows faster than the current: about 5 % more current lifts it from some 96 V to
    // over 110 V.
    EXPECT_GT(bench.model.lampVoltage(), 110.0);
    EXPECT_LT(bench.model.lampVoltage(), 120.0);

    // The earlier release's 120 V setting still carries the highest target current.
    BenchConfig classicConfig = quiet();
    classicConfig.release = BenchConfig::Release::Classic;
    Bench classic(classicConfig);
    for (const char* c : {"CLR", "VSET 120", "ISET 8.3"})
        classic.send(c, Ending::Cr);
    // The lamp's voltage is highest when warm, so half an hour passes before the check that 120 V
    // does not limit the current.
    classic.platform.advance(30 * 60000);
    EXPECT_DOUBLE_EQ(classic.model.deliveredCurrent(), 8.3);
}

TEST(BenchLamp, AgesWithTheHoursItBurns) {
    // 0.5 % an hour from 10 hours on, against the same lamp that never ages.
    BenchConfig config = quiet();
    config.ageingPctPerHour = 0.5;
    config.burnedHours = 10;
    Bench aged(config);
    Bench fresh(quiet());
    // Both benches get the same commands at the same times, so warm-up cancels out in the ratios
    // and only ageing remains.
    for (Bench* b : {&aged, &fresh})
        b->supplyAt(7.9);
    const double before = aged.model.burnedHours();
    // 1e-3 hours are 3.6 s.
    EXPECT_NEAR(before, 10, 1e-3); // the supply's commands took a second or two
    for (Bench* b : {&aged, &fresh})
        b->platform.advance(2 * 3600 * 1000);
    EXPECT_NEAR(aged.model.burnedHours(), before + 2, 1e-9);
    EXPECT_NEAR(aged.model.lampResistance() / fresh.model.lampResistance(),
                1 + 0.005 * aged.model.burnedHours(), 1e-12);
    // At the same current the voltage follows the resistance: after 10 + 2 hours the factor is 1 +
    // 0.005 x 12 = 1.06.
    EXPECT_NEAR(aged.model.lampVoltage() / fresh.model.lampVoltage(), 1.06, 1e-3);

    // Dark, it does not age; at no rate a burning lamp keeps its voltage.
    const double lit = aged.model.burnedHours();
    aged.send("PC 0", Ending::Cr);
    aged.platform.advance(3600 * 1000);
    EXPECT_NEAR(aged.model.burnedHours(), lit, 1e-6);
    // Hours are counted at an ageing rate of zero too; they just do not change the lamp.
    EXPECT_NEAR(fresh.model.burnedHours(), 2, 1e-3);
    const double v = fresh.model.lampVoltage();
    fresh.platform.advance(10 * 3600 * 1000);
    // After two hours the warm-up has ended, so ten more hours must leave the voltage exactly as
    // it was.
    EXPECT_DOUBLE_EQ(fresh.model.lampVoltage(), v);
}

TEST(BenchLamp, ItsHoursKeptInItsFolder) {
    ProgramFolder folder;
    const Result<double> none = BenchLampLife::read(folder.path());
    EXPECT_TRUE(succeeded(none));
    // No file counts as a lamp with no hours, not as an error. The fallback of -1 tells a real
    // zero from a failure.
    EXPECT_EQ(none.valueOr(-1), 0);
    ASSERT_TRUE(succeeded(BenchLampLife::write(folder.path(), 123.4567891)));
    // The hours are kept to six decimals, so 123.4567891 loses its last digit, and reading gives
    // back 123.456789.
    EXPECT_EQ(folder.read("BenchLamp.txt"), "burned_hours=123.456789\n");
    const Result<double> kept = BenchLampLife::read(folder.path());
    EXPECT_TRUE(succeeded(kept));
    EXPECT_DOUBLE_EQ(kept.valueOr(-1), 123.456789);
    // A file that is there but has no usable number is refused, not taken as zero, and the error
    // names the file. A negative number and nan are refused as well.
    for (const char* bad :
         {"", "burned_hours=", "burned_hours=-1\n", "hours=3\n", "burned_hours=nan"}) {
        folder.write("BenchLamp.txt", bad);
        const Result<double> read = BenchLampLife::read(folder.path());
        EXPECT_FALSE(read) << bad;
        EXPECT_TRUE(read.why().contains("BenchLamp.txt")) << read.why().toStdString();
    }
}

TEST(BenchLine, FollowsTheSerialLineContract) {
    VirtualPlatform platform;
    BenchModel model{BenchConfig{}};
    BenchLine line(model);
    line.follow(platform);
    // Filled beforehand to show that a failed read empties the text and does not leave old data in
    // it.
    QByteArray text = "left over";
    EXPECT_FALSE(line.write("*IDN?\r\n"));
    EXPECT_FALSE(line.read(&text));
    EXPECT_EQ(text, QByteArray());
    // The numbers just outside the range of 1 to 255 are refused.
    EXPECT_FALSE(line.setPortNumber(0));
    EXPECT_FALSE(line.setPortNumber(256));
    EXPECT_TRUE(line.setPortNumber(5));

    line.setOpenError(QStringLiteral("Comm 5 (/dev/ttyS4): no such serial port"));
    const Result<void> refused = line.open();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why(), QStringLiteral("Comm 5 (/dev/ttyS4): no such serial port"));
    // An empty text takes the error away again, and the next open succeeds.
    line.setOpenError({});
    ASSERT_TRUE(succeeded(line.open()));
    // The port cannot be changed while the line is open, and the refusal keeps the old number.
    EXPECT_FALSE(line.setPortNumber(3));
    EXPECT_EQ(line.portNumber(), 5);

    // A reply that arrives while the port is closed is lost.
    EXPECT_TRUE(line.write("*IDN?\r\n"));
    line.close();
    platform.sleepMs(1000);
    ASSERT_TRUE(succeeded(line.open()));
    ASSERT_TRUE(line.read(&text));
    EXPECT_EQ(text, QByteArray());
    // The model's clock went on while the port was closed; only the reply was lost.
    EXPECT_EQ(model.nowMs(), 1000);
}

namespace {

// The fault is given as the text applyFault reads; the check gets a bench of its own with that
// fault set and the shunt channel already selected.
struct FaultCase {
    const char* fault;
    std::function<void(Bench&)> check;
};

} // namespace

TEST(BenchFaults, EachFaultDoesWhatItSays) {
    const std::vector<FaultCase> cases = {
        {"dvm-silent",
         [](Bench& b) {
             EXPECT_EQ(b.ask("*IDN?"), QByteArray());
             b.send(SelectShunt.text);
             EXPECT_EQ(b.reading(), QByteArray());
             // Waits well beyond the usual delay, so a reply that is merely late would be found.
             b.platform.sleepMs(5000);
             QByteArray rest;
             b.line.read(&rest);
             EXPECT_EQ(rest, QByteArray());
         }},
        {"ignore-ramp-down",
         [](Bench& b) {
             b.supplyAt(8);
             // Lower settings of both current and voltage are ignored, but a higher current is
             // still taken, so only the way down is blocked.
             for (const char* down : {"PC 7.85", "PC 0", "PV 0"})
                 b.send(down, Ending::Cr);
             EXPECT_EQ(b.model.setCurrent(), 8.0);
             EXPECT_EQ(b.model.voltageSetting(), 140.0);
             b.send("PC 8.15", Ending::Cr);
             EXPECT_EQ(b.model.setCurrent(), 8.15);
         }},
        {"idn-from-try=3",
         [](Bench& b) {
             EXPECT_EQ(b.ask("*IDN?"), QByteArray());
             EXPECT_EQ(b.ask("*IDN?"), QByteArray());
             EXPECT_TRUE(b.ask("*IDN?").startsWith("HEWLETT-PACKARD,"));
             EXPECT_TRUE(b.ask("*IDN?").startsWith("HEWLETT-PACKARD,"));
         }},
        {"empty-reading=2,4",
         [](Bench& b) {
             // Readings are counted from 1, and the ones not listed must come as usual.
             for (int i = 1; i <= 5; ++i)
                 EXPECT_EQ(b.reading().isEmpty(), i == 2 || i == 4) << i;
         }},
        {"garbage-reading=2",
         [](Bench& b) {
             EXPECT_TRUE(ReadingForm.match(QString::fromLatin1(b.reading())).hasMatch());
             const QByteArray garbage = b.reading();
             bool number = true;
             // A garbled reply is not empty; it is recognised only by having no number at its
             // front.
             NumberText::leadingValue(QString::fromLatin1(garbage), &number);
             EXPECT_FALSE(garbage.isEmpty());
             EXPECT_FALSE(number) << garbage.toStdString();
             EXPECT_TRUE(ReadingForm.match(QString::fromLatin1(b.reading())).hasMatch());
         }},
        {"late-reading=1",
         [](Bench& b) {
             EXPECT_EQ(b.reading(), QByteArray());
             // The first reply arrives after its own read and stands in front of the second, so
             // this read finds two line ends. The next reading is a single one again.
             const QByteArray both = b.reading();
             EXPECT_EQ(both.count("\r\n"), 2) << both.toStdString();
             EXPECT_TRUE(ReadingForm.match(QString::fromLatin1(both.left(both.indexOf('\n') + 1)))
                             .hasMatch());
             EXPECT_TRUE(ReadingForm.match(QString::fromLatin1(b.reading())).hasMatch());
         }},
        {"other-supply",
         [](Bench& b) {
             // The bench has the other release's supply: it ignores this whole sequence and obeys
             // VSET and ISET.
             b.supplyAt(7.9);
             EXPECT_EQ(b.model.setCurrent(), 0.0);
             EXPECT_EQ(b.model.deliveredCurrent(), 0.0);
             b.send("VSET 120", Ending::Cr);
             b.send("ISET 7.9", Ending::Cr);
             EXPECT_GT(b.model.deliveredCurrent(), 7.8);
         }},
        {"dead-after=10",
         [](Bench& b) {
             // The channel selection has taken 200 ms, so the question goes out at 9200 ms and is
             // read at 9600. Another 600 ms lead to 10200, past the 10 s after which the device is
             // dead for good, even for a port opened again.
             b.platform.sleepMs(9000);
             EXPECT_TRUE(b.ask("*IDN?").startsWith("HEWLETT-PACKARD,"));
             b.platform.sleepMs(600);
             QByteArray text;
             EXPECT_FALSE(b.line.write("*IDN?\r\n"));
             EXPECT_FALSE(b.line.read(&text));
             b.line.close();
             const Result<void> refused = b.line.open();
             EXPECT_FALSE(refused);
             EXPECT_TRUE(refused.why().startsWith(QStringLiteral("Comm 1 ")))
                 << refused.why().toStdString();
         }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        BenchConfig config;
        // Faults act through the configuration, so they have to be applied before the bench is
        // built.
        ASSERT_TRUE(succeeded(applyFault(config, QString::fromLatin1(c.fault))));
        Bench bench(config);
        bench.send(SelectShunt.text);
        c.check(bench);
    }
}

TEST(BenchFaults, VanishedDeviceComesBackOnlyToAPortOpenedAgain) {
    BenchConfig config;
    // Each call adds one gap to the list instead of replacing the one before.
    for (const char* fault : {"vanish=10,12", "vanish=20,21"})
        ASSERT_TRUE(succeeded(applyFault(config, QString::fromLatin1(fault)))) << fault;
    Bench bench(config);
    bench.supplyAt(7.9);
    const double delivered = bench.model.deliveredCurrent();
    ASSERT_GT(delivered, 7.8);
    // Takes a point on the bench's clock rather than a length, so the steps below do not depend on
    // how long the commands between them took. The point must not lie in the past.
    auto sleepUntil = [&](qint64 ms) { bench.platform.sleepMs(ms - bench.platform.elapsedMs()); };

    EXPECT_TRUE(bench.ask("*IDN?").startsWith("HEWLETT-PACKARD,"));
    sleepUntil(10100);
    QByteArray text = "left over";
    EXPECT_FALSE(bench.line.read(&text));
    EXPECT_EQ(text, QByteArray());
    const std::uint64_t heard = bench.model.commandCount();
    EXPECT_FALSE(bench.line.write("PC 8.3\r"));
    // The write fails and the model has not counted a command, so nothing reached the supply.
    EXPECT_EQ(bench.model.commandCount(), heard);
    bench.line.close();
    const Result<void> refused = bench.line.open();
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.why(), QStringLiteral("Comm 1 (bench): no such serial port"));
    // The adapter vanished, not the supply: the lamp burns on at its last setting.
    EXPECT_DOUBLE_EQ(bench.model.setCurrent(), 7.9);
    EXPECT_GT(bench.model.deliveredCurrent(), 7.8);

    // The end of the gap no longer belongs to it: at exactly 12000 ms the port can be opened.
    sleepUntil(12000);
    ASSERT_TRUE(succeeded(bench.line.open()));
    EXPECT_TRUE(bench.ask("*IDN?").startsWith("HEWLETT-PACKARD,"));
    bench.send("PC 8.0", Ending::Cr);
    EXPECT_DOUBLE_EQ(bench.model.setCurrent(), 8.0);

    // A port left open while the device drops out again stays dead after it is back.
    sleepUntil(21500);
    EXPECT_FALSE(bench.line.read(&text));
    EXPECT_FALSE(bench.line.write("*IDN?\r\n"));
    bench.line.close();
    ASSERT_TRUE(succeeded(bench.line.open()));
    EXPECT_TRUE(bench.ask("*IDN?").startsWith("HEWLETT-PACKARD,"));
    EXPECT_DOUBLE_EQ(bench.model.setCurrent(), 8.0);

    // A reply on its way when the device drops out is lost, even one due after it is back.
    BenchModel model(config);
    // Asked 10 ms before the gap, and then the clock jumps over the whole gap in one step: the
    // model itself has to notice the drop-out in between, since no line is involved.
    model.advanceTo(9990);
    model.receive("*IDN?\r\n");
    model.advanceTo(13000);
    EXPECT_EQ(model.takeOutput(), QByteArray());
}

// Switched off at its front panel, the supply gives nothing, whatever it is then told.
TEST(BenchFaults, ASupplySwitchedOffStaysDark) {
    BenchConfig config;
    config.quiet = true;
    config.supplyOffAtMs = 10000;
    BenchModel model(config);
    // The settings arrive at time 0 in one write, with the CR LF of PV 140 among the bare CRs.
    model.receive("GRST\rADR 6\rOUT ON\rPV 140\r\nPC 7.9\r");
    model.advanceTo(9000);
    EXPECT_GT(model.deliveredCurrent(), 7.8);
    // The supply is dark from this very millisecond on, and a later OUT ON does not bring it back.
    model.advanceTo(10000);
    EXPECT_EQ(model.deliveredCurrent(), 0.0);
    model.receive("PC 8\rOUT ON\r");
    model.advanceTo(11000);
    EXPECT_EQ(model.deliveredCurrent(), 0.0);
}

TEST(BenchFaults, RefusesUnknownFaultsAndBadValues) {
    // Among the values are missing, surplus and unreadable ones, negative times, and gaps that end
    // before or when they begin.
    for (const char* text :
         {"nonsense", "idn-from-try=0", "idn-from-try", "empty-reading=", "empty-reading=2,x",
          "dead-after=-1", "dead-after=soon", "dvm-silent=1", "vanish=10", "vanish=12,10",
          "vanish=5,5", "vanish=-1,2", "vanish=1,x", "vanish=1,2,3,4", "vanish=1,2,a b",
          "supply-off=x", "ignore-ramp-down=1", "dvm-serial=", "dvm-serial=a,b"}) {
        SCOPED_TRACE(text);
        BenchConfig config;
        // Set to a value of its own so that a refused list shows whether it left traces:
        // "empty-reading=2,x" starts with a good number but must not change anything.
        config.emptyReadings = {7};
        const Result<void> applied = applyFault(config, QString::fromLatin1(text));
        EXPECT_FALSE(applied);
        EXPECT_TRUE(applied.why().contains(QString::fromLatin1(text)))
            << applied.why().toStdString();
        EXPECT_EQ(config.emptyReadings, std::set<int>{7});
        EXPECT_EQ(config.idnFromTry, 1);
        EXPECT_EQ(config.deadAfterMs, -1);
        EXPECT_TRUE(config.vanishings.empty());
        EXPECT_FALSE(config.dvmSilent);
    }
    BenchConfig config;
    // Times are given in seconds, with fractions, and kept in milliseconds: 2.5 becomes 2500.
    ASSERT_TRUE(succeeded(applyFault(config, QStringLiteral("dead-after=2.5"))));
    EXPECT_EQ(config.deadAfterMs, 2500);
    ASSERT_TRUE(succeeded(applyFault(config, QStringLiteral("supply-off=30"))));
    EXPECT_EQ(config.supplyOffAtMs, 30000);
    ASSERT_TRUE(succeeded(applyFault(config, QStringLiteral("vanish=0,1.5"))));
    ASSERT_TRUE(succeeded(applyFault(config, QStringLiteral("dvm-serial=SN-7"))));
    EXPECT_EQ(config.dvmSerial, QStringLiteral("SN-7"));
    // Spaces around the numbers are accepted.
    ASSERT_TRUE(succeeded(applyFault(config, QStringLiteral("vanish= 60 , 61"))));
    ASSERT_EQ(config.vanishings.size(), 2u);
    EXPECT_EQ(config.vanishings[0].fromMs, 0);
    EXPECT_EQ(config.vanishings[0].untilMs, 1500);
    EXPECT_EQ(config.vanishings[1].fromMs, 60000);
    EXPECT_EQ(config.vanishings[1].untilMs, 61000);
    // Another stand's device comes back in the adapter's place.
    ASSERT_TRUE(succeeded(applyFault(config, QStringLiteral("vanish=70,71,SN-9"))));
    EXPECT_EQ(config.vanishings[2].serialAfter, QStringLiteral("SN-9"));
    BenchModel model(config);
    model.advanceTo(70500);
    // Sent during the gap straight to the model, which still answers with the old serial; refusing
    // the port is the line's part. From 71000 ms on the new serial is given, and both replies wait
    // in the output until they are taken.
    model.receive("*IDN?\r\n");
    model.advanceTo(72000);
    model.receive("*IDN?\r\n");
    model.advanceTo(73000);
    EXPECT_EQ(model.takeOutput(), QByteArray("HEWLETT-PACKARD,SIM-DVM,SN-7,1.3-0.7-1.1\r\n"
                                             "HEWLETT-PACKARD,SIM-DVM,SN-9,1.3-0.7-1.1\r\n"));
}
