// Who owns a run, and when it has ended: a journal that stands is never written over, the port
// opened again leads to the run's own instruments or nothing is sent, the lamp off is
// confirmed after every ramp-down against the run's own readings, a step up that cannot be
// journalled is not sent, a record that cannot be written is owed, not lost. On the simulated
// bench in virtual time, the program's death a throw as the hole search makes it.
#include "BenchWindow.h"
#include "safety/GuardMain.h"
#include "safety/RunJournal.h"
#include "support/PrivateMount.h"
#include "support/StandingRun.h"
#include "support/Succeeded.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

const QString Standing = QStringLiteral("A lamp run still stands in this folder");

// The supply commands the bench took from `fromMs` on, as texts.
QStringList supplyCommandsAfter(const BenchModel& model, qint64 fromMs) {
    QStringList out;
    for (const auto& c : model.log())
        if (c.ms >= fromMs && (c.text.startsWith("PC ") || c.text.startsWith("PV ")))
            out << QString::fromLatin1(c.text);
    return out;
}

// The journal as the program folder holds it; a test that expects one fails without it.
RunJournal journalOf(const BenchWindow& b) {
    const Result<RunJournal> j = RunJournal::read(b.folder.path());
    EXPECT_TRUE(succeeded(j));
    return j.valueOr(RunJournal());
}

// Every box acknowledged, and the recovery's question answered `answer`.
void answerBoxes(BenchWindow& b, Platform::Button answer) {
    b.platform.setMessageResponder([answer](const QString& text) {
        return text.startsWith(Standing) || text.startsWith(QStringLiteral("A lamp run did not"))
                   ? answer
                   : Platform::Button::Ok;
    });
}

} // namespace

// A run whose journal stands (its adapter was absent at the last start, and the operator left
// it): "Turn Lamp On and Monitor" asks about it again before anything else, and a run starts
// only once it has ended. Cancel leaves it as it is; Yes ramps it down on its own port first.
TEST(RunOwnership, AJournalThatStandsIsNeverWrittenOver) {
    BenchWindow b;
    RunJournal left = StandingRun::journal(QStringLiteral("A"),
                                           WindowRig::defaultStart().addSecs(-7200), 8.0f, 0.3f, 2);
    left.runFile = QStringLiteral("A0222012071.csv");
    left.baselineShunt = 0.0f;
    left.lastShunt = 0.03f;
    ASSERT_TRUE(left.write(b.folder.path()));
    answerBoxes(b, Platform::Button::Cancel);
    b.open(); // the start asks; Cancel leaves it

    b.run(BenchWindow::LoopStartMs + BenchWindow::PassMs);
    EXPECT_TRUE(b.model.log().empty()) << "a command reached the bench over a standing run";
    EXPECT_EQ(journalOf(b), left);
    EXPECT_EQ(b.platform.messageTexts().filter(Standing).size(), 1);
    EXPECT_TRUE(b.w->cmdStart()->isEnabled());

    // Yes: the run that stood is ramped down on its own port (the bench answers on any), and
    // the new run begins; it ends as usual and its journal goes.
    answerBoxes(b, Platform::Button::Yes);
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs);
    EXPECT_GE(b.passes(), 1);
    EXPECT_EQ(supplyCommandsAfter(b.model, 0).mid(0, 3), (QStringList{"PC 0.15", "PC 0", "PV 0"}));
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(lampLogRecords(b), 2); // the run that stood, and the new one
}

// The adapter drops out and comes back as another stand's device, whose DVM gives the same
// maker's word: nothing goes to that stand's supply, neither from the passes nor from "Turn
// Lamp Off", which says so; the journal stays, and the guard is not let go.
TEST(RunOwnership, AnotherStandsInstrumentsBehindThePortGetNothing) {
    BenchConfig config = BenchWindow::defaultConfig();
    const qint64 gone = BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 1000;
    const qint64 back = gone + 8000;
    config.vanishings.push_back({gone, back, QStringLiteral("SN-OTHER-STAND")});
    BenchWindow b(config);
    QStringList boxes;
    b.platform.setMessageResponder([&boxes](const QString& text) {
        boxes << text;
        return Platform::Button::Ok;
    });
    b.run(back + 4 * BenchWindow::PassMs);

    EXPECT_EQ(supplyCommandsAfter(b.model, back), QStringList());
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_TRUE(boxes.last().contains(QStringLiteral("other instruments")))
        << boxes.last().toStdString();
    EXPECT_TRUE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(b.rig.guard.releases, 0);
    EXPECT_TRUE(eventLog(b).contains(QStringLiteral("SN-OTHER-STAND")))
        << eventLog(b).toStdString();
    const QStringList status = b.statusByPass();
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.last().contains(QStringLiteral("the port leads to other instruments")))
        << status.last().toStdString();
}

// "Turn Lamp Off" on a supply that takes the commands but not the ramp-down: the reading after
// it shows the lamp still lit, a box says so, and the run is not over (journal, guard).
TEST(RunOwnership, TurnLampOffOnASupplyThatDoesNotFollowIsNoEnd) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.ignoreRampDown = true;
    BenchWindow b(config);
    QStringList boxes;
    b.platform.setMessageResponder([&boxes](const QString& text) {
        boxes << text;
        return Platform::Button::Ok;
    });
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs);

    EXPECT_EQ(afterVoltageOff(b.model), offCheckCommands());
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("The ramp-down was sent, but the supply did "
                                                   "not follow: the lamp may still burn")))
        << boxes[0].toStdString();
    const RunJournal j = journalOf(b);
    EXPECT_FALSE(j.offUnconfirmed.isEmpty());
    EXPECT_EQ(b.rig.guard.releases, 0);
    EXPECT_EQ(b.w->controller().phase(), RunPhase::LeftOn);
    EXPECT_TRUE(eventLog(b).contains(QStringLiteral("the supply did not follow")));
    EXPECT_GT(b.model.deliveredCurrent(), 7.9);
}

// A CalShuntVoltage a hundred times too large (a resistance typed in milliohms, accepted
// after the warning): the run regulates nothing, and when the program dies on a supply that
// ignores the ramp-down, the guard judges "off" against the run's own readings and does not
// call the lamp off.
TEST(RunOwnership, AWrongCalibratedVoltageCannotMakeALitLampLookOff) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.ignoreRampDown = true;
    BenchWindow b(config);
    // 4 V where the shunt gives 0.03 V at the run's 0.3 A: a hundred and thirty times too large.
    const WindowRig::Files files = WindowRig::oneSystem("0.3", "4");
    b.folder.write(QStringLiteral("Resistor.txt"), files.shuntRegister);
    b.folder.write(QStringLiteral("LampCal.ini"), files.settings);
    runAndKill(b, BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000);
    ASSERT_FALSE(b.rig.guard.watched.isEmpty());

    EXPECT_EQ(Guard::takeOver(b.folder.path(), b.rig.guard.watched.last(), b.line, b.platform), 1);
    const QString said = eventLog(b);
    EXPECT_TRUE(said.contains(QStringLiteral("not confirmed off"))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("confirmed off ("))) << said.toStdString();
    EXPECT_TRUE(b.folder.exists(QStringLiteral("Run.journal")));
}

// Settings that no run should start on: a calibrated voltage at or below 0, or one no system
// of the register gives at its target current (another copy of the program wrote one of the
// two files). A box names the figures; nothing reaches the line.
TEST(RunOwnership, SettingsThatDoNotBelongTogetherStartNoRun) {
    struct Case {
        const char* what;
        QByteArray shuntRegister;
        QByteArray settings;
        QString says;
    };
    const Case cases[] = {
        {"a negative voltage", WindowRig::oneSystem("0.3", "0.03").shuntRegister,
         WindowRig::settings("-0.03"), QStringLiteral("is -0.03 V, which no measuring system")},
        {"the register at another current", "\"Current\",8.2\r\n\"A\",\"0.10513\"\r\n",
         WindowRig::settings("0.830527"),
         QStringLiteral("0.830527 V, is not what any measuring system of the register")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BenchWindow b;
        b.folder.write(QStringLiteral("Resistor.txt"), c.shuntRegister);
        b.folder.write(QStringLiteral("LampCal.ini"), c.settings);
        QStringList boxes;
        b.platform.setMessageResponder([&boxes](const QString& text) {
            boxes << text;
            return Platform::Button::Ok;
        });
        b.run(BenchWindow::LoopStartMs + BenchWindow::PassMs);
        EXPECT_TRUE(b.model.log().empty());
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].contains(c.says)) << boxes[0].toStdString();
        EXPECT_TRUE(boxes[0].contains(QStringLiteral("Set System"))) << boxes[0].toStdString();
        EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    }
}

// The program folder's disk fills in the ramp-up: no step goes out above what the journal
// holds; the ramp holds where it is, says so, and goes on once there is room again.
TEST(RunOwnership, AStepUpThatCannotBeJournalledIsNotSent) {
    if (const QString why = PrivateMount::enter(); !why.isEmpty())
        GTEST_SKIP() << "skipped, the full disk needs root: " << why.toStdString();
    BenchWindow b;
    ASSERT_EQ(PrivateMount::tmpfs(b.folder.path(), 512), QString());
    const WindowRig::Files files = WindowRig::oneSystem("8", "0.8");
    b.folder.write(QStringLiteral("Resistor.txt"), files.shuntRegister);
    b.folder.write(QStringLiteral("LampCal.ini"), files.settings);
    ASSERT_TRUE(QDir(b.folder.path()).mkpath(QStringLiteral("Data")));
    // What fill() leaves: the file that takes the disk's last byte.
    const QString filler = b.folder.file(QStringLiteral(".filler"));
    double heldAt = -1;
    qint64 fullAt = -1;
    QString statusWhileHeld;
    // At the ramp's fourth step the disk is full; twenty seconds on, there is room again.
    b.platform.attach([&](qint64 now) {
        if (fullAt < 0 && b.model.setCurrent() >= 0.6 - 1e-6) {
            PrivateMount::fill(b.folder.path());
            fullAt = now;
            heldAt = b.model.setCurrent();
        } else if (fullAt >= 0 && now >= fullAt + 20000 && QFile::exists(filler)) {
            QFile::remove(filler);
        }
    });
    bool figureWhileHeld = false;
    // The held ramp processes the window's events while it waits.
    b.duringRun = [&] {
        if (fullAt >= 0 && statusWhileHeld.isEmpty() && b.platform.elapsedMs() >= fullAt + 10000) {
            statusWhileHeld = b.w->statusText();
            figureWhileHeld = b.w->station().figures().rampHeld;
            // Nothing above the journal's current went out meanwhile.
            EXPECT_LE(b.model.setCurrent(), heldAt + 1e-4);
            EXPECT_LE(b.model.setCurrent(), journalOf(b).lastCurrent + 1e-4);
        }
    };
    b.run(BenchWindow::LoopStartMs + 20000 + 3 * BenchWindow::PassMs);

    EXPECT_TRUE(statusWhileHeld.startsWith(QStringLiteral("Ramp held at 0.6 A: the run journal "
                                                          "cannot be written")))
        << statusWhileHeld.toStdString();
    // The full disk took the event line that the ramp held (it went to the system log); the one
    // that it goes on did reach the event log.
    EXPECT_TRUE(eventLog(b).contains(QStringLiteral("steps up go out again")))
        << eventLog(b).toStdString();
    EXPECT_NEAR(b.model.maxSetCurrent(), 8.0, 1e-4); // the ramp went on once there was room
    // The figures said so while it lasted, and no longer once the steps went out again.
    EXPECT_TRUE(figureWhileHeld);
    EXPECT_FALSE(b.w->station().figures().rampHeld);
    b.w.reset();
    PrivateMount::unmount(b.folder.path());
}

// A lamp test log that cannot take the record when "Turn Lamp Off" is clicked (here a folder
// stands in its place; a full disk does the same): the record is tried again at the ramp-down's
// end, the journal stays, marked as the run's end, and the next start writes the record with
// the run's own duration without asking anything.
TEST(RunOwnership, ARecordThatCannotBeWrittenIsOwedNotLost) {
    BenchWindow b;
    ASSERT_TRUE(QDir(b.folder.path()).mkpath(QStringLiteral("Data/LampInfo.csv")));
    b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    b.run(BenchWindow::LoopStartMs + 4 * BenchWindow::PassMs);
    EXPECT_EQ(b.model.setCurrent(), 0.0);
    const RunJournal owed = journalOf(b);
    EXPECT_TRUE(owed.recordOwed());
    // The duration the click took, as the record would have had it then.
    const QString duration = owed.recordDuration;
    EXPECT_TRUE(duration.startsWith(QStringLiteral("00:00:"))) << duration.toStdString();
    EXPECT_EQ(b.rig.guard.releases, 1); // the lamp is off: nothing is left to guard
    EXPECT_TRUE(eventLog(b).contains(QStringLiteral("the next start writes the record")))
        << eventLog(b).toStdString();
    b.w.reset();

    // The log can be written again; the next start writes the owed record and asks nothing.
    ASSERT_TRUE(QDir(b.folder.file(QStringLiteral("Data/LampInfo.csv"))).removeRecursively());
    b.platform.setMessageResponder({});
    b.module.gMainShown = false;
    const qsizetype boxesBefore = b.platform.messageTexts().size();
    b.rig.open(b.line);
    EXPECT_EQ(b.platform.messageTexts().size(), boxesBefore);
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    const QStringList log = b.folder.lines(QStringLiteral("Data/LampInfo.csv"));
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].endsWith(QStringLiteral(",\"%1\"").arg(duration))) << log[1].toStdString();
}

// The program dies right after a "READ?" went out: the answer arrives for nobody. The guard
// opens the port, and its readings are the answers to its own questions: the lamp is
// confirmed off, and the run ends with its record.
TEST(RunOwnership, ADeadProgramsLastReplyIsNotTheGuards) {
    BenchWindow b;
    int reads = 0;
    b.duringRun = [&] {
        if (b.platform.elapsedMs() < BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs)
            return;
        // The event processing before the lamp's third reading: the program dies just after
        // that reading's question.
        if (++reads == 3)
            b.line.dieAfterNext("READ?");
    };
    EXPECT_THROW(b.run(BenchWindow::LoopStartMs + 3600000), FaultyLine::Died);
    b.rig.clearEvents();
    b.duringRun = {};
    b.line.close();
    b.w.reset();
    ASSERT_FALSE(b.rig.guard.watched.isEmpty());

    EXPECT_EQ(Guard::takeOver(b.folder.path(), b.rig.guard.watched.last(), b.line, b.platform), 0);
    const QString said = eventLog(b);
    EXPECT_TRUE(said.contains(QStringLiteral("confirmed off ("))) << said.toStdString();
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
    EXPECT_EQ(lampLogRecords(b), 1);
}

// With the line gone, the window answers as often as in a healthy pass: its events are
// processed where the readings would have been, not once a pass.
TEST(RunOwnership, ALostLineKeepsTheWindowAnswering) {
    BenchConfig config = BenchWindow::defaultConfig();
    config.deadAfterMs = BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 100;
    BenchWindow b(config);
    b.platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    QList<qint64> at;
    b.duringRun = [&] { at << b.platform.elapsedMs(); };
    b.run(BenchWindow::LoopStartMs + 8 * BenchWindow::PassMs);
    // The longest time without an event processing, while the line was dead: as in a healthy
    // pass, a reading's 600 ms (and the pass's own waits at its end).
    qint64 longest = 0;
    for (qsizetype i = 1; i < at.size(); ++i)
        if (at[i - 1] > config.deadAfterMs + 1000 &&
            at[i] < BenchWindow::LoopStartMs + 7 * BenchWindow::PassMs)
            longest = std::max(longest, at[i] - at[i - 1]);
    EXPECT_GT(longest, 0);
    EXPECT_LE(longest, 1200);
}

// A box that stands open in a run holds its passes up: after five minutes an event line and a
// figure say so.
TEST(RunOwnership, ABoxOpenForLongInARunIsSaid) {
    BenchWindow b;
    bool asked = false;
    bool figureWhileOpen = false;
    b.duringRun = [&] {
        if (asked || b.passes() < 2)
            return;
        asked = true;
        b.platform.whileBoxOpen([&b, &figureWhileOpen] {
            b.platform.advance(6 * 60 * 1000);
            b.w->safety().tick();
            figureWhileOpen = b.w->station().figures().boxOpen;
        });
        b.platform.expectMessage(QStringLiteral("Are you sure you want to quit ?"),
                                 Platform::Button::No);
        b.w->cmdQuit_Click();
        b.platform.whileBoxOpen({});
    };
    b.run(BenchWindow::LoopStartMs + 60 * BenchWindow::PassMs);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(
        eventLog(b).contains(QStringLiteral("a box has stood open for more than 5 minutes")))
        << eventLog(b).toStdString();
    // The figure too, for as long as the box stood; the next tick after it closed takes it back.
    EXPECT_TRUE(figureWhileOpen);
    b.w->safety().tick();
    EXPECT_FALSE(b.w->station().figures().boxOpen);
}

// Two program folders that name one device (a second folder's copy on the same stand): while
// a run of the first stands on it, the second starts none there, since its initialisation
// would drop the current the supply holds at once.
TEST(RunOwnership, ARunLeftOnItsDeviceKeepsAnotherFoldersRunOff) {
    QTemporaryDir marks;
    ProgramFolder devices;
    devices.write(QStringLiteral("adapter"), "");
    const QString device = devices.file(QStringLiteral("adapter"));

    BenchWindow first;
    first.line.setDevice(device);
    first.open();
    first.w->safety().setDeviceMarks(marks.path());
    runAndKill(first, BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs);
    ASSERT_TRUE(first.folder.exists(QStringLiteral("Run.journal")));

    BenchWindow second;
    second.line.setDevice(device);
    second.open();
    second.w->safety().setDeviceMarks(marks.path());
    QStringList boxes;
    second.platform.setMessageResponder([&boxes](const QString& text) {
        boxes << text;
        return Platform::Button::Ok;
    });
    second.run(BenchWindow::LoopStartMs + BenchWindow::PassMs);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("A run of the program folder %1 stands on")
                                        .arg(QDir::toNativeSeparators(first.folder.path()))))
        << boxes[0].toStdString();
    // Nothing of the second folder's run reached the supply: no initialisation, no current.
    EXPECT_EQ(second.model.setCurrent(), 0.0);
    EXPECT_EQ(supplyCommandsAfter(second.model, 0), QStringList());
    EXPECT_FALSE(second.folder.exists(QStringLiteral("Run.journal")));

    // Once the first run has ended (its journal gone), its mark is none.
    ASSERT_TRUE(RunJournal::remove(first.folder.path()));
    boxes.clear();
    second.run(BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('|').toStdString();
    EXPECT_GE(second.passes(), 1);
}
