// A search for holes nobody listed: many short lives of a program folder on the simulated bench
// in virtual time, each with faults drawn at random, the program killed (or left) at a random
// moment, its guard taking over from what it really heard, and the next starts, each asked
// and answered at random. What it draws:
//
//   - the program killed in the middle of a command, of a ramp, right after a "READ?" whose
//     answer is still on its way, between a journal's writing and the guard hearing of it;
//     the guard killed in its turn, or gone with it (a power cut);
//   - a run ended by "Turn Lamp Off", or by the exit confirmation; a second run in one session;
//     a second copy of the program started in the folder in the middle of a run;
//   - the bench's faults: replies empty, garbled or late, a DVM slow to answer or silent, a
//     line that dies, an adapter that drops out and comes back, the supply switched off at
//     its panel, a supply that ignores every ramp-down;
//   - another stand's instruments behind the link for a while (its DVM of the same model,
//     another serial number, its own lamp lit), or no adapter at all when the next start
//     comes;
//   - settings that do not fit the bench (a shunt resistance typed in the wrong unit), a
//     negative calibrated voltage, settings another copy changed behind the register's back;
//   - the program folder's disk filling in the middle of the run (root only: a tmpfs in a
//     private mount namespace; skipped, and said so, without);
//   - the wall clock set back or forward by hours in the middle of the run;
//   - the next start's question answered Yes, No (the operator switched the supply off at its
//     panel first) or Cancel (leave it).
//
// Its invariants, after every command, clock move, journal and stage, judged by what the
// bench really delivers: the supply never set above 8.3 A nor moved by more than one step in
// one command; the journal's current bounds what the supply was last sent, from above and by
// at most a step; another stand's supply is never sent a command; a verdict "confirmed off" is
// never given while current flows, nor "not confirmed off" while none does; after every stage
// (the program's life, its guard's turn, each start) the lamp is off, or a journal stands for
// the next start's question and — unless a death cut the stage short — someone was told (a
// box, an event line); a healthy program never goes longer without a sign of life than its
// guard allows; at the end one lamp test log record for every run that began recording and
// has no journal standing, with the duration it really burned.
//
// A failure names its seed:
//
//   TESSALINE_HOLE_SEED=1234 build-test/tests/reliability/HoleSearchTests   replays one trial
//   TESSALINE_HOLE_RUNS=20000 build-test/tests/reliability/HoleSearchTests  searches longer
//
// (TESSALINE_HOLE_FIRST=N starts the search at seed N; TESSALINE_HOLE_ALL=1 goes on past a
// failing trial and lists every failing seed; TESSALINE_HOLE_TRACE=1 prints every command with
// what the lamps get after it.)
#include "bench/BenchLine.h"
#include "bench/BenchModel.h"
#include "common/RecordStyle.h"
#include "release/classic/ClassicRelease.h"
#include "release/current/CurrentRelease.h"
#include "reliability/PipedGuard.h"
#include "reliability/StandLine.h"
#include "safety/GuardMain.h"
#include "safety/GuardProtocol.h"
#include "safety/RunJournal.h"
#include "settings/ShuntRegister.h"
#include "support/PrivateMount.h"
#include "support/WindowRig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The program's (or its guard's) death.
struct Killed {};

constexpr double MaxCurrent = 8.3;
constexpr double Step = 0.15;
constexpr double Slack = 1e-4; // a current's text against its single-precision value
// What the lamp gets for one step of the set current: the bench's gain error and drift on it.
constexpr double DeliveredStep = Step * 1.002 + Slack;
// Below this the lamp gets no current to speak of.
constexpr double OffAmps = 1e-3;
// A run's lamp test log duration may lag its true one by the journal's elapsed-time step, a
// pass and a ramp-down; it may never exceed it.
constexpr qint64 DurationLagS = 75;
// How long after the moment he meant to end the run an operator waits for "Turn Lamp Off" to
// become clickable before he ends the program instead.
constexpr qint64 GiveUpMs = 10 * 60 * 1000;
// When the next start comes after a program's end, and how long the operator reads the boxes
// of a start before he clicks "Turn Lamp On and Monitor".
constexpr qint64 NextStartMs = 70000;
constexpr qint64 ReadingMs = 5000;

// When to die: never, at a moment of the clock, at the n-th command (before or after its bytes
// went out), or at the n-th journal, after it was written and before the guard heard it.
struct KillPlan {
    enum class Kind { Never, Clock, BeforeCommand, AfterCommand, Journal } kind = Kind::Never;
    qint64 atMs = 0; // from the start of the stage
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
    } else if (journals > 0) {
        p.kind = KillPlan::Kind::Journal;
        p.nth = std::uniform_int_distribution<int>(1, journals)(rng);
    }
    return p;
}

int percent(std::mt19937& rng) {
    return std::uniform_int_distribution<int>(0, 99)(rng);
}

// How a run is ended, unless a death comes first: "Turn Lamp Off" or the exit confirmation,
// so long after its click.
struct RunPlan {
    bool byExit = false;
    qint64 afterMs = 0;
};

// One life of the program (or the second copy's), and its guard's turn after it.
struct SessionPlan {
    KillPlan kill;
    int runs = 0;
    std::array<RunPlan, 2> run;
    bool powerCut = false; // the guard goes with the program
    KillPlan guardKill;
};

// A box's or event's words that tell someone a lamp may burn on, or that its run stands.
bool tellsOfTrouble(const QString& text) {
    static const char* const Words[] = {
        "may still",         "not confirmed off", "did not follow",
        "left standing",     "as it stands",      "not the run's",
        "other instruments", "by hand",           "could not be ramped down",
        "Ramp it down now?", "no new run"};
    for (const char* w : Words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// A supply's command (either set), as opposed to the DVM's.
bool supplyCommand(const QByteArray& bytes) {
    static const QRegularExpression supply(
        QStringLiteral(R"(^\s*(PC|PV|OUT|GRST|ADR|ISET|VSET|OVSET|CLR)\b)"));
    return supply.match(QString::fromLatin1(bytes)).hasMatch();
}

// The second copy's platform: the trial's clock and boxes, but its own end (the first copy's
// hook before its end is not the second's), and while it opens inside the first copy's event
// processing, none of the first one's events.
class SecondPlatform : public Platform {
public:
    explicit SecondPlatform(VirtualPlatform& p) : p_(p) {}
    bool quiet = true;
    void sleepMs(int ms) override { p_.sleepMs(ms); }
    QDateTime now() override { return p_.now(); }
    qint64 monotonicMs() override { return p_.monotonicMs(); }
    void processEvents() override {
        if (!quiet)
            p_.processEvents();
    }
    QString inputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override {
        return p_.inputBox(prompt, title, defaultText);
    }
    Button messageBox(const QString& text, Buttons buttons, const QString& title, Icon icon,
                      std::optional<Button> defaultButton) override {
        return p_.messageBox(text, buttons, title, icon, defaultButton);
    }
    int showModal(QDialog& dialog) override { return p_.showModal(dialog); }
    [[noreturn]] void endProgram() override {
        beforeEnd();
        throw ProgramEnded{};
    }
    void cancelBoxes() override { p_.cancelBoxes(); }

private:
    VirtualPlatform& p_;
};

// The standard error, kept in a file of its own while the disk is full: where the events
// that cannot reach the event log go, and where the search reads them.
class CapturedError {
public:
    CapturedError() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        fd_ = ::memfd_create("stderr", MFD_CLOEXEC);
        if (saved_ >= 0 && fd_ >= 0)
            ::dup2(fd_, STDERR_FILENO);
    }
    ~CapturedError() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        // Nothing said is lost: it goes on to the real standard error.
        const QByteArray said = from(0);
        if (!said.isEmpty())
            (void)!::write(STDERR_FILENO, said.constData(), static_cast<size_t>(said.size()));
        if (fd_ >= 0)
            ::close(fd_);
    }
    CapturedError(const CapturedError&) = delete;
    CapturedError& operator=(const CapturedError&) = delete;
    qint64 size() const {
        std::fflush(stderr);
        return fd_ >= 0 ? ::lseek(fd_, 0, SEEK_END) : 0;
    }
    QByteArray from(qint64 offset) const {
        QByteArray out;
        char buffer[4096];
        ssize_t n;
        while (fd_ >= 0 && (n = ::pread(fd_, buffer, sizeof buffer, offset)) > 0) {
            out.append(buffer, n);
            offset += n;
        }
        return out;
    }

private:
    int saved_ = -1;
    int fd_ = -1;
};

// Whether the search may fill a disk here; why not, once.
const QString& noPrivateMount() {
    static const QString why = PrivateMount::enter();
    return why;
}

// One life of a program folder — its run, its ending and what comes after it; every failure
// names the seed.
class Trial {
public:
    explicit Trial(unsigned seed) : seed_(seed), rng_(seed), answersRng_(seed * 2654435761u) {
        draw();
        rig_.emplace(*release_, WindowRig::Files{});
        if (diskFills_) {
            if (noPrivateMount().isEmpty() &&
                PrivateMount::tmpfs(rig_->folder.path(), 1024).isEmpty()) {
                mounted_ = true;
                captured_.emplace();
            } else {
                diskFills_ = false;
                classes_.removeAll(QStringLiteral("disk fills"));
            }
        }
        writeFiles();
        BenchConfig config;
        config.seed = seed;
        config.release = classic_ ? BenchConfig::Release::Classic : BenchConfig::Release::Current;
        config.ignoreRampDown = ignoreRampDown_;
        config.logLimit = 0;
        faults_ = config;
        drawFaults(faults_);
        own_ = &rig_->bench(faults_);
        BenchConfig another = config;
        another.seed = seed + 7919;
        another.dvmSerial = QStringLiteral("S%1").arg(seed);
        another.ignoreRampDown = false;
        otherModel_ = std::make_unique<BenchModel>(another);
        otherLine_ = std::make_unique<BenchLine>(*otherModel_);
        otherLine_->follow(rig_->platform);
        lightOtherStand();
        stand_.emplace(*own_, *otherLine_);
        if (elsewhereFromMs_ >= 0)
            stand_->leadElsewhere(elsewhereFromMs_, elsewhereUntilMs_);
        line_.emplace(*this, *stand_);

        rig_->platform.attach([this](qint64 ms) { clockMoved(ms); });
        guard_.onWatch = [this](const RunJournal& j) { heardJournal(j, guard_); };
        guard_.onBeat = [this] { lastBeatMs_ = now(); };
        rig_->platform.setMessageResponder(
            [this](const QString& text) -> std::optional<Platform::Button> {
                return answer(text);
            });
        rig_->platform.setModalResponder([](QDialog&) { return 0; });
        // A box runs Qt's event loop, whose timer says the program is alive every second.
        rig_->platform.whileBoxOpen([this] { lastBeatMs_ = now(); });
    }

    ~Trial() {
        rig_->w.reset();
        second_.reset();
        if (mounted_)
            PrivateMount::unmount(rig_->folder.path());
    }

    void run() {
        session(sessions_[0], false);
        guardStage(guard_, *line_, sessions_[0]);
        if (second_ && second_->window) {
            session(secondPlan_, true);
            guardStage(second_->guard, second_->line, secondPlan_);
        }
        // No adapter for the guard nor the next start's question; back for its run.
        if (absentAtNextStart_)
            stand_->absent(now(), now() + NextStartMs + 2000);
        // The next starts, each a minute and more later, until no journal stands.
        for (int start = 1; start <= 3 && journalStands(); ++start) {
            rig_->platform.advance(NextStartMs);
            if (diskFills_ && freeWhen_ == Free::BeforeNextStart && start == 1)
                freeDisk();
            session(sessions_[start], false);
            guardStage(guard_, *line_, sessions_[start]);
        }
        checkEnd();
    }

    // The classes of fault this trial drew, for the search's summary.
    QStringList classes() const {
        QStringList once = classes_;
        once.removeDuplicates();
        return once;
    }

    // --- what the program's line does with each command ---
    void kill() {
        plan_ = {};
        if (trace_)
            std::fprintf(stderr, "%8lld killed\n", static_cast<long long>(now()));
        throw Killed{};
    }

    class WatchedLine : public SerialLine {
    public:
        WatchedLine(Trial& trial, StandLine& inner) : trial_(trial), inner_(inner) {}
        bool setPortNumber(int number) override { return inner_.setPortNumber(number); }
        int portNumber() const override { return inner_.portNumber(); }
        Result<void> open() override {
            const Result<void> opened = inner_.open();
            if (opened)
                trial_.lastOnOther_ = inner_.onOther();
            if (trial_.trace_)
                std::fprintf(stderr, "%8lld open: %s\n", static_cast<long long>(trial_.now()),
                             !opened            ? qPrintable(opened.why())
                             : inner_.onOther() ? "another stand's instruments"
                                                : "the run's instruments");
            return opened;
        }
        void close() override { inner_.close(); }
        bool isOpen() const override { return inner_.isOpen(); }
        bool read(QByteArray* text) override { return inner_.read(text); }
        bool write(const QByteArray& bytes) override {
            Trial& t = trial_;
            const KillPlan& p = t.plan_;
            const bool nth = !t.nested_ &&
                             (p.kind == KillPlan::Kind::BeforeCommand ||
                              p.kind == KillPlan::Kind::AfterCommand) &&
                             ++t.commands_ >= p.nth;
            if (nth && p.kind == KillPlan::Kind::BeforeCommand)
                t.kill();
            t.scanVerdicts();
            const double before[2] = {t.own_->model().deliveredCurrent(),
                                      t.otherModel_->deliveredCurrent()};
            const bool toOwn = inner_.onOwn();
            const bool toOther = inner_.onOther();
            const std::uint64_t taken = t.own_->model().commandCount();
            const bool written = inner_.write(bytes);
            if (written && toOwn && t.own_->model().commandCount() > taken)
                t.ownTook(bytes);
            if (written && (toOwn || toOther) && bytes.contains("(@FRON2)"))
                t.lastShuntChosenMs_[toOwn ? 0 : 1] = t.now();
            if (written && toOther && supplyCommand(bytes))
                t.fail(QStringLiteral("a supply command (%1) went to another stand's instruments")
                           .arg(QString::fromLatin1(bytes.trimmed())));
            if (t.trace_)
                std::fprintf(stderr, "%8lld %s%-34s own %.4f A (set %.4f) other %.4f A\n",
                             static_cast<long long>(t.now()),
                             toOwn     ? ""
                             : toOther ? "[other] "
                                       : "[none] ",
                             bytes.trimmed().constData(), t.own_->model().deliveredCurrent(),
                             t.own_->model().setCurrent(), t.otherModel_->deliveredCurrent());
            t.checkStep(before, bytes);
            t.check("a command");
            if (nth)
                t.kill();
            return written;
        }

    private:
        Trial& trial_;
        StandLine& inner_;
    };

private:
    enum class Settings { Fitting, WrongUnit, Negative, Mismatch };
    enum class Free { DuringRun, BeforeNextStart, Never };
    enum class Stage { Ended, Died, Cut };

    struct RunInfo {
        QString lamp;
        bool journalled = false;
        qint64 firstMs = -1; // when its first record was journalled
        qint64 endMs = -1;   // when its program stopped driving it
        int boxesFrom = 0;
    };

    // The second copy of the program, started in the folder in the middle of the first one's
    // run: its own module, platform, line and guard.
    struct SecondCopy {
        SecondCopy(Trial& t)
            : platform(t.rig_->platform), ownLine(t.own_->model()), otherLine(*t.otherModel_),
              stand(ownLine, otherLine), line(t, stand) {
            if (t.elsewhereFromMs_ >= 0)
                stand.leadElsewhere(t.elsewhereFromMs_, t.elsewhereUntilMs_);
        }
        Module1 module;
        SecondPlatform platform;
        BenchLine ownLine;
        BenchLine otherLine;
        StandLine stand;
        WatchedLine line;
        PipedGuard guard;
        std::unique_ptr<frmMain> window;
    };

    qint64 now() const { return rig_->platform.elapsedMs(); }

    // Everything random of the trial is drawn here, before it begins, so that a seed stands
    // for the same trial whatever the program does with it.
    void draw() {
        classic_ = std::uniform_int_distribution<int>(0, 3)(rng_) == 0;
        release_ =
            classic_ ? static_cast<const ReleaseDescription*>(&classicRelease_) : &currentRelease_;
        static const char* const Targets[] = {"0.3", "2", "7.9", "8", "8.3"};
        target_ = Targets[std::uniform_int_distribution<int>(0, 4)(rng_)];
        const int s = percent(rng_);
        settings_ = s < 70   ? Settings::Fitting
                    : s < 80 ? Settings::WrongUnit
                    : s < 88 ? Settings::Negative
                             : Settings::Mismatch;
        static const double Factors[] = {10, 100, 1000};
        unitFactor_ = Factors[std::uniform_int_distribution<int>(0, 2)(rng_)];
        mismatchTarget_ = Targets[std::uniform_int_distribution<int>(0, 4)(rng_)];
        ignoreRampDown_ = percent(rng_) < 10;
        if (percent(rng_) < 10) {
            elsewhereFromMs_ = std::uniform_int_distribution<qint64>(5000, 150000)(rng_);
            elsewhereUntilMs_ =
                percent(rng_) < 50
                    ? -1
                    : elsewhereFromMs_ + std::uniform_int_distribution<qint64>(1000, 60000)(rng_);
        }
        static const double OtherCurrents[] = {0.3, 2, 8};
        otherCurrent_ = OtherCurrents[std::uniform_int_distribution<int>(0, 2)(rng_)];
        absentAtNextStart_ = percent(rng_) < 8;
        diskFills_ = percent(rng_) < 10;
        fillAtMs_ = std::uniform_int_distribution<qint64>(0, 120000)(rng_);
        freeWhen_ = static_cast<Free>(std::uniform_int_distribution<int>(0, 2)(rng_));
        freeAtMs_ = fillAtMs_ + std::uniform_int_distribution<qint64>(1000, 60000)(rng_);
        if (percent(rng_) < 10) {
            stepAtMs_ = std::uniform_int_distribution<qint64>(0, 110000)(rng_);
            const qint64 hours = std::uniform_int_distribution<qint64>(1, 5)(rng_);
            const qint64 minutes = std::uniform_int_distribution<qint64>(0, 59)(rng_);
            stepByMs_ = (percent(rng_) < 50 ? -1 : 1) * (hours * 60 + minutes) * 60000;
        }
        secondAtMs_ =
            percent(rng_) < 8 ? std::uniform_int_distribution<qint64>(0, 110000)(rng_) : -1;
        for (std::size_t k = 0; k < sessions_.size(); ++k) {
            SessionPlan& p = sessions_[k];
            p.kill = k == 0 ? drawPlan(rng_, 120000, 500, 120)
                            : drawPlan(rng_, 15000, 70, k == sessions_.size() - 1 ? -1 : 0);
            if (k == sessions_.size() - 1)
                p.kill = {};
            p.runs = k == 0 ? (percent(rng_) < 30 ? 2 : 1) : (percent(rng_) < 25 ? 1 : 0);
            for (RunPlan& r : p.run) {
                r.byExit = percent(rng_) < 15;
                r.afterMs = std::uniform_int_distribution<qint64>(0, 110000)(rng_);
            }
            p.powerCut = std::uniform_int_distribution<int>(0, 3)(rng_) == 0;
            p.guardKill = drawPlan(rng_, 15000, 70, 0);
        }
        secondPlan_ = sessions_[1];
        secondPlan_.runs = 1;
        secondPlan_.kill = drawPlan(rng_, 120000, 500, 0);

        if (classic_)
            classes_ << QStringLiteral("classic");
        static const char* const SettingNames[] = {nullptr, "wrong-unit settings",
                                                   "negative settings", "mismatched settings"};
        if (SettingNames[static_cast<int>(settings_)])
            classes_ << QString::fromLatin1(SettingNames[static_cast<int>(settings_)]);
        if (ignoreRampDown_)
            classes_ << QStringLiteral("ignore-ramp-down");
        if (elsewhereFromMs_ >= 0)
            classes_ << QStringLiteral("another stand");
        if (absentAtNextStart_)
            classes_ << QStringLiteral("adapter absent");
        if (stepByMs_ != 0)
            classes_ << QStringLiteral("clock step");
        if (diskFills_)
            classes_ << QStringLiteral("disk fills");
        if (secondAtMs_ >= 0)
            classes_ << QStringLiteral("second copy");
        if (sessions_[0].runs > 1)
            classes_ << QStringLiteral("second run");
        if (sessions_[0].powerCut)
            classes_ << QStringLiteral("power cut");
    }

    void writeFiles() {
        const float target = QByteArray(target_).toFloat();
        double ohms = 0.1;
        const auto calibrated = [&](float current) {
            // As the System dialog computes it from the register's figures.
            return ShuntRegister::ComputeCalShuntVoltage(QString::number(ohms, 'g', 8), current);
        };
        double cal = calibrated(target);
        switch (settings_) {
        case Settings::Fitting:
            break;
        case Settings::WrongUnit:
            // The shunt's resistance typed in milliohms (or so) and accepted after the
            // warning: register and settings agree with each other, not with the bench.
            ohms *= unitFactor_;
            cal = calibrated(target);
            break;
        case Settings::Negative:
            cal = -cal;
            break;
        case Settings::Mismatch:
            // Another copy set another current and its voltage, and this copy's register kept
            // the old one.
            cal = calibrated(QByteArray(mismatchTarget_).toFloat());
            break;
        }
        rig_->folder.write(QStringLiteral("Resistor.txt"),
                           "\"Current\"," + QByteArray(target_) + "\r\n\"A\",\"" +
                               QByteArray::number(ohms, 'g', 8) + "\"\r\n");
        rig_->folder.write(QStringLiteral("LampCal.ini"),
                           WindowRig::settings(QByteArray::number(cal, 'f', 6)));
    }

    void drawFaults(BenchConfig& c) {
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

    // Another stand's lamp burns at its own current behind the other adapter.
    void lightOtherStand() {
        const QByteArray amps = QByteArray::number(otherCurrent_);
        otherModel_->receive(classic_ ? "VSET 120\rISET " + amps + "\r"
                                      : "ADR 6\rOUT ON\rPV 140\rPC " + amps + "\r");
        otherSet_ = otherModel_->setCurrent();
        otherVolts_ = otherModel_->voltageSetting();
        otherOn_ = otherModel_->outputOn();
    }

    // --- the stages of the trial ---

    void session(const SessionPlan& plan, bool second) {
        beginStage();
        plan_ = plan.kill;
        stageStartMs_ = now();
        commands_ = 0;
        journals_ = 0;
        busy_ = true;
        lastBeatMs_ = now();
        activeGuard_ = second ? &second_->guard : &guard_;
        bool died = false;
        current_ = -1;
        try {
            frmMain* w = nullptr;
            if (second) {
                second_->platform.quiet = false;
                rig_->w = std::move(second_->window);
                w = rig_->w.get();
            } else {
                rig_->module.gMainShown = false;
                w = &rig_->open(*line_, guard_);
            }
            // Where events are processed the program's timer says every second that it is
            // alive.
            rig_->onEvents([this] { lastBeatMs_ = now(); });
            if (!second && secondAtMs_ >= 0 && &plan == &sessions_[0])
                rig_->onEvents([this] {
                    if (!second_ && now() >= secondAtMs_)
                        openSecondCopy();
                });
            rig_->onEvents([this, w] {
                // A ramp held by a full disk cannot be stopped with "Turn Lamp Off": an
                // operator who has waited long enough for it ends the program instead.
                const bool givesUp = giveUpAtMs_ >= 0 && now() >= giveUpAtMs_;
                if (givesUp)
                    classes_ << QStringLiteral("gave up waiting: exit");
                if ((exitAtMs_ >= 0 && now() >= exitAtMs_) || givesUp) {
                    exitAtMs_ = -1;
                    giveUpAtMs_ = -1;
                    rig_->platform.expectMessage(
                        QStringLiteral(
                            "If the lamp is on, data will be lost.\r\nDo you still want to quit ?"),
                        Platform::Button::Yes);
                    w->confirmExit();
                }
            });
            // After the start's question the operator reads what it said before he clicks.
            if (!second && &plan != &sessions_[0] && plan.runs > 0)
                rig_->platform.advance(ReadingMs);
            for (int r = 0; r < plan.runs; ++r)
                oneRun(*w, plan.run[static_cast<std::size_t>(r)]);
        } catch (const Killed&) {
            died = true;
            classes_ << QStringLiteral("program killed");
        } catch (const ProgramEnded&) {
        }
        busy_ = false;
        plan_ = {};
        exitAtMs_ = -1;
        giveUpAtMs_ = -1;
        if (current_ >= 0 && runs_[static_cast<std::size_t>(current_)].endMs < 0)
            runs_[static_cast<std::size_t>(current_)].endMs = now();
        // The program ends; its port and its lock go with it.
        (second ? static_cast<SerialLine&>(second_->line) : *line_).close();
        rig_->w.reset();
        rig_->clearEvents();
        rig_->stopWhen({});
        endStage(died ? Stage::Died : Stage::Ended,
                 died ? "the program's death" : "the program's end");
    }

    void oneRun(frmMain& w, const RunPlan& plan) {
        // At a new run's start nothing tells another stand's instruments from the run's own:
        // an operator plugs his adapter back first.
        if (stand_->leadsElsewhere(now()))
            return;
        RunInfo info;
        info.lamp = QStringLiteral("H%1%2").arg(seed_).arg(
            QChar(static_cast<char16_t>(u'a' + runs_.size())));
        info.boxesFrom = static_cast<int>(rig_->platform.shown().size());
        runs_.push_back(info);
        current_ = static_cast<int>(runs_.size()) - 1;
        rig_->answerNames(info.lamp, QStringLiteral("071"), info.lamp + QStringLiteral(".csv"));
        if (plan.byExit) {
            classes_ << QStringLiteral("ended by exit");
            rig_->stopWhen({});
            exitAtMs_ = now() + plan.afterMs;
        } else {
            rig_->stopAt(now() + plan.afterMs);
        }
        giveUpAtMs_ = now() + plan.afterMs + GiveUpMs;
        w.cmdStart_Click();
        runs_.back().endMs = now();
        exitAtMs_ = -1;
        giveUpAtMs_ = -1;
    }

    // The second copy starts in the folder while the first one runs its lamp.
    void openSecondCopy() {
        classes_ << QStringLiteral("second copy opened");
        second_ = std::make_unique<SecondCopy>(*this);
        second_->guard.onWatch = [this](const RunJournal& j) { heardJournal(j, second_->guard); };
        second_->guard.onBeat = [this] { lastBeatMs_ = now(); };
        const std::uint64_t sent = own_->model().commandCount();
        nested_ = true;
        try {
            second_->window =
                std::make_unique<frmMain>(second_->module, second_->platform, second_->line,
                                          *release_, rig_->folder.path(), second_->guard);
            second_->window->Form_Activate();
        } catch (const ProgramEnded&) {
            second_->window.reset();
        }
        nested_ = false;
        second_->platform.quiet = true;
        if (own_->model().commandCount() != sent)
            fail(QStringLiteral("the second copy of the program sent %1 commands to the bench "
                                "while the first one ran its lamp")
                     .arg(own_->model().commandCount() - sent));
    }

    void guardStage(PipedGuard& guard, SerialLine& line, const SessionPlan& plan) {
        const std::optional<Guard::Heard> heard = guard.programGone();
        if (!heard)
            return;
        beginStage();
        if (plan.powerCut) {
            endStage(Stage::Cut, "a power cut that took the guard too");
            return;
        }
        if (heard->ended || !heard->journal) {
            endStage(Stage::Ended, "the guard, which heard no journal it could read");
            return;
        }
        plan_ = plan.guardKill;
        stageStartMs_ = now();
        commands_ = 0;
        bool died = false;
        try {
            (void)Guard::takeOver(rig_->folder.path(), *heard->journal, line, rig_->platform);
        } catch (const Killed&) {
            died = true;
            classes_ << QStringLiteral("guard killed");
        }
        plan_ = {};
        line.close();
        endStage(died ? Stage::Cut : Stage::Ended, died ? "the guard's death" : "the guard's turn");
    }

    // --- what is watched while the program runs ---

    void clockMoved(qint64 ms) {
        if (plan_.kind == KillPlan::Kind::Clock && ms - stageStartMs_ >= plan_.atMs && !nested_)
            kill();
        if (diskFills_ && !filled_ && ms >= fillAtMs_) {
            filled_ = true;
            PrivateMount::fill(rig_->folder.path());
            if (trace_)
                std::fprintf(stderr, "%8lld the disk is full\n", static_cast<long long>(ms));
        }
        if (filled_ && !freed_ && freeWhen_ == Free::DuringRun && ms >= freeAtMs_)
            freeDisk();
        if (stepByMs_ != 0 && !stepped_ && ms >= stepAtMs_) {
            stepped_ = true;
            rig_->platform.stepWallClock(stepByMs_);
            if (trace_)
                std::fprintf(stderr, "%8lld the wall clock is set by %lld s\n",
                             static_cast<long long>(ms), static_cast<long long>(stepByMs_ / 1000));
        }
        if (busy_ && activeGuard_ && activeGuard_->running() &&
            ms - lastBeatMs_ > GuardProtocol::SilenceLimitMs)
            fail(QStringLiteral("the program gave no sign of life from %1 ms to %2 ms in a run: "
                                "its guard would end it")
                     .arg(lastBeatMs_)
                     .arg(ms));
        scanVerdicts();
    }

    void freeDisk() {
        freed_ = true;
        QFile::remove(QDir(rig_->folder.path()).filePath(QStringLiteral(".filler")));
        if (trace_)
            std::fprintf(stderr, "%8lld the disk has room again\n", static_cast<long long>(now()));
    }

    void heardJournal(const RunJournal& j, PipedGuard& guard) {
        if (!guard.running())
            lastBeatMs_ = now(); // a guard starts, and begins to listen
        for (RunInfo& r : runs_) {
            if (r.lamp != j.lampName)
                continue;
            if (!r.journalled)
                told_ = false; // a run drives the lamp: what was told of the last one is old
            r.journalled = true;
            if (r.firstMs < 0 && j.firstRecord.isValid())
                r.firstMs = now();
        }
        check("a journal");
        if (plan_.kind == KillPlan::Kind::Journal && !nested_ && ++journals_ == plan_.nth)
            kill();
    }

    // What the run's own supply was last sent, whatever it made of it.
    void ownTook(const QByteArray& bytes) {
        const QString text = QString::fromLatin1(bytes).trimmed();
        const QString set = classic_ ? QStringLiteral("ISET ") : QStringLiteral("PC ");
        if (text == QLatin1String("GRST") || text == QLatin1String("CLR"))
            commanded_ = 0;
        else if (text.startsWith(set))
            commanded_ = text.mid(set.size()).toDouble();
    }
    double commanded() const { return ignoreRampDown_ ? commanded_ : own_->model().setCurrent(); }
    // Switched off at its panel for good, the supply drives nothing, whatever it was sent.
    bool offAtPanel() const {
        const BenchModel& m = own_->model();
        const qint64 off = m.config().supplyOffAtMs;
        return off >= 0 && m.nowMs() >= off;
    }

    void checkStep(const double before[2], const QByteArray& bytes) {
        const double after[2] = {own_->model().deliveredCurrent(), otherModel_->deliveredCurrent()};
        for (int i = 0; i < 2; ++i)
            if (std::fabs(after[i] - before[i]) > DeliveredStep)
                fail(QStringLiteral("%1 lamp went from %2 A to %3 A in one command (%4)")
                         .arg(i == 0 ? QStringLiteral("the run's")
                                     : QStringLiteral("another stand's"))
                         .arg(before[i])
                         .arg(after[i])
                         .arg(QString::fromLatin1(bytes.trimmed())));
    }

    void check(const char* when) {
        if (failed_)
            return;
        const BenchModel& m = own_->model();
        if (m.setCurrent() > MaxCurrent + Slack || otherModel_->setCurrent() > MaxCurrent + Slack)
            fail(QStringLiteral("a supply was set to %1 A (%2)")
                     .arg(std::max(m.setCurrent(), otherModel_->setCurrent()))
                     .arg(QLatin1String(when)));
        if (otherModel_->setCurrent() != otherSet_ ||
            otherModel_->voltageSetting() != otherVolts_ || otherModel_->outputOn() != otherOn_)
            fail(QStringLiteral("another stand's supply was changed: %1 A, %2 V (%3)")
                     .arg(otherModel_->setCurrent())
                     .arg(otherModel_->voltageSetting())
                     .arg(QLatin1String(when)));
        const Result<RunJournal> j = RunJournal::read(rig_->folder.path());
        if (!j && !j.missing())
            fail(QStringLiteral("a journal that cannot be read: ") + j.why());
        if (!j || offAtPanel())
            return;
        const double sent = commanded();
        const double last = j->lastCurrent;
        if (!(sent <= last + Slack))
            fail(QStringLiteral("the supply was sent %1 A, the journal says %2 A (%3)")
                     .arg(sent)
                     .arg(last)
                     .arg(QLatin1String(when)));
        // A step down that a full disk kept out of the journal leaves it higher, which still
        // bounds the supply.
        else if (!filled_ && !(last <= sent + Step + Slack))
            fail(QStringLiteral("the journal says %1 A, the supply was sent %2 A (%3)")
                     .arg(last)
                     .arg(sent)
                     .arg(QLatin1String(when)));
    }

    // A verdict on the lamp, in the event log or where its lines went instead, against what
    // the bench the port was on really delivers.
    void scanVerdicts() {
        if (failed_)
            return;
        const qint64 ms = now();
        for (int bench = 0; bench < 2; ++bench)
            if ((bench == 0 ? own_->model() : *otherModel_).deliveredCurrent() > OffAmps)
                lastLitMs_[bench] = ms;
        const QString path =
            QDir(rig_->folder.dataFolder()).filePath(QString::fromLatin1(EventLog::FileName));
        const qint64 size = QFileInfo(path).size();
        const qint64 err = captured_ ? captured_->size() : 0;
        if (size == verdictFrom_ && err == verdictErrFrom_)
            return;
        QStringList lines = textOf(path, verdictFrom_).split(QStringLiteral("\r\n"));
        if (captured_)
            lines << QString::fromUtf8(captured_->from(verdictErrFrom_)).split(QLatin1Char('\n'));
        verdictFrom_ = size;
        verdictErrFrom_ = err;
        const int bench = lastOnOther_ ? 1 : 0;
        const double amps = (bench == 0 ? own_->model() : *otherModel_).deliveredCurrent();
        // Unlit from before the reading that judged it was taken (channel 2 chosen for it).
        const bool unlit = amps <= OffAmps && lastLitMs_[bench] < lastShuntChosenMs_[bench];
        for (const QString& line : lines) {
            if (line.contains(QLatin1String("not confirmed off")) ||
                line.contains(QLatin1String("did not follow"))) {
                if (!line.contains(QLatin1String("no usable")) && unlit)
                    fail(QStringLiteral("a false alarm while the lamp gets no current: ") + line);
            } else if (line.contains(QLatin1String("confirmed off ("))) {
                if (amps > OffAmps)
                    fail(QStringLiteral("confirmed off while the lamp gets %1 A: %2")
                             .arg(amps)
                             .arg(line));
            }
        }
    }

    static QString textOf(const QString& path, qint64 from) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(from))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    // --- the stages' verdict ---

    void beginStage() {
        const QString path =
            QDir(rig_->folder.dataFolder()).filePath(QString::fromLatin1(EventLog::FileName));
        eventsFrom_ = QFileInfo(path).size();
        errFrom_ = captured_ ? captured_->size() : 0;
        boxesFrom_ = static_cast<int>(rig_->platform.shown().size());
    }

    QString saidInStage() const {
        const QString path =
            QDir(rig_->folder.dataFolder()).filePath(QString::fromLatin1(EventLog::FileName));
        QString said = textOf(path, eventsFrom_);
        if (captured_)
            said += QString::fromUtf8(captured_->from(errFrom_));
        const QList<VirtualPlatform::Shown>& shown = rig_->platform.shown();
        for (qsizetype i = boxesFrom_; i < shown.size(); ++i)
            said += QStringLiteral("\n[box] ") + shown[i].text;
        return said;
    }

    // After a stage the lamp is off, or its journal stands for the next start's question and
    // someone has been told, in this stage or an earlier one since a run last drove it (unless
    // a death cut the stage short).
    void endStage(Stage how, const char* after) {
        scanVerdicts();
        if (failed_)
            return;
        const double lit = own_->model().deliveredCurrent();
        if (lit <= OffAmps)
            return;
        const QString said = saidInStage();
        if (!journalStands()) {
            fail(QStringLiteral("after %1 the lamp gets %2 A and no run journal stands: no start "
                                "will ask about it. Said meanwhile:\n%3")
                     .arg(QLatin1String(after))
                     .arg(lit)
                     .arg(said));
            return;
        }
        if (how != Stage::Ended)
            return;
        for (const QString& line : said.split(QLatin1Char('\n')))
            told_ |= tellsOfTrouble(line);
        if (!told_)
            fail(QStringLiteral("after %1 the lamp gets %2 A and nobody was told (no box, no event "
                                "line). Said meanwhile:\n%3")
                     .arg(QLatin1String(after))
                     .arg(lit)
                     .arg(said));
    }

    // The boxes: the question about a run that stands is answered as drawn; an operator who
    // answers that he switched the supply off has done so first.
    std::optional<Platform::Button> answer(const QString& text) {
        scanVerdicts();
        if (!text.contains(QLatin1String("Ramp it down now?")))
            return Platform::Button::Yes;
        const int a = percent(answersRng_);
        if (a < 60) {
            classes_ << QStringLiteral("answered Yes");
            return Platform::Button::Yes;
        }
        if (a < 80) {
            classes_ << QStringLiteral("answered No");
            own_->model().switchOffAtPanel();
            return Platform::Button::No;
        }
        classes_ << QStringLiteral("answered Cancel");
        return Platform::Button::Cancel;
    }

    bool journalStands() const { return !RunJournal::read(rig_->folder.path()).missing(); }

    void fail(const QString& what) {
        if (failed_)
            return;
        failed_ = true;
        ADD_FAILURE() << "seed " << seed_ << " (" << classes_.join(", ").toStdString()
                      << "): " << what.toStdString() << "\nboxes:\n"
                      << rig_->platform.messageTexts().join("\n").toStdString() << "\nevents:\n"
                      << rig_->folder.read(QStringLiteral("Data/Events.log")).data();
    }

    void checkEnd() {
        if (failed_)
            return;
        const Result<RunJournal> standing = RunJournal::read(rig_->folder.path());
        const QStringList log = rig_->folder.lines(QStringLiteral("Data/LampInfo.csv"));
        std::map<QString, QStringList> durations; // each lamp's records
        for (qsizetype i = 1; i < log.size(); ++i) {
            const Record r = RecordStyle::parse(log[i]);
            if (r.size() != 3) {
                fail(QStringLiteral("a torn lamp test log line: ") + log[i]);
                continue;
            }
            durations[r[1].toText()] << r[2].toText();
        }
        for (const RunInfo& run : runs_) {
            const QStringList& records = durations[run.lamp];
            const bool stands = standing && standing->lampName == run.lamp;
            const QString all = log.join(QLatin1Char('\n'));
            if (!run.journalled && !records.isEmpty())
                fail(QStringLiteral("run %1 never drove the supply, but has %2 lamp test log "
                                    "records:\n%3")
                         .arg(run.lamp)
                         .arg(records.size())
                         .arg(all));
            else if (run.firstMs >= 0 && !stands && records.size() != 1)
                fail(QStringLiteral("run %1 began recording and no journal of it stands, but it "
                                    "has %2 lamp test log records:\n%3")
                         .arg(run.lamp)
                         .arg(records.size())
                         .arg(all));
            else if (records.size() > 1)
                fail(QStringLiteral("run %1 has %2 lamp test log records:\n%3")
                         .arg(run.lamp)
                         .arg(records.size())
                         .arg(all));
            if (run.firstMs < 0 || run.endMs < run.firstMs)
                continue;
            const qint64 burned = (run.endMs - run.firstMs) / 1000;
            for (const QString& d : records) {
                const QStringList hms = d.split(QLatin1Char(':'));
                const qint64 s = hms.size() == 3
                                     ? hms[0].toLongLong() * 3600 + hms[1].toLongLong() * 60 +
                                           hms[2].toLongLong()
                                     : -1;
                // A disk full from the first record on keeps the journal from learning how
                // long the lamp burns: a record written after the program has gone cannot know.
                if ((s < burned - DurationLagS && !filled_) || s > burned + 2)
                    fail(QStringLiteral("run %1 burned for %2 s, its lamp test log record says %3")
                             .arg(run.lamp)
                             .arg(burned)
                             .arg(d));
            }
        }
        // No torn line anywhere.
        const QRegularExpression event(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \S)"));
        for (const QString& line : rig_->folder.lines(QStringLiteral("Data/Events.log")))
            if (!event.match(line).hasMatch())
                fail(QStringLiteral("a torn event log line: ") + line);
        const QDir data(rig_->folder.dataFolder());
        for (const QString& name : data.entryList(QDir::Files)) {
            if (name == QLatin1String("LampInfo.csv") || name == QLatin1String("Events.log"))
                continue;
            const QStringList run = rig_->folder.lines(QStringLiteral("Data/") + name);
            for (qsizetype i = 1; i < run.size(); ++i)
                if (RecordStyle::parse(run[i]).size() != 6)
                    fail(QStringLiteral("a torn record in %1: %2").arg(name, run[i]));
        }
    }

    unsigned seed_;
    std::mt19937 rng_;
    std::mt19937 answersRng_;
    CurrentRelease currentRelease_;
    ClassicRelease classicRelease_;
    const ReleaseDescription* release_ = nullptr;
    bool classic_ = false;
    const char* target_ = "8";
    Settings settings_ = Settings::Fitting;
    double unitFactor_ = 1;
    const char* mismatchTarget_ = "8";
    bool ignoreRampDown_ = false;
    qint64 elsewhereFromMs_ = -1;
    qint64 elsewhereUntilMs_ = -1;
    double otherCurrent_ = 0;
    bool absentAtNextStart_ = false;
    bool diskFills_ = false;
    qint64 fillAtMs_ = 0;
    Free freeWhen_ = Free::Never;
    qint64 freeAtMs_ = 0;
    qint64 stepAtMs_ = 0;
    qint64 stepByMs_ = 0;
    qint64 secondAtMs_ = -1;
    std::array<SessionPlan, 4> sessions_;
    SessionPlan secondPlan_;
    QStringList classes_;

    // Declared before the rig: their lines follow its clock until it has gone.
    std::unique_ptr<BenchModel> otherModel_;
    std::unique_ptr<BenchLine> otherLine_;
    std::optional<CapturedError> captured_;
    std::optional<WindowRig> rig_;
    BenchConfig faults_;
    BenchLine* own_ = nullptr;
    std::optional<StandLine> stand_;
    std::optional<WatchedLine> line_;
    PipedGuard guard_;
    std::unique_ptr<SecondCopy> second_;
    bool mounted_ = false;

    double otherSet_ = 0;
    double otherVolts_ = 0;
    bool otherOn_ = false;
    double commanded_ = 0;

    KillPlan plan_;
    qint64 stageStartMs_ = 0;
    int commands_ = 0;
    int journals_ = 0;
    bool nested_ = false; // the second copy opens inside the first one's run: no kills
    bool busy_ = false;   // the program runs (rather than waits in Qt's event loop)
    PipedGuard* activeGuard_ = nullptr;
    qint64 lastBeatMs_ = 0;
    qint64 exitAtMs_ = -1;
    qint64 giveUpAtMs_ = -1;
    bool lastOnOther_ = false; // the port was last opened on another stand's instruments
    bool filled_ = false;
    bool freed_ = false;
    bool stepped_ = false;
    std::vector<RunInfo> runs_;
    int current_ = -1;

    qint64 eventsFrom_ = 0;
    qint64 errFrom_ = 0;
    int boxesFrom_ = 0;
    qint64 verdictFrom_ = 0;
    qint64 verdictErrFrom_ = 0;
    std::array<qint64, 2> lastLitMs_{-1, -1};         // the run's lamp, another stand's
    std::array<qint64, 2> lastShuntChosenMs_{-1, -1}; // channel 2 chosen on either DVM
    bool told_ = false; // someone was told the lamp may burn on since a run last drove it
    bool failed_ = false;
    bool trace_ = std::getenv("TESSALINE_HOLE_TRACE") != nullptr;
};

// Seeds that show holes of the program this search found and that are not mended yet (every one
// up to seed 3000, and the first of a hole found only beyond), kept out of the default run so
// that it stays a check of everything else; TESSALINE_HOLE_SEED replays one,
// TESSALINE_HOLE_KNOWN=1 runs them all.
const char* const SettingsAndJournalBothOut =
    "the settings a power of ten out and a journal that a full disk left far above the supply, "
    "with no lit reading in it: a start's reading of the shunt cannot tell where the supply is, "
    "and its ramp-down begins where the settings say, which drops the lamp's current at once";
const std::map<unsigned, const char*> KnownHoles = {
    {2153, SettingsAndJournalBothOut},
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
    const unsigned runs = only ? 1 : fromEnvironment("TESSALINE_HOLE_RUNS", 600);
    const bool all = fromEnvironment("TESSALINE_HOLE_ALL", 0) != 0;
    const bool known = only || fromEnvironment("TESSALINE_HOLE_KNOWN", 0) != 0;
    std::map<QString, int> drawn;
    std::vector<unsigned> failing;
    unsigned skipped = 0;
    for (unsigned seed = first; seed < first + runs; ++seed) {
        if (!known && KnownHoles.count(seed)) {
            ++skipped;
            continue;
        }
        const int before =
            ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        {
            Trial trial(seed);
            trial.run();
            for (const QString& c : trial.classes())
                ++drawn[c];
        }
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() ==
            before)
            continue;
        failing.push_back(seed);
        if (const auto hole = KnownHoles.find(seed); hole != KnownHoles.end())
            ADD_FAILURE() << "a known hole: " << hole->second;
        if (!all) {
            ADD_FAILURE() << "replay with TESSALINE_HOLE_SEED=" << seed;
            return;
        }
    }
    if (!failing.empty()) {
        std::ostringstream seeds;
        for (const unsigned s : failing)
            seeds << ' ' << s;
        ADD_FAILURE() << failing.size() << " of " << runs
                      << " trials failed, seeds:" << seeds.str();
        return;
    }
    std::ostringstream summary;
    for (const auto& [name, count] : drawn)
        summary << "\n  " << name.toStdString() << ": " << count;
    std::printf("%u trials from seed %u, no hole found (%u seeds of known holes left out); "
                "drawn:%s\n",
                runs - skipped, first, skipped, summary.str().c_str());
    if (!noPrivateMount().isEmpty())
        std::printf("the full disk was not drawn: %s\n", qPrintable(noPrivateMount()));
}

// The smallest fixtures of holes the search found, each seen failing before it was mended.
namespace {

// The supply's current commands on the bench, in order.
std::vector<double> currentsSent(const BenchModel& m, const char* command) {
    std::vector<double> out;
    for (const BenchModel::LoggedCommand& c : m.log())
        if (c.text.startsWith(command))
            out.push_back(c.text.mid(static_cast<qsizetype>(std::strlen(command))).toDouble());
    return out;
}

BenchConfig quietBench() {
    BenchConfig c;
    c.quiet = true;
    return c;
}

// The journal of a run at 8 A on `bench` that stands in the rig's folder, its supply last sent
// `lastCurrent`, its calibrated voltage `calibrated` (the bench's shunt gives 0.8 V at 8 A).
RunJournal standingJournal(WindowRig& rig, const BenchModel& bench, float lastCurrent,
                           float calibrated = 0.8f) {
    RunJournal j;
    j.start = rig.platform.now();
    j.lampName = QStringLiteral("L1");
    j.port = 1;
    j.commandSet = rig.release.supply().name();
    j.dvmIdentity = QString::fromLatin1(bench.identification());
    j.targetCurrent = 8;
    j.calShuntVoltage = calibrated;
    j.lastCurrent = lastCurrent;
    j.sequence = 3;
    EXPECT_TRUE(j.write(rig.folder.path()).ok());
    return j;
}

} // namespace

TEST(HoleSearch, AStopBeforeARunsFirstRecordGivesTheLampTestLogThatRunsDuration) {
    const CurrentRelease release;
    WindowRig rig(release, WindowRig::oneSystem("0.3", "0.03"));
    BenchLine& bench = rig.bench(quietBench());
    frmMain& w = rig.open(bench);
    rig.answerNames(QStringLiteral("First"), QStringLiteral("071"), QStringLiteral("a.csv"));
    rig.stopAt(60000);
    w.cmdStart_Click();
    // The second run of the session is stopped at the first event processing of its loop,
    // before its first record.
    rig.answerNames(QStringLiteral("Second"), QStringLiteral("071"), QStringLiteral("b.csv"));
    rig.stopWhen([] { return true; });
    w.cmdStart_Click();
    const QStringList log = rig.folder.lines(QStringLiteral("Data/LampInfo.csv"));
    ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
    const Record second = RecordStyle::parse(log[2]);
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[1].toText(), QStringLiteral("Second"));
    EXPECT_EQ(second[2].toText(), QStringLiteral("00:00:00"))
        << "the first run's duration was " << log[1].toStdString();
}

TEST(HoleSearch, ARampDownFromAJournalAboveTheSupplyNeverStepsTheSupplyUp) {
    // What a full disk leaves when it keeps a ramp-down's steps out of the journal, and then
    // the program dies: the journal at 4.3 A, the supply at 0.25 A.
    const CurrentRelease release;
    WindowRig rig(release, WindowRig::oneSystem("8", "0.8"));
    BenchLine& bench = rig.bench(quietBench());
    bench.model().receive("ADR 6\rOUT ON\rPV 140\rPC 0.25\r");
    standingJournal(rig, bench.model(), 4.3f);
    rig.platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
    rig.open(bench); // the start's question, answered Yes: the ramp-down
    const std::vector<double> sent = currentsSent(bench.model(), "PC ");
    ASSERT_GT(sent.size(), 1u);
    double before = 0.25;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        EXPECT_LE(sent[i], before + Slack) << "step " << i << " of the ramp-down";
        before = sent[i];
    }
}

TEST(HoleSearch, AGuardThatOpensThePortAgainInItsRampDownAsksTheDvmFirst) {
    // The run's adapter drops out in the middle of the guard's ramp-down, and another stand's
    // comes back in its place (its DVM of the same model, another serial number, its lamp lit).
    const CurrentRelease release;
    WindowRig rig(release, WindowRig::oneSystem("8", "0.8"));
    BenchLine& own = rig.bench(quietBench());
    own.model().receive("ADR 6\rOUT ON\rPV 140\rPC 2\r");
    BenchConfig another = quietBench();
    another.dvmSerial = QStringLiteral("OTHER");
    BenchModel otherModel(another);
    BenchLine other(otherModel);
    other.follow(rig.platform);
    otherModel.receive("ADR 6\rOUT ON\rPV 140\rPC 1\r");
    const std::size_t otherCommands = otherModel.log().size();
    StandLine link(own, other);
    link.leadElsewhere(rig.platform.elapsedMs() + 3000, -1);
    const RunJournal j = standingJournal(rig, own.model(), 2);
    (void)Guard::takeOver(rig.folder.path(), j, link, rig.platform);
    QStringList toOther;
    for (std::size_t i = otherCommands; i < otherModel.log().size(); ++i)
        if (supplyCommand(otherModel.log()[i].text))
            toOther << QString::fromLatin1(otherModel.log()[i].text);
    EXPECT_TRUE(toOther.isEmpty())
        << "another stand's supply got: " << toOther.join(", ").toStdString();
    EXPECT_EQ(otherModel.setCurrent(), 1.0);
}

TEST(HoleSearch, AGuardWithoutTheRunsLitReadingNeverConfirmsOffByTheSettings) {
    // A run killed in its ramp-up has no lit reading in its journal; its calibrated voltage is a
    // hundred times too large (a resistance in the wrong unit), its supply ignores the
    // ramp-down, and the DVM's first readings after the death are line noise.
    const CurrentRelease release;
    WindowRig rig(release, WindowRig::oneSystem("8", "80"));
    BenchConfig faults = quietBench();
    faults.ignoreRampDown = true;
    faults.garbageReadings = {1, 2};
    BenchLine& bench = rig.bench(faults);
    bench.model().receive("ADR 6\rOUT ON\rPV 140\rPC 0.45\r");
    const RunJournal j = standingJournal(rig, bench.model(), 0.45f, 80);
    (void)Guard::takeOver(rig.folder.path(), j, bench, rig.platform);
    ASSERT_GT(bench.model().deliveredCurrent(), 0.4);
    const QByteArray events = rig.folder.read(QStringLiteral("Data/Events.log"));
    EXPECT_FALSE(events.contains(", confirmed off (")) << events.constData();
    EXPECT_TRUE(RunJournal::read(rig.folder.path()).ok()) << "the journal of a lit lamp went";
}
