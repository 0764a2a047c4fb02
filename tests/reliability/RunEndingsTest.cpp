// A run that ends any other way than "Turn Lamp Off": the signals of a logout, a shutdown,
// Ctrl+C or a closed terminal, at every stage of a run, on the simulated bench in virtual
// time. Each signal is really raised in this process and read where the program reads it.
#include "BenchWindow.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QByteArray SettingsBefore = "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n";
const QByteArray SettingsAtExit = "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",\"0.8\"\r\n";

QStringList supplyCommands(const BenchModel& model) {
    QStringList out;
    for (const auto& c : model.log()) {
        const QString text = QString::fromLatin1(c.text);
        if (text.startsWith(QLatin1String("PC ")) || text.startsWith(QLatin1String("PV ")) ||
            text == QLatin1String("GRST") || text == QLatin1String("ADR 6") ||
            text == QLatin1String("OUT ON"))
            out << text;
    }
    return out;
}

// The currents of the "PC" commands from the first one below the one before on: the
// ramp-down.
QList<double> rampDown(const BenchModel& model) {
    QList<double> currents;
    for (const auto& c : model.log())
        if (c.text.startsWith("PC "))
            currents << c.text.mid(3).toDouble();
    qsizetype top = 0;
    for (qsizetype i = 1; i < currents.size(); ++i)
        if (currents[i] >= currents[top] - 1e-3)
            top = i;
    return currents.mid(top + 1);
}

// The signal raised once, at the first moment `when` holds: inside event processing, and
// with every move of the clock (the ramps process no events).
struct Raise {
    int number;
    std::function<bool()> when;
    bool done = false;
    void check() {
        if (!done && when()) {
            done = true;
            ::raise(number);
        }
    }
};

// The real window on the bench with real signal handlers: `raise` goes off once, checked at
// every event processing and every move of the clock.
struct SignalledRun {
    explicit SignalledRun(const BenchConfig& config = BenchWindow::defaultConfig()) : b(config) {
        b.rig.watchSignals();
        b.open();
        b.platform.attach([this](qint64) { raise.check(); });
        b.duringRun = [this] { raise.check(); };
    }
    void expectEndedSafely() const {
        EXPECT_LE(b.model.maxSetCurrent(), BenchWindow::MaxCurrent);
        EXPECT_EQ(b.model.setCurrent(), 0.0);
        EXPECT_FALSE(b.line.isOpen());
        EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
        EXPECT_EQ(b.folder.read(QStringLiteral("LampCal.ini")), SettingsAtExit);
        // The guard heard of the run, if it began, and was released at its end.
        EXPECT_EQ(b.rig.guard.releases, b.rig.guard.watched.isEmpty() ? 0 : 1);
    }
    QStringList lampLog() const { return b.folder.lines(QStringLiteral("Data/LampInfo.csv")); }
    QString events() const {
        return QString::fromUtf8(b.folder.read(QStringLiteral("Data/Events.log")));
    }

    BenchWindow b;
    Raise raise{SIGTERM, [] { return false; }};
};

TEST(RunEndings, ASignalOutsideARunEndsTheProgramAsExitWould) {
    SignalledRun t;
    BenchWindow& b = t.b;
    ::raise(SIGHUP);
    EXPECT_THROW(b.w->handleSignals(), ProgramEnded);
    EXPECT_TRUE(b.platform.messageTexts().isEmpty()); // no box
    EXPECT_TRUE(b.model.log().empty());
    EXPECT_EQ(b.folder.read(QStringLiteral("LampCal.ini")), SettingsAtExit);
    EXPECT_TRUE(t.events().contains(QStringLiteral("SIGHUP received"))) << t.events().toStdString();
}

// Before the loop the run start stops at its next step; nothing more goes to the supply, and
// without a lamp that burned there is nothing for the lamp test log.
TEST(RunEndings, BeforeTheLoopTheRunStartStopsAndTheSupplyHearsNothingMore) {
    struct Case {
        const char* stage;
        std::function<void(SignalledRun&)> arrange;
        QStringList supply; // everything the supply was sent
    };
    const QStringList init = {"GRST", "ADR 6", "OUT ON"};
    const Case cases[] = {
        {"handshake",
         [](SignalledRun& t) {
             // The DVM answers from the third try on: events are processed after a failed one.
             t.raise = {SIGTERM, [&t] { return t.b.platform.processEventsCount() > 0; }};
         },
         {}},
        {"an open prompt",
         [](SignalledRun& t) {
             t.b.platform.expectInput(QStringLiteral("Please Enter Lamp Name"), QString());
             t.b.platform.whileBoxOpen([&t] {
                 if (!t.raise.done) {
                     t.raise.done = true;
                     ::raise(SIGINT);
                 }
                 t.b.w->handleSignals();
             });
         },
         {}},
        {"the baseline",
         [](SignalledRun& t) {
             t.raise = {SIGHUP, [&t] { return t.b.model.readingCount() == 2; }};
         },
         init},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        BenchConfig config = BenchWindow::defaultConfig();
        config.idnFromTry = 3;
        SignalledRun t(config);
        c.arrange(t);
        EXPECT_THROW(t.b.run(1e9), ProgramEnded);
        EXPECT_EQ(supplyCommands(t.b.model), c.supply);
        t.expectEndedSafely();
        EXPECT_FALSE(t.b.folder.exists(QStringLiteral("Data/LampInfo.csv")));
        EXPECT_TRUE(
            t.events().contains(QStringLiteral(" received: the program ends the safe way")));
    }
}

// In the ramp-up the ramp turns into the ramp-down from where it is.
TEST(RunEndings, InTheRampUpTheRampTurnsIntoTheRampDown) {
    SignalledRun t;
    BenchWindow& b = t.b;
    t.raise = {SIGTERM,
               [&b] { return b.platform.elapsedMs() >= BenchWindow::LoopStartMs - 12000; }};
    EXPECT_THROW(b.run(1e9), ProgramEnded);
    const QList<double> down = rampDown(b.model);
    ASSERT_FALSE(down.isEmpty());
    EXPECT_GT(b.model.maxSetCurrent(), 2.0);
    EXPECT_LT(b.model.maxSetCurrent(), 7.0);
    EXPECT_EQ(down.last(), 0.0);
    EXPECT_EQ(afterVoltageOff(b.model), offCheckCommands());
    EXPECT_EQ(b.passes(), 0);
    EXPECT_FALSE(QFile::exists(b.runFilePath()));
    t.expectEndedSafely();
    // The lamp burned, though no pass showed a time.
    const QStringList log = t.lampLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("\"2012/01/23\",\"L1\",\"00:00:00\""));
}

// In the loop a signal does what a confirmed "Turn Lamp Off" does; a second one during the
// ramp-down does not cut it short.
TEST(RunEndings, InTheLoopTheRunEndsAsTurnLampOffWouldEndIt) {
    SignalledRun t;
    BenchWindow& b = t.b;
    constexpr qint64 at = BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000;
    t.raise = {SIGINT, [&b] { return b.platform.elapsedMs() >= at; }};
    Raise second{SIGTERM, [&b] {
                     return b.w && !b.w->cmdQuit()->isEnabled() && b.passes() > 0 &&
                            b.model.setCurrent() < 6.0;
                 }};
    b.platform.attach([&second](qint64) { second.check(); });
    EXPECT_THROW(b.run(1e9), ProgramEnded);
    EXPECT_TRUE(second.done);

    // The pass under way finished with its record; then the whole ramp-down, "PV 0" last.
    EXPECT_EQ(b.passes(), 4);
    b.expectRecords(4);
    const QList<double> down = rampDown(b.model);
    ASSERT_GE(down.size(), 53);
    EXPECT_EQ(down.last(), 0.0);
    EXPECT_EQ(afterVoltageOff(b.model), offCheckCommands());
    t.expectEndedSafely();
    const QStringList log = t.lampLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("\"2012/01/23\",\"L1\",\"00:00:1")))
        << log[1].toStdString();
    EXPECT_TRUE(b.platform.messageTexts().isEmpty()); // no box at all
    // The second signal came while nothing reads one: the ramp-down went on to its end.
    EXPECT_EQ(t.events().count(QStringLiteral(" received: the program ends the safe way")), 1);
}

} // namespace
