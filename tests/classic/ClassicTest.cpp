/*
 * Drives the main window with scripted dialog answers and a scripted line, and compares dialogs,
 * command bytes and send times exactly. The fixture puts the meter's replies in place, starts the
 * window and lets every run stop at once, so a start click returns quickly. Tests queue the
 * expected dialogs in order before clicking, then read back what was shown and written. Ending the
 * program appears as a thrown ProgramEnded.
 */
#include "app/frmMain.h"
#include "app/frmSplash.h"
#include "platform/Surface.h"
#include "release/classic/ClassicRelease.h"
#include "support/RigFixture.h"
#include "support/Succeeded.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

const char* const FileQuestion = "Please Enter A Name For The Output File";
const char* const LampQuestion = "Please Enter Lamp Name";
// The tail shared by the refusals of a file name; the rejected answer goes in front of it, in
// quotes.
const QString Refused =
    QStringLiteral("cannot be used in a file name.\r\nA file name cannot hold \\ / : * ? \" < > | "
                   "or control characters.");

class Classic : public WindowTest<ClassicRelease> {
protected:
    Classic() : WindowTest(WindowRig::oneSystem("0.3", "0.79")) {}
    void SetUp() override {
        // The replies must be there before the window starts, so that no query meets a silent
        // line.
        dvm.serve(line);
        start();
        // Each run is stopped as soon as it can be.
        rig.stopWhen([] { return true; });
    }
};

TEST_F(Classic, VersionsAndCaptions) {
    // The same release is written in three ways: 3.2 in the title, 3.2.2 on the splash screen and
    // 3.02.0002 as the full version text.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Tessaline 3.2 - December 2000"));
    frmSplash splash(release);
    EXPECT_EQ(splash.lblVersion->text(), QStringLiteral("Version 3.2.2"));
    EXPECT_EQ(release.versionText(), QStringLiteral("3.02.0002"));
    EXPECT_EQ(release.systemLook().caption, QStringLiteral(" "));
    EXPECT_EQ(release.systemLook().widthTwips, 3525);
}

TEST_F(Classic, AsksForTheFileNameThenTheLampAndInitialisesItsSupply) {
    platform.expectInput(FileQuestion, "LampCal.CSV");
    platform.expectInput(LampQuestion, "L7");
    w->cmdStart_Click();
    // The dialogs are recorded in the order shown, so index 0 is the file question and index 1 the
    // lamp question.
    const auto& shown = platform.shown();
    EXPECT_EQ(shown[0].title, QStringLiteral("Output File"));
    EXPECT_EQ(shown[0].defaultText, QStringLiteral("LampCal.CSV"));
    EXPECT_EQ(shown[1].title, QStringLiteral("Lamp Name"));
    EXPECT_EQ(w->state().OutputFileName, QStringLiteral("LampCal.CSV"));
    EXPECT_EQ(w->state().LampName, QStringLiteral("L7"));
    // After the handshake: the earlier supply's initialisation, 200 ms apart.
    QStringList init;
    // Entries 0 and 1 are the handshake, "SYST:REM" and "*IDN?". The ten after them start at 1400
    // ms and end at 1400 + 9 * 200 = 3200 ms with the meter's first channel selection.
    for (int i = 2; i < 12; ++i) {
        const auto& written = line.written()[i];
        init << QString::number(written.ms) + u' ' + QString::fromLatin1(written.bytes);
    }
    EXPECT_EQ(init,
              (QStringList{"1400 *RST\r\n", "1600 CLR\r", "1800 *CLS\r\n", "2000 VSET 0\r",
                           "2200 *CLS\r\n", "2400 ISET 0\r", "2600 *CLS\r\n", "2800 OVSET 120\r",
                           "3000 *CLS\r\n", "3200 CONF:VOLT:DC 120,0.0001,(@FRON1)\r\n"}));
    // This looks at everything written in the run, not only the ten entries above: no command of
    // the other supply's set may appear.
    for (const QString& text : line.writtenTexts())
        for (const char* prefix : {"PV", "PC", "GRST", "ADR", "OUT"})
            EXPECT_FALSE(text.startsWith(QLatin1String(prefix))) << text.toStdString();
}

TEST_F(Classic, EmptyAndUnsafeAnswersAreAskedAgain) {
    // Each Retry leads back to the question that was refused. The file name is asked for five
    // times before "run 7" is accepted, and the lamp name three times; an accepted file name is
    // not asked for again.
    platform.expectInput(FileQuestion, "");
    platform.expectMessage("You either cancelled or didn't enter a file name.",
                           Platform::Button::Retry);
    platform.expectInput(FileQuestion, "..\\..\\x.csv");
    platform.expectMessage("\"..\\..\\x.csv\" " + Refused, Platform::Button::Retry);
    platform.expectInput(FileQuestion, "/etc/x");
    platform.expectMessage("\"/etc/x\" " + Refused, Platform::Button::Retry);
    // Two dots hold no forbidden character, so they are refused by a rule of their own, with a
    // different message.
    platform.expectInput(FileQuestion, "..");
    platform.expectMessage("\"..\" cannot be used as a file name.", Platform::Button::Retry);
    platform.expectInput(FileQuestion, "run 7");
    platform.expectInput(LampQuestion, "");
    platform.expectMessage("You either cancelled or didn't enter a name", Platform::Button::Retry);
    platform.expectInput(LampQuestion, "L\"7");
    platform.expectMessage("A lamp name cannot hold a double quote or control characters.",
                           Platform::Button::Retry);
    platform.expectInput(LampQuestion, "L:7/8"); // only goes into the lamp test log
    w->cmdStart_Click();
    // Holds only when each queued answer was used, which shows that no question was skipped.
    EXPECT_TRUE(platform.scriptDone());
    for (const auto& s : platform.shown()) {
        // The two refusals of a lamp name also carry the title "Output File", so the check covers
        // all the retry boxes alike.
        if (s.kind == VirtualPlatform::Shown::Kind::Message &&
            s.buttons == Platform::Buttons::RetryCancel) {
            EXPECT_EQ(s.title, QStringLiteral("Output File"));
        } else if (s.text == FileQuestion) {
            EXPECT_EQ(s.defaultText, QStringLiteral("LampCal.CSV")); // the same proposal again
        }
    }
    EXPECT_EQ(w->state().OutputFileName, QStringLiteral("run 7")); // as typed, no extension
    EXPECT_EQ(w->state().LampName, QStringLiteral("L:7/8"));
}

TEST_F(Classic, CancelEndsTheProgramBeforeTheSupplyHearsAnything) {
    platform.expectInput(FileQuestion, "");
    platform.expectMessage("You either cancelled or didn't enter a file name.",
                           Platform::Button::Cancel);
    // Cancel leaves the click by exception, so nothing after the dialog runs. The two commands on
    // the line are the handshake sent before the questions.
    EXPECT_THROW(w->cmdStart_Click(), ProgramEnded);
    EXPECT_EQ(line.writtenTexts(), (QStringList{"SYST:REM<CR><LF>", "*IDN?<CR><LF>"}));
}

TEST_F(Classic, LampOffAndExitUseItsVoltageCommand) {
    EXPECT_TRUE(succeeded(line.open()));
    // The state a run would leave is set by hand: from 0.3 A in steps of 0.15 A the ramp sends
    // 0.15 and then 0, and the voltage is cut last.
    w->state().SupplyCurrent = 0.3f;
    w->state().RampStep = 0.15f;
    w->LampOff();
    EXPECT_EQ(line.writtenTexts(), (QStringList{"ISET 0.15<CR>", "ISET 0<CR>", "VSET 0<CR>"}));

    // Before any run the exit sends "VSET 0" to a closed port: nothing reaches the line.
    WindowRig other(release, WindowRig::oneSystem("0.3", "0.79"));
    // A second window with its own line is needed, because the fixture's line was opened above.
    ScriptedLine& closed = other.scripted();
    frmMain& fresh = other.open(closed);
    other.platform.expectMessage(
        "If the lamp is on, data will be lost.\r\nDo you still want to quit ?",
        Platform::Button::Yes);
    EXPECT_THROW(fresh.confirmExit(), ProgramEnded);
    // The line keeps writes to a closed port apart from those that went out, so the attempt shows
    // up under refused() alone.
    EXPECT_TRUE(closed.written().isEmpty());
    ASSERT_EQ(closed.refused().size(), 1);
    EXPECT_EQ(closed.refused().first().bytes, QByteArray("VSET 0\r"));
    EXPECT_FALSE(other.folder.exists("Data/LampInfo.csv"));
}

} // namespace
