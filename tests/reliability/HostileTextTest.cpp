// Whatever the operator types, wherever a text is typed: very long texts, control
// characters, quotes, path separators and names beyond ASCII.
#include "BenchWindow.h"
#include "common/NumberFormat.h"
#include "settings/ShuntRegister.h"
#include "setup/frmSystem.h"
#include "support/TestRig.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Length alone is no reason for refusal: the tests below offer this text both where a number is
// expected, which refuses it, and as a system name, which keeps all 5000 characters.
const QString Long = QString(5000, u'x');

// One run goes through every refusal. The answers queue up as eight bad lamp names, a good one
// that lets the run go on to the number prompt, then four bad numbers; the accepted number is
// handed to run() with the lamp.
TEST(HostileText, RunNamesThatCannotNameAFileAreAskedAgainAndOthersAreKeptAsTyped) {
    BenchWindow b;
    // The first entry fails by length: 241 characters plus the 7 of "0232012" and the 4 of ".csv"
    // already make 252 before any instrument number is added.
    const QStringList refusedLamps = {QString(241, u'L'),     QStringLiteral("L\t1"),
                                      QStringLiteral("L\"1"), QStringLiteral("../L1"),
                                      QStringLiteral("L\\1"), QStringLiteral("L:1"),
                                      QStringLiteral(".."),   QString(QChar(0x7f))};
    // The long number is too much only together with the lamp: 17 characters of lamp, 7 of
    // "0232012", 230 digits and 4 of ".csv" make 258, or 263 bytes in UTF-8, and common file
    // systems stop at 255 bytes.
    const QStringList refusedNumbers = {QStringLiteral("07/1"), QStringLiteral("0\x01"),
                                        QString(230, u'7'), QStringLiteral("07\"1")};
    const QString lamp = QStringLiteral("L\u00e4mpe \u00b5\u03a9 \u706f, spare");
    const QString number = QStringLiteral("\u0660\u0667\u0661"); // 071 in Arabic-Indic digits
    for (const QString& text : refusedLamps)
        b.platform.expectInput(QStringLiteral("Please Enter Lamp Name"), text);
    b.platform.expectInput(QStringLiteral("Please Enter Lamp Name"), lamp);
    for (const QString& text : refusedNumbers)
        b.platform.expectInput(QStringLiteral("Please Enter The Instrumnet's Number i.e. 071 "),
                               text);
    // Every message of the run lands here, not just refusals, so the count of 8 + 4 = 12 below
    // also fails if the run shows any further message.
    QStringList retried;
    b.platform.setMessageResponder([&retried](const QString& text) {
        retried << text;
        return std::optional(Platform::Button::Retry);
    });
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs, lamp, number);

    ASSERT_EQ(retried.size(), refusedLamps.size() + refusedNumbers.size());
    for (const QString& text : retried)
        EXPECT_FALSE(text.isEmpty());
    b.expectSafeEnd();
    // Letters, spaces, the comma and the Arabic-Indic digits must reach the file name unchanged,
    // with no mapping to ASCII.
    const QString name = lamp + QStringLiteral("0232012") + number + QStringLiteral(".csv");
    ASSERT_EQ(b.w->state().OutputFileName, name);
    b.expectRecords(b.passes());
    // On disk in UTF-8: the file's name, and the lamp in the lamp test log.
    const QByteArray path = QDir(b.folder.dataFolder()).path().toUtf8() + '/' + name.toUtf8();
    // access() gets the raw bytes, so the check does not pass through Qt's own encoding of file
    // names, which could hide a wrong one.
    EXPECT_EQ(::access(path.constData(), F_OK), 0) << path.toStdString();
    const QByteArray log = b.folder.read(QStringLiteral("Data/LampInfo.csv"));
    // The lamp holds a comma, so the quotes around the field are what keep it one field. The
    // elapsed time is matched only up to its minutes.
    EXPECT_TRUE(log.contains("\"2012/01/23\",\"" + lamp.toUtf8() + "\",\"00:00:"))
        << log.toStdString();
}

TEST(HostileText, OtherPortTakesAPortNumberOrSaysWhyNot) {
    struct Case {
        QString typed;
        int port; // 0: refused
    };
    const Case cases[] = {
        {QString(5000, u'9'), 0},
        {QStringLiteral("1e300"), 0},
        {QStringLiteral("99999999999999999999"), 0},
        {QStringLiteral("-1e300"), 0},
        {QStringLiteral("2\x01"), 0},
        {QStringLiteral("2\""), 0},
        {QStringLiteral("../2"), 0},
        {QStringLiteral("\uff13"), 0}, // a full-width 3
        {Long, 0},
        {QStringLiteral(" 7\t"), 7},
        {QStringLiteral("255"), 255},
    };
    BenchWindow b;
    b.open();
    for (const Case& c : cases) {
        // Cut to 40 characters so that a failure does not print 5000.
        SCOPED_TRACE(c.typed.left(40).toStdString());
        // Port 4 is not among the accepted answers, so finding it afterwards proves that a refusal
        // changed nothing, and finding 7 or 255 proves that the answer was taken.
        ASSERT_TRUE(b.line.setPortNumber(4));
        b.platform.expectInput(QStringLiteral("Enter The Comm. Port Number:"), c.typed);
        // The message repeats the typed text whole, even at 5000 characters.
        if (c.port == 0)
            b.platform.expectMessage(c.typed + QStringLiteral(" is not a valid comm. port number"),
                                     Platform::Button::Ok);
        b.w->mnuOther_Click();
        EXPECT_TRUE(b.platform.scriptDone());
        EXPECT_EQ(b.line.portNumber(), c.port == 0 ? 4 : c.port);
    }
}

// Each test gets its own folder and dialog. The files agree with each other: system A's 0.1 Ohm at
// 8 A gives the stored 0.8 V.
class DialogText : public ::testing::Test, public TestRig {
protected:
    void SetUp() override {
        folder.write(QStringLiteral("Resistor.txt"), "\"Current\",8\r\n\"A\",\"0.1\"\r\n");
        folder.write(QStringLiteral("LampCal.ini"),
                     "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n");
        dialog = std::make_unique<frmSystem>(platform, folder.path(), g, frmSystem::Look{});
    }

    // Declared before the dialog that is built with it, so it is destroyed after it.
    double g = 0.8;
    std::unique_ptr<frmSystem> dialog;
};

TEST_F(DialogText, OtherCurrentTakesACurrentOrSaysWhyNot) {
    struct Case {
        QString typed;
        float current; // 0: refused
    };
    // The limits are 0, which is refused even as "-0", and 8.3, which is accepted. Blanks around a
    // number do no harm, but a control character after it does.
    const Case cases[] = {
        {Long, 0},
        {QStringLiteral("8.") + QString(5000, u'0'), 8.0f},
        {QStringLiteral("1e300"), 0},
        {QStringLiteral("-0"), 0},
        {QStringLiteral("8\x01"), 0},
        {QStringLiteral("8\""), 0},
        {QStringLiteral("8/2"), 0},
        {QStringLiteral("\uff18"), 0}, // a full-width 8
        {QStringLiteral(" 8.3 "), 8.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.left(40).toStdString());
        // Puts the dialog at 7.9 A before each case, a value no case enters, so a refusal must
        // leave 7.9 and cannot pass on the result of the case before.
        dialog->mnu79Amps_Click();
        platform.expectInput(QStringLiteral("Please Enter a Current Value"), c.typed);
        if (c.current == 0)
            platform.expectMessage(c.typed + QStringLiteral(" is not a valid current value ! "
                                                            "Current must be between 0 and 8.3 "
                                                            "Amps."),
                                   Platform::Button::Ok);
        dialog->mnuOtherCurrent_Click();
        EXPECT_TRUE(platform.scriptDone());
        // Exact comparison holds because both sides are floats; a double 8.3 would not equal 8.3f.
        EXPECT_EQ(dialog->targetCurrent(), c.current == 0 ? 7.9f : c.current);
        // The label is made from the number, not from the typed text, so the 5000 zeros after "8."
        // do not show up in it.
        EXPECT_EQ(dialog->lblCurrent()->text(),
                  c.current == 0 ? QStringLiteral("7.9 Amps")
                                 : NumberText::generalSingle(c.current) + QStringLiteral(" Amps"));
    }
}

// A refused name is asked for again within the same click: each of the three clicks goes through
// four refusals before it takes a name and a resistance.
TEST_F(DialogText, SystemNamesAreStoredAsTypedUnlessAFieldCannotCarryThem) {
    const QString refusal = QStringLiteral(
        "A system name cannot hold a double quote or a control character. Please enter the "
        "name again.");
    const QString namePrompt = QStringLiteral("Please Enter a Name For The New System ");
    const QString resistancePrompt = QStringLiteral("Please Enter the Calibrated Resistor Value");
    // Path separators are fine here, unlike in a lamp name, because the name is only a field in
    // the register and names no file.
    const QStringList kept = {Long, QStringLiteral("../shunts/B\\1"),
                              QStringLiteral("Shunt \u03a9 \u706f \u00e4")};
    // A double quote would end the quoted field early, and a line break would split the record in
    // two.
    const QStringList refused = {QStringLiteral("a\tb"), QStringLiteral("a\"b"),
                                 QStringLiteral("a\r\nb"), QStringLiteral("\x1b[2J")};
    for (const QString& name : kept) {
        for (const QString& bad : refused) {
            platform.expectInput(namePrompt, bad);
            platform.expectMessage(refusal, Platform::Button::Ok);
        }
        platform.expectInput(namePrompt, name);
        platform.expectInput(resistancePrompt, QStringLiteral("0.1"));
        dialog->mnuAddSystem_Click();
        EXPECT_TRUE(platform.scriptDone());
    }
    // The whole file is compared: the first two lines stay byte for byte and the new records
    // follow in the order they were entered.
    QByteArray expected = "\"Current\",8\r\n\"A\",\"0.1\"\r\n";
    for (const QString& name : kept)
        expected += "\"" + name.toUtf8() + "\",\"0.1\"\r\n";
    EXPECT_EQ(folder.read(QStringLiteral("Resistor.txt")), expected);
    // Read back whole, in the dialog's list.
    ASSERT_EQ(dialog->cboSystem()->count(), 4);
    // System A holds index 0, so the added names start at 1.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dialog->cboSystem()->itemText(i + 1), kept[i]);
}

// Unlike a bad name, a bad resistance is not asked for again: one message ends the click and the
// register stays as it was.
TEST_F(DialogText, ResistancesAreTakenAsTypedOrRefused) {
    const QString namePrompt = QStringLiteral("Please Enter a Name For The New System ");
    const QString resistancePrompt = QStringLiteral("Please Enter the Calibrated Resistor Value");
    const QByteArray before = folder.read(QStringLiteral("Resistor.txt"));
    // "1e400" is beyond the range of a double, while "3e38" further down still fits a float, so
    // that one gets a question instead of a refusal.
    for (const QString& typed :
         {Long, QStringLiteral("0.1\t"), QStringLiteral("0.1\""), QStringLiteral("0/1"),
          QStringLiteral("\uff10.\uff11"), QStringLiteral("1e400"), QStringLiteral("0x1")}) {
        SCOPED_TRACE(typed.left(40).toStdString());
        platform.expectInput(namePrompt, QStringLiteral("B"));
        platform.expectInput(resistancePrompt, typed);
        platform.expectMessage(typed + QStringLiteral(" is not a valid resistance value !"),
                               Platform::Button::Ok);
        dialog->mnuAddSystem_Click();
        EXPECT_TRUE(platform.scriptDone());
        EXPECT_EQ(folder.read(QStringLiteral("Resistor.txt")), before);
    }
    // Far too large: the warning, and No keeps everything as it was.
    platform.expectInput(namePrompt, QStringLiteral("B"));
    platform.expectInput(resistancePrompt, QStringLiteral("3e38"));
    platform.expectMessage(QStringLiteral("3E+38 Ohms appears to be too large. May cause the "
                                          "system to over range.\r\nDo you still want to "
                                          "continue ?"),
                           Platform::Button::No);
    dialog->mnuAddSystem_Click();
    EXPECT_EQ(folder.read(QStringLiteral("Resistor.txt")), before);
    // A long but sound number is kept exactly as typed.
    const QString longNumber = QStringLiteral("0.1") + QString(3000, u'0');
    platform.expectInput(namePrompt, QStringLiteral("B"));
    platform.expectInput(resistancePrompt, longNumber);
    dialog->mnuAddSystem_Click();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_EQ(folder.read(QStringLiteral("Resistor.txt")),
              before + "\"B\",\"" + longNumber.toUtf8() + "\"\r\n");
    // Neither the refusals nor the added system touch the calibration voltage.
    EXPECT_EQ(g, 0.8);
}

} // namespace
