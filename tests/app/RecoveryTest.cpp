// A run that did not end — a power cut, or the program and its guard both killed — found by
// the next start through the journal it left.
#include "release/classic/ClassicRelease.h"
#include "release/current/CurrentRelease.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"
#include "support/WindowRig.h"

#include <QDir>

#include <gtest/gtest.h>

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

// A journal that fits RunFileText: its first record has the time of the first row there, and the
// run began 37 seconds earlier. The comma in the lamp's name shows whether the lamp log quotes its
// fields. The port differs from the one in the settings, so a test can tell which of the two was
// used.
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
    return j;
}

// The settings say Comm 1; the run that did not end used Comm 2.
struct Restart {
    explicit Restart(const ReleaseDescription& release = current)
        : rig(release, WindowRig::oneSystem("8", "0.8")) {
        // Has to be in place before start(), because the time of the last record is found here and
        // not in the journal.
        rig.folder.write(QStringLiteral("Data/L70222012071.csv"), RunFileText);
    }
    void leave(const RunJournal& j) { ASSERT_TRUE(j.write(rig.folder.path())); }
    // Opening the window is what runs the recovery, so the journal, the expected boxes and the
    // responder must all be set up before this call.
    void start() { rig.open(line); }
    // As long as the journal exists, a next start asks about the run again.
    bool journalStands() const { return rig.folder.exists(QStringLiteral("Run.journal")); }
    QStringList lampLog() const { return rig.folder.lines(QStringLiteral("Data/LampInfo.csv")); }
    QString events() const {
        return QString::fromUtf8(rig.folder.read(QStringLiteral("Data/Events.log")));
    }

    // Static, because a default argument of the constructor cannot name an ordinary member.
    static inline const CurrentRelease current;
    WindowRig rig;
    // Bound to a line that the rig owns, so it must be declared after the rig.
    ScriptedLine& line = rig.scripted();
};

// The whole text of the box. Only the current is left open as %1, since it is what the tests vary;
// the lamp and the times come from journal() and RunFileText.
const QString Question = QStringLiteral(
    "A lamp run did not end: the program stopped without turning the lamp off.\r\n\r\n"
    "Lamp: L7, spare\r\nStarted: 2012/01/22 20:59:30\r\nLast record: 2012/01/22 23:40:15\r\n\r\n"
    "The supply may still drive the lamp at %1 A.\r\n\r\n"
    "No: the supply is taken as switched off by hand; the run's lamp test log record is "
    "written and its journal removed.\r\n\r\nRamp it down now?");

TEST(Recovery, YesRampsTheLampDownOnTheRunsOwnPortFromItsLastCurrent) {
    Restart r;
    r.leave(journal(0.5f));
    r.rig.platform.expectMessage(Question.arg(QStringLiteral("0.5")), Platform::Button::Yes);
    int portWhenSent = 0;
    // Called for each command written. The port has to be noted here, while the ramp is being
    // sent, because it is back at the settings' port by the time start() returns. The empty answer
    // means that the supply says nothing.
    r.line.responder = [&](const QByteArray&) {
        portWhenSent = r.line.portNumber();
        return QByteArray();
    };
    r.start();
    EXPECT_TRUE(r.rig.platform.scriptDone());
    const auto& box = r.rig.platform.shown().first();
    EXPECT_EQ(box.buttons, Platform::Buttons::YesNo);
    EXPECT_EQ(box.defaultButton, Platform::Button::Yes);
    EXPECT_EQ(box.icon, Platform::Icon::Warning);

    // Steps of 0.15 A down from the journal's last current: 0.5, 0.35, 0.2, then 0.05, which
    // single precision turns into 0.04999998. A further full step would go below zero, so the ramp
    // ends with exactly 0, and the voltage follows last.
    EXPECT_EQ(r.line.writtenTexts(), (QStringList{"PC 0.35<CR>", "PC 0.2<CR>", "PC 0.04999998<CR>",
                                                  "PC 0<CR>", "PV 0<CR>"}));
    EXPECT_EQ(portWhenSent, 2);
    EXPECT_FALSE(r.line.isOpen());
    EXPECT_EQ(r.line.portNumber(), 1); // the settings' port, once the window is set up
    EXPECT_FALSE(r.journalStands());
    // The record of the run: the date of its last record, the lamp, first to last record.
    EXPECT_EQ(r.lampLog(), (QStringList{"\"Date\",\"Lamp\",\"Duration of Test\"",
                                        "\"2012/01/22\",\"L7, spare\",\"02:40:08\""}));
    EXPECT_TRUE(r.events().contains(QStringLiteral("the lamp was ramped down from 0.5 A")))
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
        // The release the program is restarted as. It decides which command words go to the
        // supply.
        const ReleaseDescription* release;
        QStringList wire;
        QString boxStart;
    };
    static const ClassicRelease classic;
    // A finite float, so the journal encodes and reads back without trouble and it is the size
    // alone that rules out a ramp. Stepping down would also get nowhere: in single precision 1e30
    // less 0.15 is still 1e30.
    RunJournal huge = journal(1e30f);
    RunJournal classicHuge = journal(1e30f, 2, "classic");
    const Case cases[] = {
        {"a current of 1e30",
         huge.encode(),
         &Restart::current,
         {"PC 0<CR>", "PV 0<CR>"},
         QStringLiteral("A lamp run did not end")},
        {"the earlier release's supply",
         classicHuge.encode(),
         &classic,
         {"ISET 0<CR>", "VSET 0<CR>"},
         QStringLiteral("A lamp run did not end")},
        {"a journal that cannot be read",
         "\x01\x02 not a journal\r\n",
         &Restart::current,
         {"PC 0<CR>", "PV 0<CR>"},
         QStringLiteral("The run journal ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart r(*c.release);
        // Written as raw bytes instead of through leave(), since the last row is no journal that
        // could be encoded.
        r.rig.folder.write(QStringLiteral("Run.journal"), c.journalText);
        int portWhenSent = 0;
        r.line.responder = [&](const QByteArray&) {
            portWhenSent = r.line.portNumber();
            return QByteArray();
        };
        // Answers whatever box appears, because the rows differ in their text; the texts are
        // checked once the start is over.
        r.rig.platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
        r.start();
        const QStringList boxes = r.rig.platform.messageTexts();
        // Exactly one box, and an ASSERT because the next lines index into the list.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(c.boxStart)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("Ramp it down now?")));
        EXPECT_EQ(r.line.writtenTexts(), c.wire);
        // A journal that cannot say which port: the settings' one.
        EXPECT_EQ(portWhenSent, c.journalText.startsWith('\x01') ? 1 : 2);
        EXPECT_FALSE(r.journalStands());
    }
    // An unreadable journal names its file.
    Restart r;
    r.rig.folder.write(QStringLiteral("Run.journal"), "garbage\r\n");
    r.rig.platform.setMessageResponder([](const QString&) { return Platform::Button::No; });
    r.start();
    EXPECT_TRUE(r.rig.platform.messageTexts().first().contains(
        QDir::toNativeSeparators(r.rig.folder.file(QStringLiteral("Run.journal")))));
    // No lamp and no times could be read from the journal, so there is nothing to put into the
    // lamp log.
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

// A copy of the program that runs a lamp from this folder holds the lock: its journal and
// its port are left alone, and this copy cannot start a run beside it.
TEST(Recovery, ALockHeldByAnotherCopyLeavesItsRunAlone) {
    Restart r;
    r.leave(journal(8.0f));
    const QByteArray before = r.rig.folder.read(QStringLiteral("Run.journal"));
    // Lives until the end of the test, so the lock is held during the whole start.
    RunLock other(r.rig.folder.path());
    ASSERT_TRUE(other.tryLock());
    r.start(); // no box
    EXPECT_TRUE(r.rig.platform.shown().isEmpty());
    // Compares the bytes rather than mere presence, so that a journal rewritten by this copy would
    // show as well.
    EXPECT_EQ(r.rig.folder.read(QStringLiteral("Run.journal")), before);
    EXPECT_EQ(r.line.opens(), 0);
}

} // namespace
