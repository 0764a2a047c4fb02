/*
 * Drives the start of a run in the main window against a scripted meter on a scripted line, in
 * virtual time: the handshake, the prompts, the initialisation and the baseline readings. A
 * typical test opens the window, queues the operator's answers and the stop, and then clicks
 * Start. That click returns only when the run is over or given up, which is why everything it will
 * need has to be queued beforehand. Afterwards the test looks at the bytes written with their
 * times, the window's state and the text panel. The rules for the run file's name are also checked
 * alone, without a window.
 */
#include "RunFixture.h"
#include "common/FileNameRule.h"
#include "platform/Surface.h"
#include "support/Succeeded.h"

#include <QPushButton>

namespace {

// Compared as a whole with the box shown, line ends included.
const QString Failure = QStringLiteral(
    "Communication failure!\r\nPlease check that the instruments are on and the correct Comm "
    "port is selected.\r\nIf all selections are correct, please try again !");

using RunStartWire = RunFixture;

TEST_F(RunStartWire, HandshakeAtTheFirstTryThenInitialisationAndBaseline) {
    start();
    answerNames();
    // Time 0 asks for the earliest possible stop. It takes effect only once the lamp-off button
    // can be clicked, which is after the baseline, so the commands listed below are all still
    // sent. Without a stop the click would go on with the run.
    stopAt(0);
    w->cmdStart_Click();
    // The times follow from the waits. *IDN? comes 400 ms after SYST:REM, and the handshake is
    // over 800 ms later. Initialisation commands are 200 ms apart. Each READ? takes 600 ms, so
    // five readings from 3200 end at 6200, where the second channel is selected.
    const QStringList expected = {
        "200 SYST:REM<CR><LF>",
        "600 *IDN?<CR><LF>",
        "1400 *RST<CR><LF>",
        "1600 GRST<CR>",
        "1800 *CLS<CR><LF>",
        "2000 ADR 6<CR>",
        "2200 *CLS<CR><LF>",
        "2400 OUT ON<CR>",
        "2600 *CLS<CR><LF>",
        "2800 *CLS<CR><LF>",
        "3000 CONF:VOLT:DC 120,0.0001,(@FRON1)<CR><LF>",
        "3200 READ?<CR><LF>",
        "3800 READ?<CR><LF>",
        "4400 READ?<CR><LF>",
        "5000 READ?<CR><LF>",
        "5600 READ?<CR><LF>",
        "6200 CONF:VOLT:DC 10,0.00001,(@FRON2)<CR><LF>",
        "6400 READ?<CR><LF>",
        "7000 READ?<CR><LF>",
        "7600 READ?<CR><LF>",
        "8200 READ?<CR><LF>",
        "8800 READ?<CR><LF>",
    };
    // Only the beginning is compared; the commands of the run itself and of its end come after
    // these.
    EXPECT_EQ(wire(0, expected.size()), expected);
    // The lamp "L123", day 023 of the year, the year 2012 and the instrument number "071", joined
    // without separators.
    EXPECT_EQ(w->state().OutputFileName, QStringLiteral("L1230232012071.csv"));
    EXPECT_EQ(w->state().LampName, QStringLiteral("L123"));
    EXPECT_FALSE(line.isOpen()); // closed at the end of the run
    EXPECT_TRUE(w->cmdStart()->isEnabled());
}

// The day of the year in the name is the day the answers were given, not the day the prompts
// opened: here the instrument number is answered after midnight.
TEST_F(RunStartWire, TheRunFileIsNamedAfterTheDayTheAnswersCame) {
    // The virtual clock starts at 10:00:00, so 13 h 59 min 50 s bring it to ten seconds before
    // midnight.
    platform.advance((13 * 3600 + 59 * 60 + 50) * 1000LL); // 2012/01/23 23:59:50
    start();
    platform.expectInput("Please Enter Lamp Name", "L123");
    platform.setInputResponder([this](const QString& prompt, const QString&) {
        EXPECT_EQ(prompt, QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "));
        // Time passes while the prompt is open: 23:59:50 and 20 s make 00:00:10 on the 24th, which
        // is day 024.
        platform.advance(20 * 1000);
        return std::optional<QString>(QStringLiteral("071"));
    });
    stopAt(0);
    w->cmdStart_Click();
    EXPECT_EQ(w->state().OutputFileName, QStringLiteral("L1230242012071.csv"));
}

TEST_F(RunStartWire, HandshakeAtTheThirdTry) {
    // The meter leaves the first two *IDN? unanswered.
    dvm.idnFromTry = 3;
    start();
    answerNames();
    QStringList panelAtPrompt;
    stopAt(0);
    // Look at the panel when the initialisation begins.
    line.responder = [this, &panelAtPrompt, inner = line.responder](const QByteArray& command) {
        // The responder gets the command without its line end, unlike the bytes recorded by the
        // line.
        if (command == "*RST")
            panelAtPrompt = w->Picture1().lines();
        // The responder that was in place before, captured as a copy before this one replaced it.
        // The meter therefore goes on answering, and the function does not call itself.
        return inner(command);
    };
    w->cmdStart_Click();
    // A try takes 1200 ms, so the three begin at 200, 1400 and 2600.
    EXPECT_EQ(wire(0, 6),
              (QStringList{"200 SYST:REM<CR><LF>", "600 *IDN?<CR><LF>", "1400 SYST:REM<CR><LF>",
                           "1800 *IDN?<CR><LF>", "2600 SYST:REM<CR><LF>", "3000 *IDN?<CR><LF>"}));
    EXPECT_EQ(line.written()[6].bytes, "*RST\r\n");
    // The count on the panel is that of the tries that failed. The third succeeds, so the line
    // stays at 2.
    EXPECT_EQ(panelAtPrompt, (QStringList{"Trying to communicate...2",
                                          "Communicating successfully with DVM", "Proceeding..."}));
}

TEST_F(RunStartWire, HandshakeThatNeverSucceeds) {
    // More than the ten tries the program makes, so no answer ever comes.
    dvm.idnFromTry = 99;
    start();
    QStringList panelAtMessage;
    // A responder instead of an expected message, because the panel and the line have to be looked
    // at while the box is open. The panel is cleared once the box is gone.
    platform.setMessageResponder([&](const QString& text) {
        EXPECT_EQ(text, Failure);
        panelAtMessage = w->Picture1().lines();
        // The port is released before the box opens, not after the operator has dealt with it.
        EXPECT_FALSE(line.isOpen());
        return Platform::Button::Ok;
    });
    w->cmdStart_Click();
    // Ten tries with two commands each.
    EXPECT_EQ(line.written().size(), 20);
    // The tenth try begins after nine full ones: 200 + 9 * 1200 = 11000.
    EXPECT_EQ(wire(18), (QStringList{"11000 SYST:REM<CR><LF>", "11400 *IDN?<CR><LF>"}));
    // The last *IDN? at 11400 is given the same 800 ms as the others before the program gives up.
    EXPECT_EQ(platform.elapsedMs(), 12200);
    EXPECT_EQ(panelAtMessage, QStringList{"Trying to communicate...10"});
    EXPECT_TRUE(w->Picture1().lines().isEmpty());
    EXPECT_FALSE(line.isOpen());
    EXPECT_TRUE(w->cmdStart()->isEnabled());
    EXPECT_EQ(platform.messageTexts(), QStringList{Failure});
    // Events are processed once for each try, so the window stays responsive during the 12
    // seconds.
    EXPECT_EQ(platform.processEventsCount(), 10);
}

TEST_F(RunStartWire, NoSystemChosenOpensNothing) {
    // Replaces the fixture's settings and must come before start(), which reads them. A calibrated
    // voltage of 0 is how the settings say that no system has been chosen.
    folder.write("LampCal.ini", "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0\r\n");
    // Queued before start(), because the dialog opens while the window is being started.
    platform.expectModal([](QDialog&) { return 0; }); // closed with its close box
    start();
    platform.expectMessage("No measuring system has been chosen yet.\r\n"
                           "Please choose one first with System, Set System.",
                           Platform::Button::Ok);
    w->cmdStart_Click();
    EXPECT_TRUE(platform.scriptDone());
    // The check for a system comes before the port is touched, so there is nothing to close
    // afterwards.
    EXPECT_EQ(line.opens(), 0);
    EXPECT_TRUE(line.written().isEmpty());
    EXPECT_TRUE(w->cmdStart()->isEnabled());
}

TEST_F(RunStartWire, AnOpenErrorShowsTheLinesOwnText) {
    start();
    // The text is shown in the box unchanged, since the line already names the port and the
    // reason.
    line.openError = QStringLiteral("Comm 1 (/dev/ttyS0): no such serial port");
    platform.expectMessage(line.openError, Platform::Button::Ok);
    w->cmdStart_Click();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_TRUE(line.written().isEmpty());
    EXPECT_TRUE(w->cmdStart()->isEnabled());
}

TEST_F(RunStartWire, CancelAfterAnEmptyNameEndsTheProgramBeforeTheSupplyHearsAnything) {
    start();
    // Read after the window has opened, so the comparison below covers only what the click does.
    const QByteArray settings = folder.read("LampCal.ini");
    platform.expectInput("Please Enter Lamp Name", "");
    platform.expectMessage("You either cancelled or didn't enter a name", Platform::Button::Cancel);
    // On this platform the end of the program is an exception. It leaves cmdStart_Click at the
    // prompt, so nothing that would have followed is carried out.
    EXPECT_THROW(w->cmdStart_Click(), ProgramEnded);
    EXPECT_EQ(platform.shown().last().title, QStringLiteral("Output File"));
    // Only the handshake with the meter. The prompts come before the initialisation, so the supply
    // has been sent nothing that would need undoing.
    EXPECT_EQ(line.writtenTexts(), (QStringList{"SYST:REM<CR><LF>", "*IDN?<CR><LF>"}));
    EXPECT_EQ(w->state().LastAnswer, QStringLiteral("Cancel"));
    EXPECT_EQ(folder.read("LampCal.ini"), settings); // ended at once: the settings not saved
}

// Each refused answer costs two entries in the script, the box and the repeated prompt. The number
// prompt goes through its own refusals without asking for the lamp's name again.
TEST_F(RunStartWire, PromptsAskAgainUntilTheyGetAUsableAnswer) {
    start();
    platform.expectInput("Please Enter Lamp Name", "");
    platform.expectMessage("You either cancelled or didn't enter a name", Platform::Button::Retry);
    platform.expectInput("Please Enter Lamp Name", "L1/../../x");
    platform.expectMessage("\"L1/../../x\" cannot be used in a file name.\r\n"
                           "A file name cannot hold \\ / : * ? \" < > | or control characters.",
                           Platform::Button::Retry);
    platform.expectInput("Please Enter Lamp Name", " T 1, spare ");
    platform.expectInput("Please Enter The Instrumnet's Number i.e. 071 ", "");
    platform.expectMessage("You either cancelled or didn't enter a file name.",
                           Platform::Button::Retry);
    platform.expectInput("Please Enter The Instrumnet's Number i.e. 071 ", "7:1");
    platform.expectMessage("\"7:1\" cannot be used in a file name.\r\n"
                           "A file name cannot hold \\ / : * ? \" < > | or control characters.",
                           Platform::Button::Retry);
    platform.expectInput("Please Enter The Instrumnet's Number i.e. 071 ", "71");
    stopAt(0);
    w->cmdStart_Click();
    const auto& shown = platform.shown();
    // Prompts and boxes are kept in one list in the order shown. Entry 1 is the box after the
    // empty name, entry 5 the first prompt for the number and entry 6 the box after its empty
    // answer.
    EXPECT_EQ(shown[1].title, QStringLiteral("Output File"));
    EXPECT_EQ(shown[6].title, QStringLiteral("Instrument Number"));
    EXPECT_EQ(shown[5].title, QStringLiteral("Instrument's Number"));
    EXPECT_EQ(shown[5].defaultText, QStringLiteral("071"));
    // Blanks and commas stay; the number is not filled up to three digits.
    EXPECT_EQ(w->state().LampName, QStringLiteral(" T 1, spare "));
    EXPECT_EQ(w->state().OutputFileName, QStringLiteral(" T 1, spare 023201271.csv"));
}

TEST(RunFileName, DayOfYearYearAndNumber) {
    struct Case {
        const char* lamp;
        QDate date;
        const char* number;
        const char* expected;
    };
    // The day is filled up to three digits: 5 February is 31 + 5 = 036, and 1 March 2003 is 31 +
    // 28 + 1 = 060. In the leap year 2012, 31 December is 366. The instrument number is taken as
    // typed, so "71" gives a shorter name than "071".
    const Case cases[] = {
        {"L123", QDate(2012, 1, 23), "071", "L1230232012071.csv"},
        {"T1", QDate(2012, 2, 5), "071", "T10362012071.csv"},
        {"T1", QDate(2012, 12, 31), "071", "T13662012071.csv"},
        {"T1", QDate(2012, 2, 5), "71", "T1036201271.csv"},
        {"A B", QDate(2003, 3, 1), "x", "A B0602003x.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CurrentRelease::runFileName(c.lamp, c.date, c.number), QString(c.expected));
}

TEST(RunFileName, RefusesWhatAFileNameCannotHold) {
    // "." and ".." hold no forbidden character but name folders, so they are refused as whole
    // names.
    for (const char* bad :
         {"a\\b", "a/b", "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\tb", "..", "."})
        EXPECT_FALSE(FileNameRule::check(QString::fromLatin1(bad))) << bad;
    // Read as UTF-8 because of the umlaut, which Latin-1 would turn into two characters.
    for (const char* good : {"L123", "T 1, spare", "071", "Lampe-ä"})
        EXPECT_TRUE(FileNameRule::check(QString::fromUtf8(good))) << good;
    // Each character is allowed here; it is the length of 300 that is refused.
    EXPECT_FALSE(FileNameRule::check(QString(300, u'x')));
}

// The window keeps what a reading gives and nothing else: a figure the reading has nothing to
// say about keeps the value it had, as the baseline shows it after a line that failed.
TEST_F(RunStartWire, TheWindowKeepsWhatTheReadingGives) {
    struct Case {
        const char* name;
        int count;
        bool open;
        // The number of writes in this row that still succeed; -1 lets them all through.
        int failWritesAfter;
        float mean;
        float std;
        const char* answer;
    };
    // In the third row the selection and two READ? make up the three writes that succeed, and the
    // next READ? fails. The mean then keeps its 0.5, but the deviation has already become 0 and
    // the last answer is that of the second reading. Where no reading is taken at all, all three
    // values stay as they were.
    const Case cases[] = {
        {"one reading", 1, true, -1, 0.79f, 0.0f, "+7.90000000E-01\r\n"},
        {"no reading asked for", 0, true, -1, 0.5f, 0.25f, "before"},
        {"the line failed after two readings", 5, true, 3, 0.5f, 0.0f, "+7.90000000E-01\r\n"},
        {"the selection failed", 5, false, -1, 0.5f, 0.25f, "before"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Closing first gives each row a known starting point, whatever the row before left
        // behind.
        line.close();
        if (c.open) {
            EXPECT_TRUE(succeeded(line.open()));
        }
        // The line counts its writes from its very beginning, so the writes of earlier rows have
        // to be added to the row's own number.
        line.failWritesAfter = c.failWritesAfter < 0
                                   ? -1
                                   : static_cast<int>(line.written().size()) + c.failWritesAfter;
        RunState& s = w->state();
        // Values unlike what the readings give, so a figure that was overwritten can be told from
        // one that was kept.
        s.DvmMean = 0.5f;
        s.DvmStd = 0.25f;
        s.LastAnswer = QStringLiteral("before");
        w->ReadDvmAverage(2, c.count);
        EXPECT_EQ(s.DvmMean, c.mean);
        EXPECT_EQ(s.DvmStd, c.std);
        EXPECT_EQ(s.LastAnswer, QString::fromLatin1(c.answer));
    }
}

TEST_F(RunStartWire, BaselineLines) {
    struct Case {
        QList<QByteArray> lamp;
        QList<QByteArray> shunt;
        const char* lampLine;
        const char* shuntLine;
    };
    // In the second row the shunt readings average 0.79002 and differ from it by 1, 1, 1, 1 and 0
    // steps of 1e-5. Their squares add up to 4e-10; divided by 4, one less than the number of
    // readings, the root is 1E-05. The lamp's 98.1234567 is shown as 98.123459 because the mean is
    // held in single precision.
    const Case cases[] = {
        {QList<QByteArray>(5, "+9.85000000E+01\r\n"), QList<QByteArray>(5, "+3.95190000E-01\r\n"),
         "DVM Ch. 1 (Lamp Volt) : avg(5) 98.500000  std 0",
         // Equal readings may leave a standard deviation of the order of the rounding error.
         "DVM Ch. 2 (Shunt Volt): avg(5) 0.395190  std "},
        {QList<QByteArray>(5, "98.1234567\r\n"),
         {"0.79001\r\n", "0.79003\r\n", "0.79001\r\n", "0.79003\r\n", "0.79002\r\n"},
         "DVM Ch. 1 (Lamp Volt) : avg(5) 98.123459  std 0",
         "DVM Ch. 2 (Shunt Volt): avg(5) 0.790020  std 1E-05"},
    };
    for (const Case& c : cases) {
        // A rig for each row, given the settings files the fixture wrote, so that every row starts
        // a run of its own.
        WindowRig r(release, {folder.read("Resistor.txt"), folder.read("LampCal.ini")});
        VirtualPlatform& p = r.platform;
        ScriptedLine& l = r.scripted();
        frmMain& window = r.open(l);
        ScriptedDvm d;
        // Readings are numbered from 1. Past the fifth, value() gives an empty array where an
        // index would run off the list.
        d.special = [&c](int, int channel, int reading) {
            return std::optional<QByteArray>((channel == 1 ? c.lamp : c.shunt).value(reading - 1));
        };
        p.expectInput("Please Enter Lamp Name", "L1");
        p.expectInput("Please Enter The Instrumnet's Number i.e. 071 ", "071");
        QStringList panel;
        // The first voltage command after the baseline: the panel still shows the run
        // start's lines.
        l.responder = [&](const QByteArray& command) {
            // Only the first such command takes a copy; later ones would find a panel that the run
            // has already changed.
            if (command.startsWith("PV") && panel.isEmpty())
                panel = window.Picture1().lines();
            return d(command);
        };
        // True at once, so the run is stopped as soon as it can be.
        r.stopWhen([] { return true; });
        window.cmdStart_Click();
        // An ASSERT, because the lines below index into the panel.
        ASSERT_EQ(panel.size(), 4);
        EXPECT_EQ(panel[0], QStringLiteral("Communicating successfully with DVM"));
        EXPECT_EQ(panel[2], QString::fromLatin1(c.lampLine));
        EXPECT_TRUE(panel[3].startsWith(QString::fromLatin1(c.shuntLine)))
            << panel[3].toStdString();
        // The number after "std ", four characters on. The bound below admits both the true 1E-05
        // of the second row and the rounding error of the first.
        const double std = panel[3].mid(panel[3].indexOf("std ") + 4).toDouble();
        EXPECT_LT(std, 1.1e-5);
    }
}

} // namespace
