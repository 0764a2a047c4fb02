#include "BenchProcess.h"
#include "instruments/QtSerialLine.h"
#include "safety/GuardProcess.h"
#include "safety/GuardProtocol.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "support/PrivateMount.h"
#include "support/ProgramFolder.h"
#include "support/StandingRun.h"
#include "support/Succeeded.h"
#include "support/TestProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

// The run's guard as its own program, the built Tessaline in its guard mode, against the
// built tessaline-bench on a pseudo-terminal in real time: its standard input stands for the
// program's pipe, and closing it is the program dying.

namespace {

const QString Program = QStringLiteral(TESSALINE_PATH);
const QString ClassicProgram = QStringLiteral(TESSALINE_CLASSIC_PATH);
const QString StandIn = QStringLiteral(GUARD_STAND_IN_PATH);
const QString Lamp = QStringLiteral("UV-17 Süd");
const QString RunFile = QStringLiteral("UV-17 Süd3352026071.csv");

RunJournal journal(const QByteArray& commandSet, float lastCurrent, int port = 1) {
    RunJournal j = StandingRun::journal(Lamp, QDateTime(QDate(2026, 12, 1), QTime(9, 58, 7)), 8.0f,
                                        lastCurrent, port, commandSet);
    j.firstRecord = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 1));
    j.runFile = RunFile;
    // The run's own readings of channel 2: at 0 A before its ramp, and lit at its last pass.
    j.baselineShunt = 0.0f;
    j.lastShunt = 0.8f;
    return j;
}

// The journal's text without its last current, as a program leaves it before it knows one.
QByteArray withoutLastCurrent(const RunJournal& j) {
    QByteArray out;
    for (const QByteArray& line : j.encode().split('\n'))
        if (!line.isEmpty() && !line.startsWith("\"LastCurrent\""))
            out += line + '\n';
    return out;
}

// The folder as a program that died in the middle of its run leaves it: the run file with
// its records (the run's first at 10:00:01, its last at 11:15:31) and the journal.
void leaveRun(const ProgramFolder& folder, const QByteArray& journalText) {
    folder.write(QStringLiteral("Data/") + RunFile,
                 "\"Date\",\"Time\",\"Lamp V\",\"Cal V\",\"Shunt V\",\"% Diff\"\r\n"
                 "\"2026/12/01\",\"10:00:01\",\"117.3120\",0.8,\"0.800012\",\"0.0015\"\r\n"
                 "\"2026/12/01\",\"11:15:31\",\"117.3005\",0.8,\"0.800003\",\"0.0004\"\r\n");
    folder.write(QString::fromLatin1(RunJournal::FileName), journalText);
}
const QStringList LampLogOfTheRun = {QStringLiteral("\"Date\",\"Lamp\",\"Duration of Test\""),
                                     QStringLiteral("\"2026/12/01\",\"UV-17 Süd\",\"01:15:30\"")};

// The bench's log lines without their times ("CR PC 0.35").
QStringList commands(const QStringList& log) {
    QStringList out;
    for (const QString& line : log)
        out << line.mid(line.indexOf(QLatin1Char(' ')) + 1);
    return out;
}
// Of what the guard sent, the supply's commands (ended by CR alone) and the DVM's.
QStringList supplyOnly(const QStringList& sent) {
    return sent.filter(QRegularExpression(QStringLiteral("^CR ")));
}
QStringList dvmOnly(const QStringList& sent) {
    return sent.filter(QRegularExpression(QStringLiteral("^CRLF ")));
}
// Who the DVM is, asked before any supply command; and the reading after the ramp-down.
const QStringList Identify = {QStringLiteral("CRLF SYST:REM"), QStringLiteral("CRLF *IDN?")};
const QStringList OffReading =
    QStringList{QStringLiteral("CRLF CONF:VOLT:DC 10,0.00001,(@FRON2)")} +
    QStringList(5, QStringLiteral("CRLF READ?"));
// What a guard's ramp-down from 0.5 A sends the supply.
const QStringList RampFrom05 = {"CR PC 0.35", "CR PC 0.2", "CR PC 0.04999998", "CR PC 0",
                                "CR PV 0"};
// Everything a guard's whole ramp-down of `supplyCommands` commands sends, once the bench has
// logged it all.
QStringList guardSent(const BenchProcess& bench, int supplyCommands) {
    return commands(
        bench.waitForLogLines(int(Identify.size()) + supplyCommands + int(OffReading.size())));
}

qint64 timeOf(const QString& logLine) {
    return logLine.left(logLine.indexOf(QLatin1Char(' '))).toLongLong();
}

QString text(const QStringList& lines) {
    return lines.join(QLatin1Char('\n'));
}

// Whether a process ignores SIGHUP, SIGINT and SIGTERM: the guard mode has begun.
bool ignoresSessionSignals(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigIgn:"))
            continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        const auto bit = [](int sig) { return 1ULL << (sig - 1); };
        const qulonglong wanted = bit(SIGHUP) | bit(SIGINT) | bit(SIGTERM);
        return ok && (mask & wanted) == wanted;
    }
    return false;
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

// A process that is running: not gone, not a zombie.
bool alive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.mid(close + 2, 1) != "Z";
}

// The guard in its guard mode, started by the test.
class GuardRun {
public:
    GuardRun(const QString& program, const QString& folder)
        : process_(program, {QString::fromLatin1(GuardProtocol::Option), folder}) {
        EXPECT_TRUE(process_.waitForStarted(10000)) << process_.errorString().toStdString();
        // Signals are only worth sending, and the pipe only worth closing, once it listens.
        EXPECT_TRUE(waitFor([this] { return ignoresSessionSignals(process_.processId()); }, 10000));
    }
    void tell(const QByteArray& bytes) {
        process_.write(bytes);
        EXPECT_TRUE(process_.waitForBytesWritten(5000));
    }
    void tell(const RunJournal& j) { tell(GuardProtocol::journalLine(j)); }
    // What the program's death does to the pipe.
    void closePipe() { process_.closeWriteChannel(); }
    void signal(int sig) { process_.signal(sig); }
    bool running() { return process_.running(); }
    // Its exit status, or -1 when it did not end normally within `ms`.
    int finish(int ms = 30000) { return process_.finish(ms); }
    std::string output() { return process_.readAllStandardError().toStdString(); }

private:
    TestProcess process_;
};

// The guard's events; the run's end line, which it writes too, is the run lines' to test.
QStringList events(const ProgramFolder& folder) {
    QStringList out;
    for (const QString& line : folder.lines(QStringLiteral("Data/Events.log")))
        if (!line.contains(QStringLiteral(" Guard: run ended by ")))
            out << line;
    return out;
}
const QRegularExpression EventLine(QStringLiteral(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Guard: )"));

// Nothing reached the bench: the port was left alone. Commands take a moment to show in its
// log, so it is looked at again after a while.
void expectNothingSent(const BenchProcess& bench) {
    QThread::msleep(300);
    EXPECT_EQ(bench.logLines(), QStringList());
}

} // namespace

TEST(GuardProgram, RampsTheLampDownOnceThePipeClosesWithoutTheEndWord) {
    struct Case {
        const char* what;
        QString program;
        QByteArray commandSet;
        QStringList benchArgs;
        float from;
    };
    const Case cases[] = {
        {"Tessaline, from 8 A", Program, "current", {}, 8.0f},
        {"TessalineClassic, from 0.5 A",
         ClassicProgram,
         "classic",
         {QStringLiteral("--release"), QStringLiteral("classic")},
         0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        BenchProcess bench(folder.path(), c.benchArgs);
        ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
        const RunJournal last = journal(c.commandSet, c.from);
        leaveRun(folder, last.encode());

        GuardRun guard(c.program, folder.path());
        // Every current sent comes as a new journal; only the latest counts.
        guard.tell(journal(c.commandSet, 3.0f));
        guard.tell(last);
        QThread::msleep(200);
        guard.closePipe();
        ASSERT_EQ(guard.finish(), 0) << guard.output();

        const QString prefix =
            c.commandSet == "current" ? QStringLiteral("CR PC ") : QStringLiteral("CR ISET ");
        const QString voltageOff =
            c.commandSet == "current" ? QStringLiteral("CR PV 0") : QStringLiteral("CR VSET 0");
        if (c.from == 0.5f) {
            const QStringList expected = {prefix + "0.35", prefix + "0.2", prefix + "0.04999998",
                                          prefix + "0", voltageOff};
            const QStringList all = guardSent(bench, int(expected.size()));
            EXPECT_EQ(supplyOnly(all), expected);
            EXPECT_EQ(all.mid(0, 2), Identify);
            EXPECT_EQ(all.mid(2 + expected.size()), OffReading);
        } else {
            // From 8 A: 53 steps of 0.15 A to 0.05 A, then 0 A, then the voltage off.
            const QStringList all = guardSent(bench, 55);
            EXPECT_EQ(dvmOnly(all), Identify + OffReading);
            QStringList log;
            for (const QString& line : bench.logLines())
                if (line.contains(QStringLiteral(" CR ")))
                    log << line;
            const QStringList sent = commands(log);
            ASSERT_EQ(sent.size(), 55) << text(sent).toStdString();
            EXPECT_EQ(sent.first(), prefix + "7.85");
            EXPECT_EQ(sent[53], prefix + "0");
            EXPECT_EQ(sent[54], voltageOff);
            float previous = c.from;
            for (int i = 0; i < 53; ++i) {
                ASSERT_TRUE(sent[i].startsWith(prefix)) << sent[i].toStdString();
                const float now = sent[i].mid(prefix.size()).toFloat();
                EXPECT_NEAR(now, previous - 0.15f, 1e-4f) << sent[i].toStdString();
                previous = now;
            }
            EXPECT_GT(previous, 0.0f);
            EXPECT_LE(previous, 0.15f);
            // 200 ms after each command; the bench may read the first one late, by up to its
            // idle poll, so the span is judged with that much room.
            EXPECT_GE(timeOf(log[54]) - timeOf(log[0]), 54 * 200 - 100);
        }

        EXPECT_EQ(folder.lines(QStringLiteral("Data/LampInfo.csv")), LampLogOfTheRun);
        const QStringList ev = events(folder);
        ASSERT_EQ(ev.size(), 1) << text(ev).toStdString();
        EXPECT_TRUE(EventLine.match(ev[0]).hasMatch()) << ev[0].toStdString();
        EXPECT_TRUE(ev[0].contains(QStringLiteral("\"UV-17 Süd\" on Comm 1")))
            << ev[0].toStdString();
        EXPECT_TRUE(
            ev[0].contains(QStringLiteral("ramped down from %1 A")
                               .arg(c.from == 8.0f ? QStringLiteral("8") : QStringLiteral("0.5"))))
            << ev[0].toStdString();
        EXPECT_FALSE(folder.exists(QString::fromLatin1(RunJournal::FileName)));
        RunLock lock(folder.path());
        EXPECT_TRUE(lock.tryLock(0)) << "the guard kept the run's lock";
    }
}

TEST(GuardProgram, ACurrentNoLampTakesGetsTheZeroCommandsAtOnce) {
    struct Case {
        const char* what;
        QByteArray commandSet;
        QByteArray journalText;
        QStringList expected;
    };
    const QStringList currentZero = {QStringLiteral("CR PC 0"), QStringLiteral("CR PV 0")};
    const Case cases[] = {
        {"1e30 A", "current", journal("current", 1e30f).encode(), currentZero},
        {"8.4 A", "current", journal("current", 8.4f).encode(), currentZero},
        {"0 A, before the ramp-up", "current", journal("current", 0.0f).encode(), currentZero},
        {"no last current",
         "classic",
         withoutLastCurrent(journal("classic", 0.0f)),
         {QStringLiteral("CR ISET 0"), QStringLiteral("CR VSET 0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        BenchProcess bench(folder.path(),
                           {QStringLiteral("--release"), QString::fromLatin1(c.commandSet)});
        ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
        leaveRun(folder, c.journalText);

        GuardRun guard(Program, folder.path());
        guard.tell("journal " + c.journalText.toBase64() + "\n");
        guard.closePipe();
        ASSERT_EQ(guard.finish(), 0) << guard.output();
        EXPECT_EQ(supplyOnly(guardSent(bench, int(c.expected.size()))), c.expected);
        // The bench keeps the port open: a late, stray command would show by now.
        QThread::msleep(300);
        EXPECT_EQ(supplyOnly(commands(bench.logLines())), c.expected);
        EXPECT_EQ(dvmOnly(commands(bench.logLines())), Identify + OffReading);

        EXPECT_EQ(folder.lines(QStringLiteral("Data/LampInfo.csv")), LampLogOfTheRun);
        const QStringList ev = events(folder);
        ASSERT_EQ(ev.size(), 1) << text(ev).toStdString();
        EXPECT_TRUE(ev[0].contains(QStringLiteral("set to 0 at once"))) << ev[0].toStdString();
        EXPECT_FALSE(folder.exists(QString::fromLatin1(RunJournal::FileName)));
    }
}

// The guard's scenes, one row each: a fresh folder with the bench on its port and the run a
// program left there (its journal at the row's last current), what else holds the folder or
// the port before the guard starts, and what happens from the guard's first journal on, with
// what must come of it.
namespace {

struct Stage {
    ProgramFolder folder;
    BenchProcess bench{folder.path()};
    std::optional<RunLock> held;      // the run's lock, held by a program that lives
    std::optional<QtSerialLine> port; // the port, held open by the program
    pid_t zombie = 0;                 // a holder that has died but was not collected
};

struct Scene {
    const char* name;
    float lastCurrent;
    std::function<void(Stage&)> before;
    std::function<void(Stage&, GuardRun&)> play;
};

void holdTheLock(Stage& s) {
    s.held.emplace(s.folder.path());
    ASSERT_TRUE(s.held->tryLock(0));
}

const Scene Scenes[] = {
    {"TheEndWordLeavesEverythingAsItIs",
     8.0f,
     {},
     [](Stage& s, GuardRun& guard) {
         guard.tell(GuardProtocol::endLine());
         EXPECT_EQ(guard.finish(10000), 0) << guard.output();
         expectNothingSent(s.bench);
         // The program removes its own journal after its own ramp-down.
         EXPECT_TRUE(s.folder.exists(QString::fromLatin1(RunJournal::FileName)));
         EXPECT_FALSE(s.folder.exists(QStringLiteral("Data/LampInfo.csv")));
         EXPECT_FALSE(s.folder.exists(QStringLiteral("Data/Events.log")));
     }},
    {"OutlivesTheSignalsOfTheProgramsTerminalAndSession",
     0.5f,
     {},
     [](Stage& s, GuardRun& guard) {
         for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGTERM})
             guard.signal(sig);
         QThread::msleep(300);
         EXPECT_TRUE(guard.running());
         // Signals are no news of the program's end: the port is left alone.
         EXPECT_EQ(s.bench.logLines(), QStringList());

         guard.closePipe();
         ASSERT_EQ(guard.finish(), 0) << guard.output();
         EXPECT_EQ(supplyOnly(guardSent(s.bench, 5)), RampFrom05);
     }},
    // The run's lock keeps it off the port until its holder lets go. A holder that lives: the
    // guard waits, and goes to work the moment the lock is free.
    {"TheRunsLockKeepsItOffThePortUntilItsHolderLetsGo", 0.5f, holdTheLock,
     [](Stage& s, GuardRun& guard) {
         guard.closePipe();
         QThread::msleep(1500);
         EXPECT_TRUE(guard.running());
         EXPECT_EQ(s.bench.logLines(), QStringList());
         s.held->unlock();
         ASSERT_EQ(guard.finish(), 0) << guard.output();
         EXPECT_EQ(supplyOnly(guardSent(s.bench, 5)), RampFrom05);
         EXPECT_FALSE(s.folder.exists(QString::fromLatin1(RunJournal::FileName)));
     }},
    // A holder that ended the run itself meanwhile (its journal is gone): nothing is sent.
    {"TheRunsLockHolderThatEndedTheRunMeanwhileLeavesItNothingToSend", 0.5f, holdTheLock,
     [](Stage& s, GuardRun& guard) {
         guard.closePipe();
         QThread::msleep(500);
         ASSERT_TRUE(RunJournal::remove(s.folder.path()));
         s.held->unlock();
         ASSERT_EQ(guard.finish(), 0) << guard.output();
         expectNothingSent(s.bench);
         EXPECT_FALSE(s.folder.exists(QStringLiteral("Data/LampInfo.csv")));
         const QStringList ev = events(s.folder);
         ASSERT_EQ(ev.size(), 1) << text(ev).toStdString();
         EXPECT_TRUE(ev[0].contains(QStringLiteral("ended by another program")))
             << ev[0].toStdString();
     }},
    // A holder that has died but was not yet collected by its parent (a zombie): its lock is
    // stale, and the guard does not wait for it.
    {"TheRunsLockOfAHolderThatDiedUncollectedIsStale", 0.5f,
     [](Stage& s) {
         s.zombie = ::fork();
         ASSERT_GE(s.zombie, 0);
         if (s.zombie == 0)
             ::_exit(0);
         ASSERT_TRUE(waitFor([&] { return !alive(s.zombie); }, 5000));
         ASSERT_TRUE(succeeded(StandingRun::leaveStaleLock(s.folder.path(), s.zombie)));
     },
     [](Stage& s, GuardRun& guard) {
         guard.closePipe();
         EXPECT_EQ(guard.finish(), 0) << guard.output();
         EXPECT_EQ(supplyOnly(guardSent(s.bench, 5)).size(), 5);
         ::waitpid(s.zombie, nullptr, 0);
     }},
    {"WaitsForTheProgramsHoldOnThePortToGo", 0.5f,
     [](Stage& s) {
         s.port.emplace(s.folder.path());
         ASSERT_TRUE(succeeded(s.port->open()));
     },
     [](Stage& s, GuardRun& guard) {
         guard.closePipe();
         QThread::msleep(800);
         EXPECT_TRUE(guard.running());
         EXPECT_EQ(s.bench.logLines(), QStringList());
         s.port->close();
         ASSERT_EQ(guard.finish(), 0) << guard.output();
         EXPECT_EQ(supplyOnly(guardSent(s.bench, 5)).size(), 5);
     }},
};

void PrintTo(const Scene& scene, std::ostream* os) {
    *os << scene.name;
}

class GuardScene : public ::testing::TestWithParam<Scene> {};

} // namespace

TEST_P(GuardScene, PlaysAsItsRowSays) {
    const Scene& scene = GetParam();
    Stage s;
    ASSERT_TRUE(s.bench.ready()) << s.bench.output().toStdString();
    leaveRun(s.folder, journal("current", scene.lastCurrent).encode());
    if (scene.before)
        scene.before(s);
    if (HasFatalFailure())
        return;

    GuardRun guard(Program, s.folder.path());
    guard.tell(journal("current", scene.lastCurrent));
    scene.play(s, guard);
}

INSTANTIATE_TEST_SUITE_P(GuardProgram, GuardScene, ::testing::ValuesIn(Scenes),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             return std::string(info.param.name);
                         });

TEST(GuardProgram, ASupplyItCannotReachLeavesTheJournalForTheNextStart) {
    struct Case {
        const char* what;
        RunJournal journal;
        bool holdLock;
        QString reason;
    };
    const Case cases[] = {
        {"a port whose device is gone", journal("current", 8.0f, 3), false,
         QStringLiteral("no such serial port")},
        {"a command set it does not know", journal("turbo", 8.0f), false,
         QStringLiteral("(\"turbo\") are unknown")},
        {"the run's lock held all along", journal("current", 8.0f), true,
         QStringLiteral("lock stayed held by process %1").arg(::getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        BenchProcess bench(folder.path());
        ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
        QDir(folder.path()).mkpath(QStringLiteral("ports"));
        ASSERT_TRUE(QFile::link(folder.file(QStringLiteral("ports/gone")),
                                folder.file(QStringLiteral("ports/com3"))));
        leaveRun(folder, c.journal.encode());
        RunLock held(folder.path());
        if (c.holdLock) {
            ASSERT_TRUE(held.tryLock(0));
        }

        GuardRun guard(Program, folder.path());
        guard.tell(c.journal);
        guard.closePipe();
        EXPECT_EQ(guard.finish(), 1) << guard.output();
        expectNothingSent(bench);
        const QStringList ev = events(folder);
        ASSERT_EQ(ev.size(), 1) << text(ev).toStdString();
        EXPECT_TRUE(EventLine.match(ev[0]).hasMatch()) << ev[0].toStdString();
        EXPECT_TRUE(ev[0].contains(c.reason)) << ev[0].toStdString();
        EXPECT_TRUE(ev[0].contains(QStringLiteral("may still drive the lamp at 8 A")))
            << ev[0].toStdString();
        // The next start finds the run and asks; its lamp test log record is written then.
        EXPECT_EQ(RunJournal::read(folder.path()).valueOr(RunJournal()), c.journal);
        EXPECT_FALSE(folder.exists(QStringLiteral("Data/LampInfo.csv")));
    }
}

// The dead program's lock on a disk that cannot take a byte more, or that was remounted
// read-only: the lock cannot be taken over (that needs a file of its own), but a dead holder
// is no holder, and the lamp is ramped down all the same.
TEST(GuardProgram, AFullOrReadOnlyDiskNeverStopsTheRampDown) {
    if (const QString why = PrivateMount::enter(); !why.isEmpty())
        GTEST_SKIP() << "skipped, the disk faults need root: " << why.toStdString();
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only" : "full");
        ProgramFolder folder;
        ASSERT_EQ(PrivateMount::tmpfs(folder.path(), 256), QString());
        // The bench's own files stay off the disk under test.
        QTemporaryDir outside;
        for (const char* name : {"bench1.log", "bench1.out"})
            ASSERT_TRUE(QFile::link(QDir(outside.path()).filePath(QString::fromLatin1(name)),
                                    folder.file(QString::fromLatin1(name))));
        {
            BenchProcess bench(folder.path());
            ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
            leaveRun(folder, journal("current", 0.5f).encode());
            // The lock as the program left it when it died: a process id nobody has now.
            const Result<pid_t> dead = StandingRun::deadProcessId();
            ASSERT_TRUE(succeeded(dead));
            ASSERT_TRUE(succeeded(StandingRun::leaveStaleLock(folder.path(), *dead)));
            if (readOnly) {
                ASSERT_EQ(::mount(nullptr, QFile::encodeName(folder.path()).constData(), nullptr,
                                  MS_REMOUNT | MS_RDONLY, nullptr),
                          0)
                    << std::strerror(errno);
            } else {
                PrivateMount::fill(folder.path());
            }

            GuardRun guard(Program, folder.path());
            guard.tell(journal("current", 0.5f));
            guard.closePipe();
            EXPECT_EQ(guard.finish(), 0) << guard.output();
            EXPECT_EQ(supplyOnly(guardSent(bench, 5)), RampFrom05);
            // The event went to the Data folder where the removed journal made room for it;
            // what the folder could not take went to standard error (and the system log).
            const std::string said = guard.output();
            const std::string logged = text(events(folder)).toStdString();
            if (readOnly) {
                EXPECT_NE(said.find("cannot be written"), std::string::npos) << said;
                EXPECT_NE(said.find("guard-ramp-down"), std::string::npos) << said;
            }
            EXPECT_NE((said + logged).find("ramped down from 0.5 A"), std::string::npos)
                << said << logged;
        }
        PrivateMount::unmount(folder.path());
    }
}

// After its ramp-down the guard reads the shunt, and judges it against the run's own
// readings: a supply that took no ramp-down is not confirmed off, and the journal stays for
// the next start. A DVM that does not answer cannot say who it is: nothing goes to the supply.
TEST(GuardProgram, ASupplyThatIgnoresTheRampDownIsNotConfirmedOff) {
    struct Case {
        const char* what;
        QStringList fault;
        int exitStatus;
        bool rampedDown;
        QString says;
    };
    const Case cases[] = {
        {"a supply that ignores the ramp-down",
         {QStringLiteral("--fault"), QStringLiteral("ignore-ramp-down")},
         1,
         true,
         QStringLiteral("not confirmed off: shunt reading 0.8")},
        {"a DVM that does not answer",
         {QStringLiteral("--fault"), QStringLiteral("dvm-silent")},
         1,
         false,
         QStringLiteral("(no DVM answers there): nothing was sent")},
        {"a supply that took it",
         {},
         0,
         true,
         QStringLiteral(", confirmed off (shunt reading 0 V")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        BenchProcess bench(folder.path(), QStringList{QStringLiteral("--quiet")} + c.fault);
        ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
        RunJournal j = journal("current", 0.5f);
        j.calShuntVoltage = 0.8f;
        leaveRun(folder, j.encode());
        // The supply drives the lamp as the program left it: 8 A at 140 V.
        {
            QtSerialLine line(folder.path());
            ASSERT_TRUE(succeeded(line.open()));
            for (const QByteArray command : {"ADR 6\r", "OUT ON\r", "PV 140\r", "PC 8\r"})
                ASSERT_TRUE(line.write(command));
            bench.waitForLogLines(4);
        }
        j.lastCurrent = 8.0f;
        leaveRun(folder, j.encode());

        GuardRun guard(Program, folder.path());
        guard.tell(j);
        guard.closePipe();
        EXPECT_EQ(guard.finish(), c.exitStatus) << guard.output();
        if (c.rampedDown) {
            const QStringList sent = commands(bench.waitForLogLines(4 + 2 + 55 + 6));
            ASSERT_GE(sent.size(), 4 + 2 + 55 + 6) << text(sent).toStdString();
            EXPECT_EQ(sent.mid(4, 2), Identify);
            EXPECT_EQ(sent[4 + 2 + 54], QStringLiteral("CR PV 0"));
            // One averaged reading of channel 2 after the ramp-down.
            EXPECT_EQ(sent.mid(4 + 2 + 55), OffReading);
        } else {
            QThread::msleep(300);
            EXPECT_EQ(commands(bench.logLines()).mid(4), Identify);
        }

        const QStringList ev = events(folder);
        ASSERT_EQ(ev.size(), 1) << text(ev).toStdString();
        EXPECT_TRUE(ev[0].contains(c.says)) << ev[0].toStdString();
        EXPECT_EQ(ev[0].contains(QStringLiteral("confirmed off (")), c.exitStatus == 0)
            << ev[0].toStdString();
        const Result<RunJournal> left = RunJournal::read(folder.path());
        if (c.exitStatus == 0) {
            EXPECT_TRUE(left.missing());
            // Its record, once the run has ended.
            EXPECT_EQ(folder.lines(QStringLiteral("Data/LampInfo.csv")), LampLogOfTheRun);
        } else {
            ASSERT_TRUE(succeeded(left));
            EXPECT_EQ(left->offUnconfirmed.isEmpty(), !c.rampedDown);
            // What the supply was sent last.
            EXPECT_EQ(left->lastCurrent, c.rampedDown ? 0.0f : 8.0f);
            // A run that may still burn has not ended: its record waits for its end.
            EXPECT_FALSE(left->recordWritten);
            EXPECT_FALSE(folder.exists(QStringLiteral("Data/LampInfo.csv")));
        }
    }
}

// The program side: GuardProcess starts the guard from an executable, here the built program
// (in the program itself, its own).

TEST(GuardProcess, StartsAGuardInASessionOfItsOwnWithNothingOfTheProgramOpen) {
    ProgramFolder folder;
    BenchProcess bench(folder.path());
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    // What the program holds open while it runs a lamp must not stay open in its guard: a
    // descriptor without close-on-exec, the run's lock, the serial port.
    const QByteArray strayPath = QFile::encodeName(folder.file(QStringLiteral("stray")));
    const int stray = ::open(strayPath.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(stray, 0);
    RunLock lock(folder.path());
    ASSERT_TRUE(lock.tryLock(0));
    QtSerialLine line(folder.path());
    ASSERT_TRUE(succeeded(line.open()));

    GuardProcess guard(folder.path(), Program);
    guard.watch(journal("current", 0.5f));
    ::close(stray);
    line.close();
    EXPECT_EQ(guard.why(), QString());
    const pid_t pid = guard.pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return ignoresSessionSignals(pid); }, 10000));

    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    ASSERT_GE(args.size(), 3);
    EXPECT_EQ(args[1], QByteArray(GuardProtocol::Option));
    EXPECT_EQ(args[2], QFile::encodeName(folder.path()));
    EXPECT_EQ(::getsid(pid), pid);

    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    QStringList pipes;
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.isEmpty())
            continue; // already gone again
        EXPECT_NE(target, QFile::decodeName(strayPath)) << fd.toStdString();
        EXPECT_NE(target, RunLock::path(folder.path())) << fd.toStdString();
        EXPECT_NE(target, bench.device()) << fd.toStdString();
        if (target.contains(QStringLiteral("pipe:")))
            pipes << fd;
    }
    // The pipe from the program and the pipe back to it, for the guard's signs of life.
    EXPECT_EQ(pipes, (QStringList{QStringLiteral("0"), QStringLiteral("1")}));
    EXPECT_EQ(QFile::symLinkTarget(fds.filePath(QStringLiteral("2"))), QStringLiteral("/dev/null"));

    // A run that ends normally lets its guard go without a word on the line.
    guard.watch(journal("current", 0.35f));
    guard.release();
    EXPECT_EQ(guard.why(), QString());
    EXPECT_TRUE(waitFor([&] { return !alive(pid); }, 10000));
    expectNothingSent(bench);
}

TEST(GuardProcess, AGuardNotReleasedOutlivesItsProgramSideAndRampsDownFromTheLatestCurrent) {
    ProgramFolder folder;
    BenchProcess bench(folder.path());
    ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
    leaveRun(folder, journal("current", 0.35f).encode());
    RunLock lock(folder.path()); // the program's, held until it is gone
    ASSERT_TRUE(lock.tryLock(0));

    pid_t pid = 0;
    {
        GuardProcess guard(folder.path(), Program);
        guard.watch(journal("current", 0.5f));
        guard.watch(journal("current", 0.35f));
        pid = guard.pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitFor([&] { return ignoresSessionSignals(pid); }, 10000));
    }
    QThread::msleep(500);
    EXPECT_TRUE(alive(pid)) << "the guard went with its program side";
    EXPECT_EQ(bench.logLines(), QStringList());

    lock.unlock();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(supplyOnly(guardSent(bench, 4)),
              QStringList({"CR PC 0.2", "CR PC 0.04999998", "CR PC 0", "CR PV 0"}));
    EXPECT_FALSE(folder.exists(QString::fromLatin1(RunJournal::FileName)));
}

TEST(GuardProcess, AGuardThatHasGoneIsReplacedAtTheNextJournal) {
    ProgramFolder folder;
    GuardProcess guard(folder.path(), Program);
    guard.watch(journal("current", 0.5f));
    const pid_t first = guard.pid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor([&] { return ignoresSessionSignals(first); }, 10000));
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return !alive(first); }, 10000));

    guard.watch(journal("current", 0.65f));
    EXPECT_EQ(guard.why(), QString());
    const pid_t second = guard.pid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(waitFor([&] { return ignoresSessionSignals(second); }, 10000));
    guard.release();
    EXPECT_TRUE(waitFor([&] { return !alive(second); }, 10000));
}

// A guard that stands still (stopped, not only one that has gone) is no guard: its signs of
// life stop, the program says so, ends it, and starts another at the next journal.
TEST(GuardProcess, AGuardThatStandsStillIsNoGuardAndIsReplaced) {
    ProgramFolder folder;
    GuardProcess guard(folder.path(), Program, 1500);
    guard.watch(journal("current", 0.5f));
    const pid_t first = guard.pid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitFor([&] { return ignoresSessionSignals(first); }, 10000));
    EXPECT_TRUE(guard.check().ok());
    ::kill(first, SIGSTOP);
    QThread::msleep(2500);
    const Result<void> checked = guard.check();
    ASSERT_FALSE(checked.ok());
    EXPECT_TRUE(checked.why().contains(QStringLiteral("has given no sign of life")))
        << checked.why().toStdString();
    EXPECT_TRUE(waitFor([&] { return !alive(first); }, 10000)) << "the stopped guard was left";

    guard.watch(journal("current", 0.65f));
    EXPECT_EQ(guard.why(), QString());
    const pid_t second = guard.pid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(waitFor([&] { return ignoresSessionSignals(second); }, 10000));
    guard.release();
    EXPECT_TRUE(waitFor([&] { return !alive(second); }, 10000));
}

TEST(GuardProcess, AGuardThatCannotBeStartedIsReportedAndTheRunGoesOn) {
    ProgramFolder folder;
    const QString missing = folder.file(QStringLiteral("no-such-program"));
    GuardProcess guard(folder.path(), missing);
    guard.watch(journal("current", 0.5f));
    EXPECT_EQ(guard.pid(), 0);
    EXPECT_TRUE(guard.why().contains(missing)) << guard.why().toStdString();
    // Each journal tries again; none of this stops the caller.
    guard.watch(journal("current", 0.65f));
    EXPECT_FALSE(guard.why().isEmpty());
    guard.release();
    EXPECT_EQ(guard.why(), QString());
}

TEST(GuardProcess, AProgramKilledInTheMiddleOfItsRunIsRampedDownByItsOwnExecutablesGuard) {
    // The guard comes from /proc/self/exe: a copy of the program alone in a folder has one,
    // and so has a program whose executable was deleted (or replaced by an update) meanwhile.
    for (const bool deleteSelf : {false, true}) {
        SCOPED_TRACE(deleteSelf ? "its executable deleted" : "a copy alone in its folder");
        ProgramFolder folder;
        BenchProcess bench(folder.path());
        ASSERT_TRUE(bench.ready()) << bench.output().toStdString();
        leaveRun(folder, journal("current", 0.5f).encode());
        const QString copy = folder.file(QStringLiteral("program"));
        ASSERT_TRUE(QFile::copy(StandIn, copy));

        QStringList args{folder.path()};
        if (deleteSelf)
            args << QStringLiteral("--delete-self");
        TestProcess program(copy, args);
        ASSERT_TRUE(program.waitForFinished(30000));
        ASSERT_EQ(program.exitStatus(), QProcess::CrashExit)
            << program.exitCode() << program.readAllStandardError().toStdString();
        EXPECT_EQ(QFileInfo::exists(copy), !deleteSelf);
        const QByteArray said = program.readAllStandardOutput().trimmed();
        ASSERT_TRUE(said.startsWith("guard ")) << said.toStdString();
        const pid_t guard = said.mid(6).toInt();

        EXPECT_EQ(supplyOnly(commands(bench.waitForLogLines(2 + 5 + 6, 20000))), RampFrom05);
        ASSERT_TRUE(waitFor([&] { return !alive(guard); }, 20000));
        EXPECT_EQ(folder.lines(QStringLiteral("Data/LampInfo.csv")), LampLogOfTheRun);
        EXPECT_EQ(events(folder).size(), 1);
        EXPECT_FALSE(folder.exists(QString::fromLatin1(RunJournal::FileName)));
    }
}
