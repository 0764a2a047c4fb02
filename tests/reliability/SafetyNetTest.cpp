// The safety net without holes: what a run leaves behind when it does not end by its own
// ramp-down — the journal's last current, the lamp test log record, the guard — and what the
// guard and the next start make of it, on the simulated bench in virtual time.
#include "BenchWindow.h"
#include "safety/GuardMain.h"
#include "safety/GuardProcess.h"
#include "safety/RunJournal.h"
#include "support/ForwardingLine.h"
#include "support/PrivateMount.h"
#include "support/StandingRun.h"
#include "support/Succeeded.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/mount.h>
#include <unistd.h>

namespace {

const QString Recovery = QStringLiteral("A lamp run did not end");
// A status bar with no warning: the time, and the lamp's warm-up at most.
const QRegularExpression
    NothingToSay(QStringLiteral("^Time Elapsed: [0-9:]+( \u2014 lamp [^\u2014]*)?$"));

// The program started again in the same folder on the same bench; `answer` answers the
// recovery's question, and every other box is acknowledged.
void restart(BenchWindow& b, Platform::Button answer) {
    b.platform.setMessageResponder([answer](const QString& text) {
        return text.startsWith(Recovery) ? answer : Platform::Button::Ok;
    });
    b.module.gMainShown = false;
    b.rig.open(b.line);
}

// The currents of the supply commands the bench took after `fromMs`.
QList<double> currentsAfter(const BenchModel& model, qint64 fromMs) {
    QList<double> out;
    for (const auto& c : model.log())
        if (c.ms >= fromMs && c.text.startsWith("PC "))
            out << c.text.mid(3).toDouble();
    return out;
}

} // namespace

// "Turn Lamp Off" while the adapter is out: the run's record is written before the
// ramp-down, which reaches nobody; the start after the adapter came back ramps the lamp
// down and writes no second record.
TEST(SafetyNet, ARunGetsOneLampTestLogRecordWhateverHappens) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 gone = BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs;
    const qint64 back = gone + 60000;
    config.vanishings.push_back({gone, back});
    BenchWindow b(config);
    b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    double currentWhenGone = 0;
    b.duringRun = [&] {
        if (currentWhenGone == 0 && b.platform.elapsedMs() >= gone)
            currentWhenGone = b.model.setCurrent();
    };
    b.run(gone + 10000);
    ASSERT_EQ(lampLogRecords(b), 1);
    // The journal keeps the current the supply was left at, and that the record was written;
    // the guard was not told that the run is over.
    const Result<RunJournal> left = RunJournal::read(b.folder.path());
    ASSERT_TRUE(succeeded(left));
    EXPECT_EQ(left->lastCurrent, static_cast<float>(currentWhenGone));
    EXPECT_TRUE(left->recordWritten);
    EXPECT_EQ(b.rig.guard.releases, 0);
    EXPECT_EQ(b.w->controller().phase(), RunPhase::LeftOn);

    b.w.reset();
    b.platform.advance(back + 1000 - b.platform.elapsedMs());
    restart(b, Platform::Button::Yes);
    EXPECT_EQ(b.model.setCurrent(), 0.0);
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(lampLogRecords(b), 1) << b.folder.read(QStringLiteral("Data/LampInfo.csv")).data();
}

// The guard's ramp-down stops halfway (the adapter drops out under it): the journal says
// where the supply was left, or one step above, and the next start never sends more.
TEST(SafetyNet, ARampDownCutShortLeavesTheJournalAtTheSuppliesCurrent) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 killAt = BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000;
    const qint64 gone = killAt + 5000; // some 25 steps into the guard's ramp-down
    const qint64 back = gone + 60000;
    config.vanishings.push_back({gone, back});
    BenchWindow b(config);
    runAndKill(b, killAt);
    ASSERT_FALSE(b.rig.guard.watched.isEmpty());

    // The guard takes over where the program died.
    EXPECT_EQ(Guard::takeOver(b.folder.path(), b.rig.guard.watched.last(), b.line, b.platform), 1);
    const double left = b.model.setCurrent();
    EXPECT_GT(left, 2.0);
    EXPECT_LT(left, 6.0);
    const Result<RunJournal> journal = RunJournal::read(b.folder.path());
    ASSERT_TRUE(succeeded(journal));
    EXPECT_GE(journal->lastCurrent, left - 1e-4);
    EXPECT_LE(journal->lastCurrent, left + 0.15 + 1e-4);

    b.platform.advance(back + 1000 - b.platform.elapsedMs());
    const qint64 restartAt = b.platform.elapsedMs();
    restart(b, Platform::Button::Yes);
    const QList<double> sent = currentsAfter(b.model, restartAt);
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_LE(*std::max_element(sent.begin(), sent.end()), left + 1e-4);
    EXPECT_EQ(sent.last(), 0.0);
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(lampLogRecords(b), 1);
}

// A supply that takes the ramp-down's commands but not the ramp-down: the start's recovery
// reads the shunt afterwards and does not call the supply off; the journal stays, and the
// start after it tells the operator to switch the supply off by hand.
TEST(SafetyNet, ASupplyThatIgnoresTheRampDownIsNotConfirmedOff) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.ignoreRampDown = true;
    BenchWindow b(config);
    runAndKill(b, BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 1000);

    restart(b, Platform::Button::Yes);
    const QStringList boxes = b.platform.messageTexts();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.last().startsWith(
        QStringLiteral("The ramp-down was sent, but the supply is not confirmed off: shunt "
                       "reading 0.8")))
        << boxes.last().toStdString();
    EXPECT_GT(b.model.deliveredCurrent(), 7.9);
    const Result<RunJournal> left = RunJournal::read(b.folder.path());
    ASSERT_TRUE(succeeded(left));
    EXPECT_FALSE(left->offUnconfirmed.isEmpty());
    EXPECT_TRUE(eventLog(b).contains(QStringLiteral("not confirmed off")))
        << eventLog(b).toStdString();
    // The run has not ended while current may still flow: its record waits for its end.
    EXPECT_EQ(lampLogRecords(b), 0);

    // Switched off by hand; the next start says what was found, and No ends the run.
    b.w.reset();
    restart(b, Platform::Button::No);
    const QString asked = b.platform.messageTexts().last();
    EXPECT_TRUE(asked.contains(QStringLiteral("not confirmed off afterwards")))
        << asked.toStdString();
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(lampLogRecords(b), 1);
}

namespace {

// A process that has ended and waits for its parent to collect it.
bool isZombie(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) == "Z";
}

} // namespace

// A guard killed in a quiet run, where no journal is written for hours: the pass it died in
// notices, a new one starts at once, and the status bar and the event log say so.
TEST(SafetyNet, AGuardThatDiedIsReplacedWithinOnePass) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.quiet = true; // no correction, so no journal to send
    BenchWindow b(config);
    GuardProcess guard(b.folder.path(), QStringLiteral(TESSALINE_PATH));
    b.rig.open(b.line, guard);
    const qint64 killAt = BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 1000;
    pid_t first = 0;
    int journalsAfterKill = -1;
    b.duringRun = [&] {
        if (first == 0 && b.platform.elapsedMs() >= killAt) {
            first = guard.pid();
            ASSERT_GT(first, 0);
            ::kill(first, SIGKILL);
            QDeadlineTimer deadline(10000);
            while (!isZombie(first) && !deadline.hasExpired())
                QThread::msleep(5);
        }
    };
    b.run(killAt + 4 * BenchWindow::PassMs);
    (void)journalsAfterKill;
    b.expectSafeEnd();

    // The pass the guard died in said so; the passes before and after it have nothing to say.
    const QStringList& status = b.statusByPass();
    const QString back = QStringLiteral(" \u2014 guard back: a new guard watches the run");
    const int killedIn =
        static_cast<int>((killAt - BenchWindow::LoopStartMs) / BenchWindow::PassMs);
    ASSERT_GT(status.size(), killedIn + 2);
    EXPECT_TRUE(status[killedIn].endsWith(back)) << status.join(" | ").toStdString();
    EXPECT_TRUE(NothingToSay.match(status[killedIn - 1]).hasMatch());
    EXPECT_TRUE(NothingToSay.match(status[killedIn + 1]).hasMatch());
    const QString events = eventLog(b);
    EXPECT_TRUE(events.contains(QStringLiteral("the run has no guard: The run's guard (process %1) "
                                               "has gone: killed by signal 9")
                                    .arg(first)))
        << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("the run has a guard again")))
        << events.toStdString();
}

// A guard that cannot be started again: "no guard: why" stands in the status bar, as a
// failed line does, until one runs again.
TEST(SafetyNet, NoGuardIsShownUntilOneRunsAgain) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.quiet = true;
    BenchWindow b(config);
    const qint64 goneAt = BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 1000;
    const qint64 fixedAt = goneAt + 2 * BenchWindow::PassMs;
    b.duringRun = [&] {
        RecordingGuard& g = b.rig.guard;
        if (b.platform.elapsedMs() >= goneAt && g.starts == 1 && g.gone.isEmpty()) {
            g.gone = QStringLiteral("killed");
            g.cannotStart = QStringLiteral("no executable");
        }
        if (b.platform.elapsedMs() >= fixedAt)
            g.cannotStart.clear();
    };
    b.run(fixedAt + 2 * BenchWindow::PassMs);
    b.expectSafeEnd();
    const QStringList& status = b.statusByPass();
    const int goneIn = static_cast<int>((goneAt - BenchWindow::LoopStartMs) / BenchWindow::PassMs);
    ASSERT_GT(status.size(), goneIn + 3);
    EXPECT_TRUE(status[goneIn].endsWith(QStringLiteral(" \u2014 no guard: no executable")))
        << status.join(" | ").toStdString();
    EXPECT_TRUE(status[goneIn + 1].endsWith(QStringLiteral(" \u2014 no guard: no executable")));
    EXPECT_TRUE(status[goneIn + 2].endsWith(QStringLiteral(" \u2014 guard back: a new guard "
                                                           "watches the run")))
        << status.join(" | ").toStdString();
    EXPECT_EQ(b.rig.guard.starts, 2);
    const QString events = eventLog(b);
    EXPECT_EQ(events.count(QStringLiteral("the run has no guard")), 1) << events.toStdString();
    EXPECT_EQ(events.count(QStringLiteral("the run has a guard again")), 1);
}

// The program folder on a disk remounted read-only, the last run's program dead with its
// lock: the start still asks about the run (the dead holder's lock cannot be taken over, but
// it holds nothing), and a new run is refused with the true reason.
TEST(SafetyNet, AReadOnlyFolderNeitherHidesARunNorPassesForAnotherCopy) {
    if (const QString why = PrivateMount::enter(); !why.isEmpty())
        GTEST_SKIP() << "skipped, the disk faults need root: " << why.toStdString();
    BenchWindow b;
    ASSERT_EQ(PrivateMount::tmpfs(b.folder.path(), 256), QString());
    const WindowRig::Files files = WindowRig::oneSystem("8", "0.8");
    b.folder.write(QStringLiteral("Resistor.txt"), files.shuntRegister);
    b.folder.write(QStringLiteral("LampCal.ini"), files.settings);
    const RunJournal j = StandingRun::journal(QStringLiteral("L9"),
                                              WindowRig::defaultStart().addSecs(-3600), 8.0f, 0.3f);
    ASSERT_TRUE(j.write(b.folder.path()));
    // The lock of a program that has gone: a process id nobody has now.
    const Result<pid_t> dead = StandingRun::deadProcessId();
    ASSERT_TRUE(succeeded(dead));
    ASSERT_TRUE(succeeded(StandingRun::leaveStaleLock(b.folder.path(), *dead)));
    ASSERT_TRUE(QDir(b.folder.path()).mkpath(QStringLiteral("Data")));
    ASSERT_EQ(::mount(nullptr, QFile::encodeName(b.folder.path()).constData(), nullptr,
                      MS_REMOUNT | MS_RDONLY, nullptr),
              0);

    restart(b, Platform::Button::Yes);
    const QStringList boxes = b.platform.messageTexts();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.first().startsWith(Recovery)) << boxes.first().toStdString();
    EXPECT_EQ(currentsAfter(b.model, 0), (QList<double>{0.15, 0.0}));

    b.platform.setMessageResponder({});
    // Said at once, before anything is asked.
    b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    EXPECT_TRUE(b.w->statusText().contains(QStringLiteral("read-only")))
        << b.w->statusText().toStdString();
    const qsizetype asked = b.platform.shown().size();
    b.w->cmdStart_Click();
    ASSERT_EQ(b.platform.shown().size(), asked + 1);
    EXPECT_TRUE(b.platform.shown().last().text.startsWith(QStringLiteral("No run can start: ")))
        << b.platform.shown().last().text.toStdString();
    EXPECT_TRUE(b.platform.shown().last().text.contains(QStringLiteral("read-only")))
        << b.platform.shown().last().text.toStdString();
    b.w.reset();
    PrivateMount::unmount(b.folder.path());
}

namespace {

// The bench's line, until another device answers behind the run's port: it hears the
// commands and says who it is, and it is not the DVM.
class ExchangedLine : public ForwardingLine {
public:
    explicit ExchangedLine(SerialLine& bench) : ForwardingLine(bench) {}
    bool exchanged = false;
    QStringList heardByOther;

    Result<void> open() override {
        if (!exchanged)
            return ForwardingLine::open();
        open_ = true;
        return {};
    }
    void close() override {
        open_ = false;
        ForwardingLine::close();
    }
    bool isOpen() const override { return exchanged ? open_ : ForwardingLine::isOpen(); }
    bool write(const QByteArray& bytes) override {
        if (!exchanged)
            return ForwardingLine::write(bytes);
        if (!open_)
            return false;
        heardByOther << QString::fromLatin1(bytes).trimmed();
        if (bytes.startsWith("*IDN?"))
            reply_ += "ACME,LAB-PSU-30,0,2.1\r\n";
        return true;
    }
    bool read(QByteArray* text) override {
        if (!exchanged)
            return ForwardingLine::read(text);
        *text = reply_;
        reply_.clear();
        return open_;
    }

private:
    bool open_ = false;
    QByteArray reply_;
};

} // namespace

// The adapter comes back with another device behind the run's port: the port opened again
// counts only once the DVM has identified itself, so nothing but the identification reaches
// the stranger, and the readings resume once the DVM answers again.
TEST(SafetyNet, APortOpenedAgainCountsOnlyOnceTheDvmSaysWhoItIs) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 gone = BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000;
    config.vanishings.push_back({gone, gone + 3000});
    BenchWindow b(config);
    ExchangedLine line(b.line);
    b.rig.open(line);
    const qint64 strangerFrom = gone + 3000;
    const qint64 strangerUntil = strangerFrom + 3 * BenchWindow::PassMs;
    b.duringRun = [&] {
        line.exchanged =
            b.platform.elapsedMs() >= strangerFrom && b.platform.elapsedMs() < strangerUntil;
    };
    b.run(strangerUntil + 4 * BenchWindow::PassMs);
    b.expectSafeEnd();
    ASSERT_FALSE(line.heardByOther.isEmpty());
    for (const QString& heard : line.heardByOther)
        EXPECT_TRUE(heard == QLatin1String("SYST:REM") || heard == QLatin1String("*IDN?"))
            << heard.toStdString();
    const QString events = eventLog(b);
    EXPECT_TRUE(events.contains(QStringLiteral("serial line failed"))) << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("serial line back"))) << events.toStdString();
    EXPECT_TRUE(NothingToSay.match(b.statusByPass().last()).hasMatch())
        << b.statusByPass().last().toStdString();
}
