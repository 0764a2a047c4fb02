#include "safety/RunJournal.h"
#include "platform/ProcessIdentity.h"
#include "safety/GuardProtocol.h"
#include "safety/RunLock.h"
#include "support/ProgramFolder.h"
#include "support/Succeeded.h"
#include "support/TestProcess.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>

// The run journal's text, on disk and down the guard's pipe: what a dying program leaves
// must read back as it was, and text that is no journal must never pass for one.

namespace {

RunJournal sample() {
    RunJournal j;
    j.start = QDateTime(QDate(2026, 12, 1), QTime(9, 58, 7));
    j.firstRecord = QDateTime(QDate(2026, 12, 1), QTime(10, 0, 1));
    j.lampName = QStringLiteral("F-1138, Süd lamp");
    j.runFile = QStringLiteral("F-1138, Süd lamp3352026071.csv");
    j.port = 255;
    j.commandSet = "classic";
    j.targetCurrent = 8.2f;
    j.lastCurrent = 8.200003f;
    return j;
}

} // namespace

TEST(RunJournal, ReadsBackAsWrittenOnDiskAndDownThePipe) {
    RunJournal full = sample();
    full.device = QStringLiteral("/srv/station/Tessaline/ports/com255");
    full.calShuntVoltage = 0.82f;
    full.recordWritten = true;
    full.recordPending = true;
    full.recordDate = QDate(2026, 12, 2);
    full.recordDuration = QStringLiteral("101:00:07");
    full.offUnconfirmed = QStringLiteral("shunt reading 0.81 V, 98.8 % of its calibrated 0.82 V");
    full.program = QStringLiteral("TessalineClassic");
    full.endLogged = true;
    full.sequence = 4711;
    RunJournal fresh = sample();
    fresh.firstRecord = {}; // before the run's first record
    fresh.runFile.clear();
    fresh.targetCurrent = 0;
    fresh.lastCurrent = 0;
    for (const RunJournal& j : {sample(), fresh, full}) {
        SCOPED_TRACE(j.encode().toStdString());
        const Result<RunJournal> decoded = RunJournal::decode(j.encode());
        ASSERT_TRUE(succeeded(decoded));
        EXPECT_EQ(*decoded, j);

        ProgramFolder folder;
        ASSERT_TRUE(j.write(folder.path()));
        const Result<RunJournal> disk = RunJournal::read(folder.path());
        ASSERT_TRUE(succeeded(disk));
        EXPECT_EQ(disk.value(), j);
        ASSERT_TRUE(RunJournal::remove(folder.path()));
        EXPECT_TRUE(RunJournal::read(folder.path()).missing());

        const GuardProtocol::Message m =
            GuardProtocol::parse(GuardProtocol::journalLine(j).chopped(1)); // without its line end
        ASSERT_EQ(m.kind, GuardProtocol::Message::Kind::Journal);
        EXPECT_EQ(m.journal, j);
    }
}

TEST(RunJournal, KeepsACurrentNoLampTakesAndTellsAMissingOne) {
    // Whoever ramps down judges the current; the journal only must not lose or invent it.
    RunJournal huge = sample();
    huge.lastCurrent = 1e30f;
    const Result<RunJournal> read = RunJournal::decode(huge.encode());
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ(read->lastCurrent, 1e30f);

    QByteArray without;
    for (const QByteArray& line : sample().encode().split('\n'))
        if (!line.startsWith("\"LastCurrent\"") && !line.isEmpty())
            without += line + '\n';
    const Result<RunJournal> missing = RunJournal::decode(without);
    ASSERT_TRUE(succeeded(missing));
    EXPECT_TRUE(std::isnan(missing->lastCurrent));

    // A last current that is no number is one nobody knows, not one of 0 A.
    const Result<RunJournal> unknown = RunJournal::decode(without + "\"LastCurrent\",\"8 A\"\r\n");
    ASSERT_TRUE(succeeded(unknown));
    EXPECT_TRUE(std::isnan(unknown->lastCurrent));

    // Nor is one beyond a single's range (found by fuzzing): it was never sent, and as
    // infinity it would not read back as itself once written.
    const Result<RunJournal> beyond = RunJournal::decode(without + "\"LastCurrent\",1E+39\r\n");
    ASSERT_TRUE(succeeded(beyond));
    EXPECT_TRUE(std::isnan(beyond->lastCurrent));
    const Result<RunJournal> again = RunJournal::decode(beyond->encode());
    ASSERT_TRUE(succeeded(again));
    EXPECT_TRUE(std::isnan(again->lastCurrent));
}

TEST(RunJournal, RefusesTextThatIsNoJournal) {
    const QByteArray good = sample().encode();
    const auto replaced = [&](const char* key, const QByteArray& line) {
        QByteArray out;
        for (const QByteArray& l : good.split('\n'))
            if (!l.isEmpty())
                out += (l.startsWith(QByteArray("\"") + key + "\"") ? line : l) + '\n';
        return out;
    };
    struct Case {
        const char* what;
        QByteArray text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"binary", QByteArray("\x00\xff\xfe\x01garbage\r\n", 13)},
        {"no start", replaced("Start", "")},
        {"no port", replaced("Port", "")},
        {"no command set", replaced("CommandSet", "")},
        {"a start that is no time", replaced("Start", "\"Start\",\"yesterday\"")},
        {"a first record that is no time", replaced("FirstRecord", "\"FirstRecord\",\"10:00\"")},
        {"port 0", replaced("Port", "\"Port\",0")},
        {"port 256", replaced("Port", "\"Port\",256")},
        {"port 1.5", replaced("Port", "\"Port\",1.5")},
        {"a port that is no number", replaced("Port", "\"Port\",\"one\"")},
        {"a target that is no number", replaced("TargetCurrent", "\"TargetCurrent\",\"8 A\"")},
        {"a target beyond a single", replaced("TargetCurrent", "\"TargetCurrent\",1E+39")},
        {"a key without its value", replaced("Lamp", "\"Lamp\"")},
        // What it would pass on to the lamp test log as a record's field (found by fuzzing).
        {"a quote inside a text", good + "\"Record\",:0:00\"\r\n"},
        {"a sequence that is no number", replaced("Port", "\"Port\",1\r\n\"Sequence\",\"x\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<RunJournal> decoded = RunJournal::decode(c.text);
        EXPECT_FALSE(decoded) << c.text.toStdString();
        EXPECT_FALSE(decoded.why().isEmpty());

        ProgramFolder folder;
        folder.write(QString::fromLatin1(RunJournal::FileName), c.text);
        const Result<RunJournal> disk = RunJournal::read(folder.path());
        EXPECT_TRUE(!disk && !disk.missing());
        EXPECT_FALSE(disk.why().isEmpty());
    }
}

TEST(GuardProtocol, OnlyWholeMessagesCount) {
    EXPECT_EQ(GuardProtocol::parse("end").kind, GuardProtocol::Message::Kind::End);
    EXPECT_EQ(GuardProtocol::endLine(), QByteArray("end\n"));
    const QByteArray journal = GuardProtocol::journalLine(sample()).chopped(1);
    const QByteArray others[] = {
        "",
        "ending",
        "journal",
        "journal !!!not base64!!!",
        "journal " + QByteArray("\"Lamp\",\"L1\"\r\n").toBase64(), // a journal without its port
        journal.left(journal.size() / 2),                          // cut short
        journal + "#",                                             // broken
        "JOURNAL " + journal.mid(8),
    };
    for (const QByteArray& line : others)
        EXPECT_EQ(GuardProtocol::parse(line).kind, GuardProtocol::Message::Kind::Unknown)
            << line.toStdString();
}

TEST(GuardProtocol, SignsOfLifeAndTheProgramsNameReadBack) {
    const GuardProtocol::Message beat =
        GuardProtocol::parse(GuardProtocol::beatLine(42).chopped(1));
    EXPECT_EQ(beat.kind, GuardProtocol::Message::Kind::Beat);
    EXPECT_EQ(beat.clockMs, 42);
    const ProcessIdentity me = ProcessIdentity::own();
    const GuardProtocol::Message hello =
        GuardProtocol::parse(GuardProtocol::helloLine(me).chopped(1));
    EXPECT_EQ(hello.kind, GuardProtocol::Message::Kind::Hello);
    EXPECT_EQ(hello.sender, me);
    for (const QByteArray line : {"beat", "beat x", "hello 12", "hello @5", "hello -3@5"})
        EXPECT_EQ(GuardProtocol::parse(line).kind, GuardProtocol::Message::Kind::Unknown)
            << line.toStdString();
}

// A journal that does not read back as it was written is never one a run rests on.
TEST(RunJournal, AJournalTheReaderRefusesIsNotWritten) {
    ProgramFolder folder;
    RunJournal j = sample();
    EXPECT_TRUE(succeeded(j.writeAndCheck(folder.path())));
    j.lampName = QStringLiteral("a \"quoted\" lamp"); // no record can carry it
    const Result<void> refused = j.writeAndCheck(folder.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.why().contains(QStringLiteral("read back"))) << refused.why().toStdString();
}

namespace {

// A process of its own that takes the lock file's kernel lock and says so.
class OtherHolder {
public:
    explicit OtherHolder(const QString& lockFile) : process_(lockHolder(lockFile)) {
        ready_ = process_.waitForStarted(5000) && process_.waitForReadyRead(10000);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return process_.pid(); }

private:
    TestProcess process_;
    bool ready_ = false;
};

} // namespace

// Whoever holds the folder's lock is judged by the kernel's lock on its file, never by the
// number the file names: a number that now belongs to a live process of the same name (or to
// this very test) is no holder once nobody has the lock.
TEST(RunLock, AHolderIsTheKernelsLockNotANumber) {
    ProgramFolder folder;
    const QString file = RunLock::path(folder.path());
    // This very process named as the holder, as the file of a dead holder whose number came
    // back to another copy of the program would name it; nobody holds the lock.
    folder.write(QStringLiteral("Run.journal.lock"), "Tessaline run lock\nholder " +
                                                         ProcessIdentity::own().text() +
                                                         "\nrole program\n");
    RunLock probe(folder.path());
    EXPECT_EQ(probe.standing().state, RunLock::Standing::State::Free);
    ASSERT_TRUE(probe.tryLock(0));
    EXPECT_TRUE(probe.isLocked());
    // Held: another lock of the folder cannot be taken, and its holder is named with its start.
    RunLock second(folder.path());
    EXPECT_FALSE(second.tryLock(0));
    EXPECT_EQ(second.error(), RunLock::Error::Held);
    const RunLock::Standing mine = second.standing();
    EXPECT_EQ(mine.state, RunLock::Standing::State::Alive);
    EXPECT_EQ(mine.holder, ProcessIdentity::own());
    ASSERT_TRUE(mine.silentMs);
    EXPECT_LT(*mine.silentMs, 5000);
    EXPECT_FALSE(mine.stopped);
    // Let go: the file goes with it, and the next one takes it at once.
    probe.unlock();
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(second.tryLock(0));
    second.unlock();

    // Another process that holds it and then stands still: alive, and stopped.
    folder.write(QStringLiteral("Run.journal.lock"), "");
    OtherHolder other(file);
    ASSERT_TRUE(other.ready());
    const std::optional<ProcessIdentity> who = ProcessIdentity::of(other.pid());
    ASSERT_TRUE(who);
    folder.write(QStringLiteral("Run.journal.lock"),
                 "Tessaline run lock\nholder " + who->text() + "\nrole program\n");
    ::kill(other.pid(), SIGSTOP);
    // The signal takes a moment to stop it.
    for (int i = 0; i < 200 && !who->stopped(); ++i)
        QThread::msleep(10);
    const RunLock::Standing still = RunLock(folder.path()).standing();
    EXPECT_EQ(still.state, RunLock::Standing::State::Alive);
    EXPECT_EQ(still.holder, who);
    EXPECT_TRUE(still.stopped);
    ::kill(other.pid(), SIGCONT);
}
