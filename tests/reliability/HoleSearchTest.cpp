// A search for holes nobody listed: many short runs on the simulated bench in virtual time,
// each with faults drawn at random from the bench's own, and the program killed at a random
// moment — in the middle of a command, of a ramp, between a journal's writing and the guard
// hearing of it — followed by its guard or the next start's recovery. After every step the
// invariants of the safety net are checked. A failure names its seed:
//
//   TESSALINE_HOLE_SEED=1234 build/tests/reliability/HoleSearchTests    replays one run
//   TESSALINE_HOLE_RUNS=20000 build/tests/reliability/HoleSearchTests   searches longer
//
// (TESSALINE_HOLE_FIRST=N starts the search at seed N.)
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "common/RecordStyle.h"
#include "release/classic/ClassicRelease.h"
#include "release/current/CurrentRelease.h"
#include "safety/GuardMain.h"
#include "safety/RunJournal.h"
#include "support/WindowRig.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <random>

namespace {

// The program's (or its guard's) death.
struct Killed {};

constexpr double MaxCurrent = 8.3;
constexpr double Step = 0.15;
constexpr double Slack = 1e-4; // a current's text against its single-precision value

// When to die: never, at a moment of the clock, at the n-th command (before or after its bytes
// went out), or at the n-th journal, after it was written and before the guard heard it.
struct KillPlan {
    enum class Kind { Never, Clock, BeforeCommand, AfterCommand, Journal } kind = Kind::Never;
    qint64 atMs = 0;
    int nth = 0;
};

KillPlan drawPlan(std::mt19937& rng, qint64 spanMs, int commands, int journals) {
    KillPlan p;
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0)
        return p;
    if (kind <= 3) {
        p.kind = KillPlan::Kind::Clock;
        p.atMs = std::uniform_int_distribution<qint64>(0, spanMs)(rng);
    } else if (kind <= 7) {
        p.kind = kind <= 5 ? KillPlan::Kind::BeforeCommand : KillPlan::Kind::AfterCommand;
        p.nth = std::uniform_int_distribution<int>(1, commands)(rng);
    } else {
        p.kind = KillPlan::Kind::Journal;
        p.nth = std::uniform_int_distribution<int>(1, journals)(rng);
    }
    return p;
}

// One run, its ending and what comes after it; every failure names the seed.
class Trial {
public:
    explicit Trial(unsigned seed) : seed_(seed), rng_(seed) {
        const bool classic = std::uniform_int_distribution<int>(0, 3)(rng_) == 0;
        release_ =
            classic ? static_cast<const ReleaseDescription*>(&classicRelease_) : &currentRelease_;
        static const char* const Targets[] = {"0.3", "2", "7.9", "8", "8.3"};
        target_ = Targets[std::uniform_int_distribution<int>(0, 4)(rng_)];
        const QByteArray cal = QByteArray::number(std::atof(target_) * 0.1, 'g', 6);
        rig_.emplace(*release_, WindowRig::oneSystem(target_, cal));
        BenchConfig config;
        config.seed = seed;
        config.release = classic ? BenchConfig::Release::Classic : BenchConfig::Release::Current;
        drawFaults(config);
        bench_ = &rig_->bench(config);
        line_.emplace(*bench_);
        line_->trial = this;
        rig_->platform.attach([this](qint64 ms) {
            if (plan_.kind == KillPlan::Kind::Clock && ms >= plan_.atMs)
                kill();
        });
        // The guard hears of each journal right after it was written.
        rig_->guard.onWatch = [this](const RunJournal&) {
            check("a journal");
            if (plan_.kind == KillPlan::Kind::Journal && ++journals_ == plan_.nth)
                kill();
        };
        rig_->platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
    }

    void run() {
        WatchedLine& line = *line_;
        RunController* controller = nullptr;
        // The program: a run, ended by "Turn Lamp Off" at a random moment, or killed first.
        plan_ = drawPlan(rng_, 120000, 500, 120);
        bool killed = false;
        try {
            frmMain& w = rig_->open(line);
            controller = &w.controller();
            rig_->answerNames(QStringLiteral("H%1").arg(seed_), QStringLiteral("071"),
                              QStringLiteral("Hole%1.csv").arg(seed_));
            rig_->stopAt(std::uniform_int_distribution<qint64>(0, 110000)(rng_));
            w.cmdStart_Click();
        } catch (const Killed&) {
            killed = true;
        }
        plan_ = {};
        stopConfirmed_ = rig_->stopped();
        const bool leftOn = !killed && controller && controller->phase() == RunPhase::LeftOn;
        // The program ends; its port and its lock go with it.
        line.close();
        rig_->w.reset();
        rig_->clearEvents();
        rig_->stopWhen({});

        // Its guard takes over when the program died, or when it ended with the supply left on
        // (it was never told the run was over) — unless the guard went too (a power cut).
        const bool guardToo = std::uniform_int_distribution<int>(0, 3)(rng_) == 0;
        if ((killed || leftOn) && !guardToo && !rig_->guard.watched.isEmpty()) {
            plan_ = drawPlan(rng_, 15000, 70, 1);
            if (plan_.kind == KillPlan::Kind::Journal)
                plan_ = {};
            takenOver_ = true;
            try {
                (void)Guard::takeOver(rig_->folder.path(), rig_->guard.watched.last(), line,
                                      rig_->platform);
            } catch (const Killed&) {
            }
            plan_ = {};
            line.close();
        }
        // The next starts, each a minute and more later, until the journal has gone.
        for (int start = 0; start < 3 && journalStands(); ++start) {
            rig_->platform.advance(70000);
            plan_ = drawPlan(rng_, 15000, 70, 1);
            if (plan_.kind == KillPlan::Kind::Journal || start == 2)
                plan_ = {};
            takenOver_ = true;
            try {
                rig_->module.gMainShown = false;
                rig_->open(line);
            } catch (const Killed&) {
            }
            plan_ = {};
            line.close();
            rig_->w.reset();
        }
        checkEnd();
    }

    // Every command the bench took, and every move of the clock.
    void check(const char* when) {
        const BenchModel& m = bench_->model();
        const double now = m.setCurrent();
        ASSERT_LE(now, MaxCurrent + Slack) << "seed " << seed_ << ": " << when;
        ASSERT_LE(std::fabs(now - lastSeen_), Step + Slack)
            << "seed " << seed_ << ": the supply went from " << lastSeen_ << " A to " << now
            << " A in one command (" << when << ")";
        lastSeen_ = now;
        const Result<RunJournal> j = RunJournal::read(rig_->folder.path());
        if (!j && !j.missing())
            FAIL() << "seed " << seed_
                   << ": a journal that cannot be read: " << j.why().toStdString();
        if (!j)
            return;
        everJournalled_ = true;
        const double last = j->lastCurrent;
        ASSERT_LE(now, last + Slack) << "seed " << seed_ << ": the supply has " << now
                                     << " A, the journal says " << last << " A (" << when << ")";
        ASSERT_LE(last, now + Step + Slack)
            << "seed " << seed_ << ": the journal says " << last << " A, the supply has " << now
            << " A (" << when << ")";
    }

    void kill() {
        plan_ = {};
        throw Killed{};
    }

    // The bench's line, with the checks after each command and the kills around it.
    class WatchedLine : public SerialLine {
    public:
        explicit WatchedLine(BenchLine& bench) : bench_(bench) {}
        Trial* trial = nullptr;
        bool setPortNumber(int number) override { return bench_.setPortNumber(number); }
        int portNumber() const override { return bench_.portNumber(); }
        Result<void> open() override { return bench_.open(); }
        void close() override { bench_.close(); }
        bool isOpen() const override { return bench_.isOpen(); }
        bool read(QByteArray* text) override { return bench_.read(text); }
        bool write(const QByteArray& bytes) override {
            const KillPlan& p = trial->plan_;
            const bool nth = (p.kind == KillPlan::Kind::BeforeCommand ||
                              p.kind == KillPlan::Kind::AfterCommand) &&
                             ++trial->commands_ >= p.nth;
            if (nth && p.kind == KillPlan::Kind::BeforeCommand)
                trial->kill();
            const bool written = bench_.write(bytes);
            trial->check("a command");
            if (nth)
                trial->kill();
            return written;
        }

    private:
        BenchLine& bench_;
    };

private:
    void drawFaults(BenchConfig& c) {
        std::uniform_int_distribution<int> percent(0, 99);
        const auto readings = [&](std::set<int>& out) {
            const int first = std::uniform_int_distribution<int>(1, 200)(rng_);
            const int count = std::uniform_int_distribution<int>(1, 30)(rng_);
            for (int n = first; n < first + count; ++n)
                out.insert(n);
        };
        if (percent(rng_) < 20)
            readings(c.emptyReadings);
        if (percent(rng_) < 20)
            readings(c.garbageReadings);
        if (percent(rng_) < 15)
            readings(c.lateReadings);
        if (percent(rng_) < 10)
            c.idnFromTry = std::uniform_int_distribution<int>(2, 4)(rng_);
        if (percent(rng_) < 3)
            c.dvmSilent = true;
        if (percent(rng_) < 10)
            c.deadAfterMs = std::uniform_int_distribution<qint64>(5000, 150000)(rng_);
        if (percent(rng_) < 10)
            c.supplyOffAtMs = std::uniform_int_distribution<qint64>(0, 120000)(rng_);
        const int vanishings =
            percent(rng_) < 30 ? std::uniform_int_distribution<int>(1, 2)(rng_) : 0;
        for (int i = 0; i < vanishings; ++i) {
            const qint64 from = std::uniform_int_distribution<qint64>(5000, 150000)(rng_);
            c.vanishings.push_back(
                {from, from + std::uniform_int_distribution<qint64>(500, 40000)(rng_)});
        }
    }

    bool journalStands() const { return !RunJournal::read(rig_->folder.path()).missing(); }

    void checkEnd() {
        const BenchModel& m = bench_->model();
        const Result<RunJournal> j = RunJournal::read(rig_->folder.path());
        const bool stands = !j.missing();
        if (!stands) {
            EXPECT_EQ(m.setCurrent(), 0.0) << "seed " << seed_ << ": the journal went, the "
                                           << "supply still has " << m.setCurrent() << " A";
        }
        // One lamp test log record per run that drove the supply; a journal that stands may
        // still owe it.
        const QStringList log = rig_->folder.lines(QStringLiteral("Data/LampInfo.csv"));
        const int records = std::max<int>(0, log.size() - 1);
        // A run the program gave up before its first record (its ramp-down reached the supply)
        // gets none, as it never did: the operator was told why in a box. Unless "Turn Lamp
        // Off" was confirmed first, which always writes the record.
        bool abandoned = false;
        for (const QString& box : rig_->platform.messageTexts())
            abandoned |= box.contains(QStringLiteral("the run has been stopped")) ||
                         box.startsWith(QStringLiteral("The lamp was not turned on"));
        if (!everJournalled_ || (abandoned && !stands && !takenOver_ && !stopConfirmed_)) {
            EXPECT_EQ(records, 0) << "seed " << seed_ << (abandoned ? ", abandoned" : "")
                                  << (everJournalled_ ? "" : ", never journalled") << ":\n"
                                  << log.join('\n').toStdString() << "\nboxes:\n"
                                  << rig_->platform.messageTexts().join("\n").toStdString();
        } else if (!stands) {
            EXPECT_EQ(records, 1) << "seed " << seed_ << ":\n"
                                  << log.join('\n').toStdString() << "\nevents:\n"
                                  << rig_->folder.read(QStringLiteral("Data/Events.log")).data()
                                  << "\nboxes:\n"
                                  << rig_->platform.messageTexts().join("\n").toStdString();
        } else {
            EXPECT_LE(records, 1) << "seed " << seed_ << ":\n" << log.join('\n').toStdString();
        }
        // No torn line anywhere.
        for (const QString& line : log)
            EXPECT_EQ(RecordStyle::parse(line).size(), 3)
                << "seed " << seed_ << ": " << line.toStdString();
        const QRegularExpression event(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S)"));
        for (const QString& line : rig_->folder.lines(QStringLiteral("Data/Events.log")))
            EXPECT_TRUE(event.match(line).hasMatch())
                << "seed " << seed_ << ": " << line.toStdString();
        const QDir data(rig_->folder.dataFolder());
        for (const QString& name : data.entryList(QDir::Files)) {
            if (name == QLatin1String("LampInfo.csv") || name == QLatin1String("Events.log"))
                continue;
            const QStringList run = rig_->folder.lines(QStringLiteral("Data/") + name);
            for (qsizetype i = 1; i < run.size(); ++i)
                EXPECT_EQ(RecordStyle::parse(run[i]).size(), 6)
                    << "seed " << seed_ << ": " << name.toStdString() << ": "
                    << run[i].toStdString();
        }
    }

    unsigned seed_;
    std::mt19937 rng_;
    CurrentRelease currentRelease_;
    ClassicRelease classicRelease_;
    const ReleaseDescription* release_ = nullptr;
    const char* target_ = "8";
    std::optional<WindowRig> rig_;
    BenchLine* bench_ = nullptr;
    std::optional<WatchedLine> line_;
    KillPlan plan_;
    int commands_ = 0;
    int journals_ = 0;
    double lastSeen_ = 0;
    bool everJournalled_ = false;
    bool takenOver_ = false;     // a guard or a start found the journal
    bool stopConfirmed_ = false; // "Turn Lamp Off" was confirmed
};

unsigned fromEnvironment(const char* name, unsigned otherwise) {
    const char* text = std::getenv(name);
    return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : otherwise;
}

} // namespace

TEST(HoleSearch, RandomFaultsAndDeathsKeepTheSafetyNetWhole) {
    // Every record and journal is synced to the disk: on a RAM disk that costs nothing, and
    // the runs are many.
    if (QDir(QStringLiteral("/dev/shm")).exists())
        qputenv("TMPDIR", "/dev/shm");
    const unsigned only = fromEnvironment("TESSALINE_HOLE_SEED", 0);
    const unsigned first = only ? only : fromEnvironment("TESSALINE_HOLE_FIRST", 1);
    const unsigned runs = only ? 1 : fromEnvironment("TESSALINE_HOLE_RUNS", 300);
    for (unsigned seed = first; seed < first + runs; ++seed) {
        Trial trial(seed);
        trial.run();
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "replay with TESSALINE_HOLE_SEED=" << seed;
            return;
        }
    }
    std::printf("%u runs from seed %u, no hole found\n", runs, first);
}
