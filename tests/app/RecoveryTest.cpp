// A run that did not end — a power cut, or the program and its guard both killed — found by
// the next start through the journal it left.
#include "platform/ProcessIdentity.h"
#include "release/classic/ClassicRelease.h"
#include "release/current/CurrentRelease.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "support/ScriptedDvm.h"
#include "support/TestProcess.h"
#include "support/WindowRig.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>

namespace {

// Two records of the run that did not end. The last one supplies the "Last record" time in the
// question, and the span between them the duration in the lamp log: 23:40:15 less 21:00:07 is
// 02:40:08.
const QByteArray RunFileText =
    "\"Date\",\"Time\",\"AvgLampVoltage\",\"CalShuntVoltage\","
    "\"AvgShuntVoltage\",\"Percent Difference\"\r\n"
    "\"2012/01/22\",\"21:00:07\",\"118.5021\",0.8,\"0.800021\",\"0.0026\"\r\n"
    "\"2012/01/22\",\"23:40:15\",\"118.5102\",0.8,\"0.800004\",\"0.0005\"\r\n";

RunJournal journal(float lastCurrent, int port = 2, const QByteArray& commandSet = "current") {
    RunJournal j;
    j.start = QDateTime(QDate(2012, 1, 22), QTime(20, 59, 30));
    j.firstRecord = QDateTime(QDate(2012, 1, 22), QTime(21, 0, 7));
    j.lampName = QStringLiteral("L7, spare");
    j.runFile = QStringLiteral("L70222012071.csv");
    j.port = port;
    j.commandSet = commandSet;
    j.targetCurrent = 8.0f;
    j.lastCurrent = lastCurrent;
    // What the run itself read: channel 2 at 0 A and lit, and who its DVM was.
    j.baselineShunt = 0.000012f;
    j.lastShunt = 0.800004f;
    j.dvmIdentity = QString::fromLatin1(ScriptedDvm::Identification.trimmed());
    return j;
}

// The settings say Comm 1; the run that did not end used Comm 2. Its DVM answers on the
// line, and reads the shunt at 0 V: the supply follows the ramp-down.
struct Restart {
    explicit Restart(const ReleaseDescription& release = current)
        : rig(release, WindowRig::oneSystem("8", "0.8")) {
        rig.folder.write(QStringLiteral("Data/L70222012071.csv"), RunFileText);
        dvm.shunt = [](int) { return 0.000011; };
        line.responder = [this](const QByteArray& command) {
            if (!command.startsWith("CONF") && command != "READ?" && command != "*IDN?" &&
                command != "SYST:REM")
                portWhenSent = line.portNumber();
            return dvm(command);
        };
    }
    void leave(const RunJournal& j) { ASSERT_TRUE(j.write(rig.folder.path())); }
    void start() { rig.open(line); }
    bool journalStands() const { return rig.folder.exists(QStringLiteral("Run.journal")); }
    QStringList lampLog() const { return rig.folder.lines(QStringLiteral("Data/LampInfo.csv")); }
    QString events() const {
        return QString::fromUtf8(rig.folder.read(QStringLiteral("Data/Events.log")));
    }

    static inline const CurrentRelease current;
    WindowRig rig;
    ScriptedLine& line = rig.scripted();
    ScriptedDvm dvm;
    int portWhenSent = 0;
};

const QString Question = QStringLiteral(
    "A lamp run did not end: the program stopped without turning the lamp off.\r\n\r\n"
    "Lamp: L7, spare\r\nPort: Comm 2\r\nStarted: 2012/01/22 20:59:30\r\n"
    "Last record: 2012/01/22 23:40:15\r\n\r\n"
    "The supply may still drive the lamp at %1 A.\r\n\r\n"
    "No: the supply is taken as switched off by hand; the run's lamp test log record is "
    "written and its journal removed.\r\nCancel: the run is left as it stands; no new run "
    "starts in this folder until it has ended.\r\n\r\nRamp it down now?");

// Who the run's DVM was, asked again before any supply command, and the reading after the
// ramp-down that confirms the supply off.
const QStringList Identify = {"SYST:REM<CR><LF>", "*IDN?<CR><LF>"};
const QStringList OffCheck = {"CONF:VOLT:DC 10,0.00001,(@FRON2)<CR><LF>",
                              "READ?<CR><LF>",
                              "READ?<CR><LF>",
                              "READ?<CR><LF>",
                              "READ?<CR><LF>",
                              "READ?<CR><LF>"};

TEST(Recovery, YesRampsTheLampDownOnTheRunsOwnPortFromItsLastCurrent) {
    Restart r;
    r.leave(journal(0.5f));
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("0.5")), Platform::Button::Yes);
    r.start();
    EXPECT_TRUE(r.rig.platform.scriptDone());
    const auto& box = r.rig.platform.shown().first();
    EXPECT_EQ(box.buttons, Platform::Buttons::YesNoCancel);
    EXPECT_EQ(box.defaultButton, Platform::Button::Yes);
    EXPECT_EQ(box.icon, Platform::Icon::Warning);

    const QStringList ramp = {"PC 0.35<CR>", "PC 0.2<CR>", "PC 0.04999998<CR>", "PC 0<CR>",
                              "PV 0<CR>"};
    EXPECT_EQ(r.line.writtenTexts(), Identify + ramp + OffCheck);
    EXPECT_EQ(r.portWhenSent, 2);
    EXPECT_FALSE(r.line.isOpen());
    EXPECT_EQ(r.line.portNumber(), 1); // the settings' port, once the window is set up
    EXPECT_FALSE(r.journalStands());
    // The record of the run: the date of its last record, the lamp, first to last record.
    EXPECT_EQ(r.lampLog(), (QStringList{"\"Date\",\"Lamp\",\"Duration of Test\"",
                                        "\"2012/01/22\",\"L7, spare\",\"02:40:08\""}));
    EXPECT_TRUE(r.events().contains(
        QStringLiteral("the lamp was ramped down from 0.5 A, "
                       "confirmed off (shunt reading 1.1E-05 V against its baseline of 1.2E-05 V")))
        << r.events().toStdString();
}

// Cancel: the run stands as it was, and no new run can start over it.
TEST(Recovery, CancelLeavesTheRunStanding) {
    Restart r;
    r.leave(journal(8.0f));
    const QByteArray before = r.rig.folder.read(QStringLiteral("Run.journal"));
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("8")), Platform::Button::Cancel);
    r.start();
    EXPECT_TRUE(r.line.written().isEmpty());
    EXPECT_EQ(r.rig.folder.read(QStringLiteral("Run.journal")), before);
    EXPECT_FALSE(r.rig.folder.exists(QStringLiteral("Data/LampInfo.csv")));
    EXPECT_TRUE(r.events().contains(QStringLiteral("left standing at the operator's word")));
}

// Another stand's DVM behind the port (its maker's word the same, its model or serial number
// another): not one supply command goes out, and the journal stays.
TEST(Recovery, AnotherStandsInstrumentsGetNothing) {
    Restart r;
    RunJournal j = journal(8.0f);
    j.dvmIdentity = QStringLiteral("HEWLETT-PACKARD,TEST-DVM,1,1.0"); // another serial number
    r.leave(j);
    r.rig.platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
    r.start();
    EXPECT_EQ(r.line.writtenTexts(), Identify);
    EXPECT_EQ(r.portWhenSent, 0);
    EXPECT_TRUE(r.journalStands());
    const QStringList boxes = r.rig.platform.messageTexts();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("The instruments on Comm 2 are not the run's")))
        << boxes[1].toStdString();
    EXPECT_TRUE(r.events().contains(QStringLiteral("other-instrument")) ||
                r.events().contains(QStringLiteral("are not the run's")))
        << r.events().toStdString();
}

// A run whose lamp went off but whose record could not be written then: the next start
// writes the record, with the run's own duration, and asks nothing.
TEST(Recovery, ARecordOwedIsWrittenWithoutAQuestion) {
    Restart r;
    RunJournal j = journal(0.0f);
    j.ended = true;
    j.recordDate = QDate(2012, 1, 22);
    j.recordDuration = QStringLiteral("02:40:03");
    j.endLogged = true;
    r.leave(j);
    r.start();
    EXPECT_TRUE(r.rig.platform.shown().isEmpty());
    EXPECT_TRUE(r.line.written().isEmpty());
    EXPECT_FALSE(r.journalStands());
    EXPECT_EQ(r.lampLog(), (QStringList{"\"Date\",\"Lamp\",\"Duration of Test\"",
                                        "\"2012/01/22\",\"L7, spare\",\"02:40:03\""}));
    EXPECT_TRUE(r.events().contains(QStringLiteral("owed since its run ended, was written")))
        << r.events().toStdString();
}

TEST(Recovery, NoMeansTheSupplyWasSwitchedOffByHand) {
    Restart r;
    r.leave(journal(8.0f));
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("8")), Platform::Button::No);
    r.start();
    EXPECT_TRUE(r.line.written().isEmpty());
    // Not even opened: on this answer the serial port is left entirely alone.
    EXPECT_EQ(r.line.opens(), 0);
    EXPECT_FALSE(r.journalStands());
    // The heading and one record. The run is logged although nothing was sent, because the journal
    // and the run file still tell which lamp burned and for how long.
    ASSERT_EQ(r.lampLog().size(), 2);
    EXPECT_TRUE(r.events().contains(QStringLiteral("the operator had switched the supply off")));
}

// No ramp from a current that cannot be trusted: the release's zero commands at once.
TEST(Recovery, ACurrentThatCannotBeTrustedGivesTheZeroCommandsAtOnce) {
    struct Case {
        const char* name;
        QByteArray journalText; // written as it stands
        const ReleaseDescription* release;
        QStringList wire;
        QString boxStart;
    };
    static const ClassicRelease classic;
    RunJournal huge = journal(1e30f);
    RunJournal classicHuge = journal(1e30f, 2, "classic");
    // Without a lit reading of its own: the reading before the ramp-down stands in for it.
    huge.lastShunt.reset();
    const Case cases[] = {
        {"a current of 1e30", huge.encode(), &Restart::current,
         OffCheck + QStringList({"PC 0<CR>", "PV 0<CR>"}),
         QStringLiteral("A lamp run did not end")},
        {"the earlier release's supply",
         classicHuge.encode(),
         &classic,
         {"ISET 0<CR>", "VSET 0<CR>"},
         QStringLiteral("A lamp run did not end")},
        {"a journal that cannot be read", "\x01\x02 not a journal\r\n", &Restart::current,
         OffCheck + QStringList({"PC 0<CR>", "PV 0<CR>"}), QStringLiteral("The run journal ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart r(*c.release);
        r.rig.folder.write(QStringLiteral("Run.journal"), c.journalText);
        r.rig.platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
        r.start();
        const QStringList boxes = r.rig.platform.messageTexts();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(c.boxStart)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("Ramp it down now?")));
        EXPECT_EQ(r.line.writtenTexts(), Identify + c.wire + OffCheck);
        // A journal that cannot say which port: the settings' one.
        EXPECT_EQ(r.portWhenSent, c.journalText.startsWith('\x01') ? 1 : 2);
        EXPECT_FALSE(r.journalStands());
    }
    // An unreadable journal names its file.
    Restart r;
    r.rig.folder.write(QStringLiteral("Run.journal"), "garbage\r\n");
    r.rig.platform.setMessageResponder([](const QString&) { return Platform::Button::No; });
    r.start();
    EXPECT_TRUE(r.rig.platform.messageTexts().first().contains(
        QDir::toNativeSeparators(r.rig.folder.file(QStringLiteral("Run.journal")))));
    EXPECT_FALSE(r.rig.folder.exists(QStringLiteral("Data/LampInfo.csv")));
}

// Two boxes are expected in this order: the question, then the failure with the line's own text in
// front.
TEST(Recovery, APortThatCannotBeOpenedLeavesTheJournalForTheNextStart) {
    Restart r;
    r.leave(journal(0.5f));
    r.line.openError = QStringLiteral("Comm 2 (/dev/ttyS1): no such serial port");
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("0.5")), Platform::Button::Yes);
    r.rig.platform.expectMessage(
        QStringLiteral("Comm 2 (/dev/ttyS1): no such serial port\r\n\r\nThe lamp could not be "
                       "ramped down: please switch the supply off by hand. The next start asks "
                       "again."),
        Platform::Button::Ok);
    r.start();
    EXPECT_TRUE(r.rig.platform.scriptDone());
    // The supply may still be driving the lamp. Removing the journal here would lose the only
    // trace of that, so it stays until a ramp has succeeded or the operator has answered No.
    EXPECT_TRUE(r.journalStands());
    EXPECT_FALSE(r.rig.folder.exists(QStringLiteral("Data/LampInfo.csv")));
    // The port goes back to the one in the settings even though the run's own port could not be
    // opened.
    EXPECT_EQ(r.line.portNumber(), 1);
}

// A copy of the program that runs from this folder holds its lock: this copy ends with a
// box, and the other's journal and port are left alone.
TEST(Recovery, ALockHeldByAnotherCopyLeavesItsRunAlone) {
    Restart r;
    r.leave(journal(8.0f));
    const QByteArray before = r.rig.folder.read(QStringLiteral("Run.journal"));
    RunLock other(r.rig.folder.path());
    ASSERT_TRUE(other.tryLock());
    r.rig.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    EXPECT_THROW(r.start(), ProgramEnded);
    const QStringList boxes = r.rig.platform.messageTexts();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Another copy of the program runs from the "
                                                   "folder ")))
        << boxes[0].toStdString();
    EXPECT_EQ(r.rig.folder.read(QStringLiteral("Run.journal")), before);
    EXPECT_EQ(r.line.opens(), 0);
}

// A process that takes the folder's lock (flock)...
TestProcess holdTheFolder(Restart& r) {
    r.rig.folder.write(QStringLiteral("Run.journal.lock"), "");
    return lockHolder(RunLock::path(r.rig.folder.path()));
}

// ...and names itself in it as the program, with `more` lines of the lock's text after its role.
void nameTheHolder(Restart& r, TestProcess& holder, const QByteArray& more = {}) {
    ASSERT_TRUE(holder.waitForStarted(5000));
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    const std::optional<ProcessIdentity> who =
        ProcessIdentity::of(static_cast<pid_t>(holder.processId()));
    ASSERT_TRUE(who);
    QFile text(RunLock::path(r.rig.folder.path()));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
    text.write("Tessaline run lock\nholder " + who->text() + "\nrole program\n" + more);
    text.close();
}

// A copy that holds the folder but stands still (stopped) is no owner: it is ended through a
// handle that cannot name another process, and its run is asked about as after its death.
TEST(Recovery, ACopyThatStandsStillIsEndedAndItsRunRecovered) {
    Restart r;
    r.leave(journal(0.5f));
    // The holder: a process that takes the folder's lock (flock) and then stops.
    TestProcess holder = holdTheFolder(r);
    nameTheHolder(r, holder);
    if (HasFatalFailure())
        return;
    const pid_t pid = static_cast<pid_t>(holder.processId());
    ::kill(pid, SIGSTOP);
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("0.5")), Platform::Button::Yes);
    r.start();
    EXPECT_TRUE(holder.waitForFinished(5000));
    EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(r.journalStands());
    EXPECT_TRUE(r.events().contains(QStringLiteral("is stopped: it was ended")))
        << r.events().toStdString();
}

// One that runs but has said nothing for longer than the guard's limit (its last sign of life
// 40 s ago on this boot's clock) is no owner either.
TEST(Recovery, ACopyThatHasBeenSilentPastTheLimitIsEndedAndItsRunRecovered) {
    Restart r;
    r.leave(journal(0.5f));
    TestProcess holder = holdTheFolder(r);
    nameTheHolder(r, holder,
                  "boot " + QSysInfo::bootUniqueId() + "\nbeat " +
                      QByteArray::number(RunLock::clockMs() - 40000) + '\n');
    if (HasFatalFailure())
        return;
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("0.5")), Platform::Button::Yes);
    r.start();
    EXPECT_TRUE(holder.waitForFinished(5000));
    EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(r.journalStands());
    EXPECT_TRUE(r.events().contains(QStringLiteral("has given no sign of life for 40 s: it was "
                                                   "ended")))
        << r.events().toStdString();
}

} // namespace
