/*
 * Tests how a run is stopped: the commands LampOff() sends to bring the supply down, and the log
 * record left by a confirmed quit. The ramp test builds a separate rig for each starting current
 * and compares the text written to a scripted line, the virtual time spent and the window's state
 * afterwards. The quit tests script the answer to the question first, then click, then read the
 * files in the program folder.
 */
#include "RunFixture.h"
#include "support/Succeeded.h"

#include <QDir>
#include <QMenu>
#include <QPushButton>

namespace {

using LampOff = RunFixture;

TEST_F(LampOff, RampsDownInSinglePrecisionSteps) {
    struct Case {
        float from;
        QStringList lastCommands; // the end of the sequence, "PV 0" included
        int currentCommands;
    };
    // From 8 A in steps of 0.15 A, 53 steps leave about 0.05 A, and the 54th command is the
    // closing "PC 0". Rounding in float adds up on the way, hence 0.0499965 and not 0.05. From 0.1
    // A, less than one step, the ramp goes straight to 0, and from 0 A only "PV 0" is sent.
    const Case cases[] = {
        {8.0f,
         {"PC 0.3499965<CR>", "PC 0.1999965<CR>", "PC 0.0499965<CR>", "PC 0<CR>", "PV 0<CR>"},
         54},
        {0.3f, {"PC 0.15<CR>", "PC 0<CR>", "PV 0<CR>"}, 2},
        {0.1f, {"PC 0<CR>", "PV 0<CR>"}, 1},
        {0.0f, {"PV 0<CR>"}, 0},
    };
    for (const Case& c : cases) {
        WindowRig r(release, WindowRig::oneSystem("8", "0.8"));
        ScriptedLine& l = r.scripted();
        frmMain& window = r.open(l);
        VirtualPlatform& platform = r.platform;
        EXPECT_TRUE(succeeded(l.open()));
        window.state().SupplyCurrent = c.from;
        window.state().RampStep = 0.15f;
        // The menus and buttons are put as during a run, the opposite of what is expected below,
        // so the checks show that LampOff() itself changes them.
        window.setRunMenusEnabled(false);
        window.setStartEnabled(false);
        window.setQuitEnabled(true);
        const qint64 before = platform.elapsedMs();
        window.LampOff();
        const QStringList texts = l.writtenTexts();
        // The extra one is "PV 0", sent once after the current commands.
        EXPECT_EQ(texts.size(), c.currentCommands + 1) << c.from;
        EXPECT_EQ(texts.mid(texts.size() - c.lastCommands.size()), c.lastCommands) << c.from;
        if (c.from == 8.0f) {
            EXPECT_EQ(texts.mid(0, 3), (QStringList{"PC 7.85<CR>", "PC 7.7<CR>", "PC 7.55<CR>"}));
        }
        // Each command takes 200 ms of virtual time, "PV 0" included: from 8 A that is 55 commands
        // and 11000 ms.
        EXPECT_EQ(platform.elapsedMs() - before, 200 * (c.currentCommands + 1)) << c.from;
        EXPECT_EQ(window.state().SupplyCurrent, 0.0f);
        EXPECT_TRUE(window.state().StopRequested);
        EXPECT_TRUE(window.cmdStart()->isEnabled());
        EXPECT_FALSE(window.cmdQuit()->isEnabled());
        EXPECT_TRUE(window.mnuComm()->isEnabled());
        EXPECT_TRUE(window.mnuSystem()->isEnabled());
        EXPECT_TRUE(l.isOpen()); // the monitor closes the port, not LampOff
    }
}

TEST_F(LampOff, ConfirmedStopsAreLogged) {
    start();
    // The comma in the name shows that the record keeps it inside one quoted field.
    w->state().LampName = QStringLiteral("L123, spare");
    w->state().ElapsedText = QStringLiteral("01:45:10");
    platform.expectMessage("Are you sure you want to quit ?", Platform::Button::No);
    w->cmdQuit_Click();
    EXPECT_FALSE(w->state().StopRequested);
    // Answering No must leave no trace: not even the file with its heading line is created.
    EXPECT_FALSE(folder.exists("Data/LampInfo.csv"));

    platform.expectMessage("Are you sure you want to quit ?", Platform::Button::Yes);
    w->cmdQuit_Click();
    EXPECT_TRUE(w->state().StopRequested);
    EXPECT_EQ(folder.lines("Data/LampInfo.csv"),
              (QStringList{"\"Date\",\"Lamp\",\"Duration of Test\"",
                           "\"2012/01/23\",\"L123, spare\",\"01:45:10\""}));

    // One day in milliseconds, so the second record carries the next date, 2012/01/24.
    platform.advance(86400 * 1000);
    w->state().LampName = QStringLiteral("T1");
    w->state().ElapsedText.clear(); // a stop before the first pass of the first run
    platform.expectMessage("Are you sure you want to quit ?", Platform::Button::Yes);
    w->cmdQuit_Click();
    // The heading and two records: the second stop appends and does not repeat the heading.
    EXPECT_EQ(folder.lines("Data/LampInfo.csv").size(), 3);
    EXPECT_EQ(folder.lines("Data/LampInfo.csv").last(),
              QStringLiteral("\"2012/01/24\",\"T1\",\"\""));
    EXPECT_EQ(platform.shown().last().icon, Platform::Icon::None);
}

TEST_F(LampOff, ALogThatCannotBeWrittenDoesNotStopTheStop) {
    start();
    // With its folder gone, the lamp record has nowhere to go when the stop is confirmed.
    QDir(folder.dataFolder()).removeRecursively();
    platform.expectMessage("Are you sure you want to quit ?", Platform::Button::Yes);
    w->cmdQuit_Click();
    EXPECT_TRUE(w->state().StopRequested);
    EXPECT_TRUE(platform.scriptDone()); // and no other box
    // The lost record is not lost without a word: the event log says so.
    const QString events = QString::fromUtf8(folder.read("Data/Events.log"));
    EXPECT_TRUE(events.contains(QStringLiteral("the lamp test log record of lamp")) &&
                events.contains(QStringLiteral("could not be written")))
        << events.toStdString();
}

} // namespace
