// The operator's two ways out, taken while a pass is measuring.
#include "BenchWindow.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace {

const QString ExitQuestion =
    QStringLiteral("If the lamp is on, data will be lost.\r\nDo you still want to quit ?");

// Runs `action` at the event processing before reading `reading` of pass `pass` (2 to 10:
// five of the lamp voltage, then five of the shunt voltage).
std::function<void()> beforeReading(BenchWindow& b, int pass, int reading,
                                    std::function<void()> action) {
    const int taken =
        BenchWindow::BaselineReadings + (pass - 1) * BenchWindow::ReadingsPerPass + reading - 1;
    return [&b, taken, action, done = false]() mutable {
        if (!done && b.model.readingCount() == taken) {
            done = true;
            action();
        }
    };
}

TEST(Interrupts, ExitInTheMiddleOfAPassSavesTheSettingsAndRampsDown) {
    BenchWindow b;
    b.open();
    b.w->mnuComm_Click(3); // the bench answers on any port; the settings keep it at exit
    b.platform.expectInput(QStringLiteral("Please Enter Lamp Name"), QStringLiteral("L1"));
    b.platform.expectInput(QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
                           QStringLiteral("071"));
    int readingsAtExit = -1;
    b.rig.onEvents(beforeReading(b, 8, 7, [&] {
        readingsAtExit = b.model.readingCount();
        b.platform.expectMessage(ExitQuestion, Platform::Button::Yes);
        b.w->confirmExit();
    }));
    EXPECT_THROW(b.w->cmdStart_Click(), ProgramEnded);

    // The program ended at once: no reading after the answer but the one that confirms the
    // supply off once the ramp-down is complete.
    EXPECT_EQ(b.model.readingCount(), readingsAtExit + 5);
    EXPECT_LE(b.model.maxSetCurrent(), BenchWindow::MaxCurrent);
    EXPECT_EQ(b.model.setCurrent(), 0.0);
    EXPECT_EQ(b.model.voltageSetting(), 0.0);
    EXPECT_EQ(afterVoltageOff(b.model), offCheckCommands());
    EXPECT_TRUE(b.platform.scriptDone());
    EXPECT_EQ(b.folder.read(QStringLiteral("LampCal.ini")),
              "\"Comm\",\"3\"\r\n\"CalShuntVoltage\",\"0.8\"\r\n");
    // The seven passes before have their records; the one cut short has none. The run has
    // its lamp test log record, as a confirmed "Turn Lamp Off" would have given it, with the
    // time the seventh pass showed.
    EXPECT_EQ(b.passes(), 7);
    b.expectRecords(7);
    const QStringList log = b.folder.lines(QStringLiteral("Data/LampInfo.csv"));
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[1], QStringLiteral("\"2012/01/23\",\"L1\",\"%1\"").arg(b.w->state().ElapsedText));
    EXPECT_EQ(b.w->state().ElapsedText, QStringLiteral("00:00:40")); // six passes after the first
    EXPECT_FALSE(b.folder.exists(QStringLiteral("Run.journal")));
}

TEST(Interrupts, LampOffDuringAReadingLetsThePassFinishItsRecord) {
    BenchWindow b;
    b.open();
    b.platform.expectInput(QStringLiteral("Please Enter Lamp Name"), QStringLiteral("L1"));
    b.platform.expectInput(QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
                           QStringLiteral("071"));
    b.rig.onEvents(beforeReading(b, 8, 3, [&] {
        b.platform.expectMessage(QStringLiteral("Are you sure you want to quit ?"),
                                 Platform::Button::Yes);
        b.w->cmdQuit_Click();
    }));
    b.w->cmdStart_Click();

    b.expectSafeEnd();
    // Pass 8 took all its readings and wrote its record; no pass followed, only the reading
    // that confirms the supply off.
    EXPECT_EQ(b.passes(), 8);
    EXPECT_EQ(b.model.readingCount(),
              BenchWindow::BaselineReadings + 8 * BenchWindow::ReadingsPerPass + 5);
    b.expectRecords(8);
    const QStringList log = b.folder.lines(QStringLiteral("Data/LampInfo.csv"));
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("\"2012/01/23\",\"L1\",\"00:0")))
        << log[1].toStdString();
}

} // namespace
