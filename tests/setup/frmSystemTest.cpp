/*
 * Checks the system dialog from loading to storing, with files in a temporary folder and a
 * scripted platform for inputs and messages. Loading takes the current from the register's header,
 * lists the systems and selects the one whose resistance times that current gives the stored
 * voltage. Menu clicks change only the dialog; OK writes the header current and the voltage to the
 * two files and puts the voltage into g, all or nothing. Tests therefore look at the files and g
 * after each step, and open a second dialog on the same folder where they need to see what was
 * really stored.
 */
#include "setup/frmSystem.h"

#include "settings/ShuntRegister.h"
#include "support/TestRig.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// At the header's 7.9 A, A gives 0.79 V and B 0.830527 V. The tests pick one system or the other
// through these stored voltages.
const QByteArray TwoSystems = "\"Current\",7.9\r\n"
                              "\"A\",\"0.1\"\r\n"
                              "\"B\",\"0.10513\"\r\n";

// The voltage goes in as given, without quotes, so a caller that wants it stored as text adds
// them.
QByteArray settingsWith(const char* voltage) {
    return QByteArray("\"Comm\",\"1\"\r\n\"CalShuntVoltage\",") + voltage + "\r\n";
}

class frmSystemTest : public ::testing::Test, public TestRig {
protected:
    // Writes both files and has to come before open(), because the dialog reads them while it is
    // being constructed.
    void files(const QByteArray& reg, const QByteArray& settings) {
        folder.write("Resistor.txt", reg);
        folder.write("LampCal.ini", settings);
    }
    // Each call is a fresh load of the same folder with the same g, so a second call shows what
    // the first dialog left on disk.
    std::unique_ptr<frmSystem> open() {
        return std::make_unique<frmSystem>(platform, folder.path(), g, frmSystem::Look{});
    }
    // The item that carries the mark, by its text; empty when none does, "several" when
    // more than one does.
    static QString marked(const frmSystem& d) {
        QString out;
        for (QAction* item : {d.mnu79Amps(), d.mnu80Amps(), d.mnu82Amps(), d.mnuOtherCurrent()})
            if (item->isChecked())
                out = out.isEmpty() ? item->text() : QStringLiteral("several");
        return out;
    }
    // The typed text opens the message unchanged, so an empty input leaves a message that begins
    // with a blank.
    QString otherRefused(const QString& typed) const {
        return typed + QStringLiteral(" is not a valid current value ! Current must be between 0 "
                                      "and 8.3 Amps.");
    }

    // Differs from the voltages the tests expect OK to store, so a g still at 0.5 shows that
    // nothing was taken over, not even by loading.
    double g = 0.5;
};

// The stored voltage is the only trace of which system was in use, so loading has to work back to
// it: 0.830527 is 0.10513 times 7.9, which is B. Where two systems give the same voltage the later
// one is selected, and where none does the first.
TEST_F(frmSystemTest, LoadPreselectsTheSystemOfTheStoredVoltage) {
    struct Case {
        const char* name;
        QByteArray reg;
        QByteArray settings;
        int selected;
    };
    // In the last row "x" must not count as a resistance of 0, or it would match the stored 0 and
    // select index 1.
    const Case cases[] = {
        {"B matches", TwoSystems, settingsWith("0.830527"), 1},
        {"stored as text", TwoSystems, settingsWith("\"0.830527\""), 1},
        {"A matches", TwoSystems, settingsWith("0.79"), 0},
        {"the later of two", TwoSystems + "\"C\",0.10513\r\n\"D\",\"0.2\"\r\n",
         settingsWith("0.830527"), 2},
        {"no match", TwoSystems, settingsWith("0.5"), 0},
        {"stored 0", TwoSystems, settingsWith("0"), 0},
        {"no settings file", TwoSystems, {}, 0},
        {"resistance no number", "\"Current\",7.9\r\n\"A\",\"0.1\"\r\n\"B\",\"x\"\r\n",
         settingsWith("0"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder fresh;
        fresh.write("Resistor.txt", c.reg);
        // Empty settings mean that no file is written at all.
        if (!c.settings.isEmpty())
            fresh.write("LampCal.ini", c.settings);
        frmSystem d(platform, fresh.path(), g, frmSystem::Look{});
        EXPECT_EQ(d.cboSystem()->currentIndex(), c.selected);
        // The second box carries the resistances, entry for entry beside the names, so one index
        // serves both. It keeps a text that is no number as it stands.
        ASSERT_EQ(d.cboVoltage()->count(), d.cboSystem()->count());
        EXPECT_EQ(d.cboSystem()->itemText(1), QStringLiteral("B"));
        EXPECT_EQ(d.cboVoltage()->itemText(1),
                  c.reg.contains("\"B\",\"x\"") ? QStringLiteral("x") : QStringLiteral("0.10513"));
    }
}

// A header current that equals a menu item marks that item, another one within the limits marks
// "Other", and one outside them leaves the dialog without a current.
TEST_F(frmSystemTest, LoadShowsTheHeaderCurrent) {
    struct Case {
        const char* header;
        const char* mark; // "" for none
        const char* label;
    };
    // 8.3 is the upper limit and still valid. The fixed currents are shown with one decimal after
    // loading, so the header's 8 reads "8.0 Amps", while 5 stays "5 Amps".
    const Case cases[] = {
        {"\"Current\",7.9", "&7.9 Amps", "7.9 Amps"},
        {"\"Current\",8", "&8.0 Amps", "8.0 Amps"},
        {"\"Current\",\"8.2\"", "8.&2 Amps", "8.2 Amps"},
        {"\"Current\",5", "&Other", "5 Amps"},
        {"\"Current\",8.3", "&Other", "8.3 Amps"},
        // Nothing the lamp may be driven to: no current offered.
        {"\"Current\",9", "", ""},
        {"\"Current\",1e30", "", ""},
        {"\"Current\",0", "", ""},
        {"\"Current\",-1", "", ""},
        {"\"Current\",\"abc\"", "", ""},
        {"\"Current\"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        files(QByteArray(c.header) + "\r\n\"A\",\"0.1\"\r\n", settingsWith("0.8"));
        auto d = open();
        EXPECT_EQ(marked(*d), QString::fromLatin1(c.mark));
        EXPECT_EQ(d->lblCurrent()->text(), QString::fromLatin1(c.label));
        // No mark and no current must go together, since OK and "Add a System" refuse to work
        // without a current.
        EXPECT_EQ(d->targetCurrent().has_value(), *c.mark != '\0');
    }
}

// Each click must take the mark away from the item before. The header starts at 7.9 and that item
// is clicked last, so each step is a real change.
TEST_F(frmSystemTest, FixedCurrentsMarkThemselves) {
    files(TwoSystems, settingsWith("0"));
    auto d = open();
    struct Step {
        void (frmSystem::*click)();
        float current;
        const char* mark;
        const char* label;
    };
    // After a click the label reads "8 Amps" and not the "8.0 Amps" shown after loading.
    const Step steps[] = {
        {&frmSystem::mnu80Amps_Click, 8.0f, "&8.0 Amps", "8 Amps"},
        {&frmSystem::mnu82Amps_Click, 8.2f, "8.&2 Amps", "8.2 Amps"},
        {&frmSystem::mnu79Amps_Click, 7.9f, "&7.9 Amps", "7.9 Amps"},
    };
    for (const Step& s : steps) {
        ((*d).*s.click)();
        EXPECT_EQ(d->targetCurrent(), s.current);
        EXPECT_EQ(marked(*d), QString::fromLatin1(s.mark));
        EXPECT_EQ(d->lblCurrent()->text(), QString::fromLatin1(s.label));
    }
}

// A refused entry must leave the current, the mark and the label as they were; here that is the 8
// A of the header. The limits are above 0 and up to 8.3 inclusive, and 1e-50 is refused because it
// becomes 0 as a float.
TEST_F(frmSystemTest, OtherTakesACurrentUpTo8Point3) {
    files("\"Current\",8\r\n\"A\",\"0.1\"\r\n", settingsWith("0"));
    auto d = open();
    for (const char* typed : {"8.31", "0", "-1", "abc", "", "1e-50"}) {
        platform.expectInput(QStringLiteral("Please Enter a Current Value"),
                             QString::fromLatin1(typed));
        platform.expectMessage(otherRefused(QString::fromLatin1(typed)), Platform::Button::Ok);
        // Through the menu, as the operator clicks it: the item must not keep a mark.
        d->mnuOtherCurrent()->trigger();
        EXPECT_EQ(d->targetCurrent(), 8.0f) << typed;
        EXPECT_EQ(marked(*d), QStringLiteral("&8.0 Amps")) << typed;
        EXPECT_EQ(d->lblCurrent()->text(), QStringLiteral("8.0 Amps"));
    }
    // Index 4 is the message for the empty input, the fifth in the list above.
    EXPECT_EQ(platform.messageTexts()[4],
              QStringLiteral(" is not a valid current value ! Current must be between 0 and 8.3 "
                             "Amps."));
    EXPECT_EQ(platform.shown()[0].title, QStringLiteral("Current"));

    // 8.3 shows that the limit itself is accepted. 7.9 shows that the mark stays on "Other" in
    // this dialog, even though a fixed item has the same value.
    for (const char* typed : {"8.3", "7.9"}) {
        platform.expectInput(QStringLiteral("Please Enter a Current Value"),
                             QString::fromLatin1(typed));
        d->mnuOtherCurrent_Click();
        EXPECT_EQ(d->targetCurrent(), QString::fromLatin1(typed).toFloat());
        EXPECT_EQ(marked(*d), QStringLiteral("&Other"));
        EXPECT_EQ(d->lblCurrent()->text(), QString::fromLatin1(typed) + QStringLiteral(" Amps"));
    }
    EXPECT_TRUE(platform.scriptDone());

    // 7.9 typed under "Other" is 7.9 all the same: the next opening marks the fixed item.
    d->cmdOK_Click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(marked(*open()), QStringLiteral("&7.9 Amps"));
}

// OK stores the product of the two choices: 0.10513 times 7.9 is 0.830527, and 0.1 times 8.2 is
// 0.82. The voltage replaces its old line unquoted, though it was quoted before, and the records
// of the systems stay as they were.
TEST_F(frmSystemTest, OkStoresTheVoltageAndTheCurrent) {
    struct Case {
        void (frmSystem::*click)();
        int system;
        double voltage;
        const char* settingsLine;
        const char* header;
    };
    const Case cases[] = {
        {&frmSystem::mnu79Amps_Click, 1, 0.830527, "\"CalShuntVoltage\",0.830527",
         "\"Current\",7.9"},
        {&frmSystem::mnu82Amps_Click, 0, 0.82, "\"CalShuntVoltage\",0.82", "\"Current\",8.2"},
    };
    for (const Case& c : cases) {
        files("\"Current\",8\r\n\"A\",\"0.1\"\r\n\"B\",\"0.10513\"\r\n", settingsWith("\"0.5\""));
        auto d = open();
        ((*d).*c.click)();
        d->cboSystem()->setCurrentIndex(c.system);
        d->cmdOK_Click();
        EXPECT_EQ(d->result(), QDialog::Accepted);
        // Compared exactly, so g must be the same double as the decimal in the file and carry no
        // rounding remainder from the product.
        EXPECT_EQ(g, c.voltage);
        EXPECT_EQ(folder.lines("LampCal.ini"),
                  (QStringList{"\"Comm\",\"1\"", QString::fromLatin1(c.settingsLine)}));
        EXPECT_EQ(folder.lines("Resistor.txt"),
                  (QStringList{c.header, "\"A\",\"0.1\"", "\"B\",\"0.10513\""}));
    }
}

// Choices made in the menus and the list live in the dialog until OK. Closing must leave g and
// both files alone, and the next opening shows 7.9 again and not the 8.2 that was clicked.
TEST_F(frmSystemTest, TheCloseBoxDiscardsTheChoice) {
    const QByteArray settings = settingsWith("0.830527");
    files(TwoSystems, settings);
    auto d = open();
    d->mnu82Amps_Click();
    d->cboSystem()->setCurrentIndex(0);
    // QDialog turns a close into a rejection only while it is visible, so the dialog has to be
    // shown first.
    d->show();
    d->close();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(g, 0.5);
    EXPECT_EQ(folder.read("Resistor.txt"), TwoSystems);
    EXPECT_EQ(folder.read("LampCal.ini"), settings);
    EXPECT_EQ(marked(*open()), QStringLiteral("&7.9 Amps"));
}

// OK names what is missing and stays open. The current is asked for before the system: with no
// register both are missing, and the message is about the current.
TEST_F(frmSystemTest, OkAsksForWhatIsMissing) {
    const QString noSystem =
        QStringLiteral("There is no system to select yet. Please add one with Add a System first.");
    struct Case {
        const char* name;
        QByteArray reg; // empty: no register
        QString message;
    };
    const Case cases[] = {
        {"no register", {}, frmSystem::selectCurrentFirst()},
        {"header only", "\"Current\",7.9\r\n", noSystem},
        {"current 9", "\"Current\",9\r\n\"A\",\"0.1\"\r\n", frmSystem::selectCurrentFirst()},
        {"resistance no number", "\"Current\",7.9\r\n\"A\",\"abc\"\r\n",
         QStringLiteral("abc is not a valid resistance value !\r\nThe system A cannot be used.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder fresh;
        if (!c.reg.isEmpty())
            fresh.write("Resistor.txt", c.reg);
        frmSystem d(platform, fresh.path(), g, frmSystem::Look{});
        // result() cannot tell an open dialog from a rejected one, since Rejected is also its
        // value at the start. The finished signal can.
        bool closed = false;
        QObject::connect(&d, &QDialog::finished, [&closed] { closed = true; });
        // More than one line end means a header and one system, so one entry is expected; a header
        // alone or no register gives an empty list.
        EXPECT_EQ(d.cboSystem()->count(), c.reg.count("\r\n") > 1 ? 1 : 0);
        platform.expectMessage(c.message, Platform::Button::Ok);
        d.cmdOK_Click();
        EXPECT_TRUE(platform.scriptDone());
        EXPECT_FALSE(closed);
        EXPECT_EQ(fresh.read("Resistor.txt"), c.reg);
        // A refused OK must not create the settings file either.
        EXPECT_FALSE(fresh.exists("LampCal.ini"));
        EXPECT_EQ(g, 0.5);
    }
}

// The two files are stored as a pair. If either write fails, the register must still say 7.9 and
// not the clicked 8.2, the settings must keep 0.79, and the dialog stays open so the choice is not
// lost.
TEST_F(frmSystemTest, AFailedOkKeepsBothFilesAndTheDialogOpen) {
    const QByteArray settings = settingsWith("0.79");
    for (const char* blocked : {"Resistor2.txt", "LampCal.ini.tmp"}) {
        SCOPED_TRACE(blocked);
        ProgramFolder fresh;
        fresh.write("Resistor.txt", TwoSystems);
        fresh.write("LampCal.ini", settings);
        frmSystem d(platform, fresh.path(), g, frmSystem::Look{});
        bool closed = false;
        QObject::connect(&d, &QDialog::finished, [&closed] { closed = true; });
        // Made after the dialog has loaded, so only the writing by OK runs into it.
        QDir(fresh.path()).mkdir(QString::fromLatin1(blocked));
        d.mnu82Amps_Click();
        platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
        d.cmdOK_Click();
        platform.setMessageResponder({});
        // The platform serves both rounds and keeps its messages, so the last one belongs to this
        // round.
        const QString message = platform.messageTexts().last();
        // baseName() stops at the first dot: "Resistor2" for the one and "LampCal" for the other,
        // which need not show the .tmp ending in its message.
        EXPECT_TRUE(message.contains(QFileInfo(QString::fromLatin1(blocked)).baseName()))
            << message.toStdString();
        EXPECT_FALSE(closed);
        EXPECT_EQ(fresh.read("Resistor.txt"), TwoSystems);
        EXPECT_EQ(fresh.read("LampCal.ini"), settings);
        EXPECT_EQ(g, 0.5);
    }
}

// Adding writes to disk at once, without OK, and then loads the dialog again. The new A at 8 A
// gives 0.10 times 8, which is 0.8, and the old A with 0.1 gives the same; the later one, index 2,
// has to be selected.
TEST_F(frmSystemTest, AddingASystemSelectsIt) {
    files(TwoSystems, settingsWith("0.830527"));
    auto d = open();
    d->mnu80Amps_Click();
    platform.expectInput(QStringLiteral("Please Enter a Name For The New System "),
                         QStringLiteral("A"));
    platform.expectInput(QStringLiteral("Please Enter the Calibrated Resistor Value"),
                         QStringLiteral("0.10"));
    d->mnuAddSystem()->trigger();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_EQ(d->cboSystem()->count(), 3);
    EXPECT_EQ(d->cboSystem()->currentIndex(), 2);
    EXPECT_EQ(d->cboVoltage()->itemText(2), QStringLiteral("0.10"));
    EXPECT_EQ(g, 0.8);
    // The load ran again and read the current back from the register.
    EXPECT_EQ(d->lblCurrent()->text(), QStringLiteral("8.0 Amps"));

    // Given up: the dialog stays as it was, the unsaved current included.
    d->mnu82Amps_Click();
    platform.expectInput(QStringLiteral("Please Enter a Name For The New System "), QString());
    platform.expectInput(QStringLiteral("Please Enter a Name For The New System "), QString());
    platform.expectMessage(QStringLiteral("Do you want to exit ?"), Platform::Button::Yes);
    d->mnuAddSystem_Click();
    // A reload would have brought back the "8.0 Amps" of the register, so 8.2 shows that giving up
    // does not load again.
    EXPECT_EQ(d->lblCurrent()->text(), QStringLiteral("8.2 Amps"));
    EXPECT_EQ(d->cboSystem()->count(), 3);
}

// The order a new user has to follow: a current first, then a system, then OK. Adding before a
// current is chosen is refused with a message and asks for no name, so no input is queued for it.
TEST_F(frmSystemTest, FromNoFilesAtAllToAStoredSystem) {
    auto d = open();
    EXPECT_EQ(d->cboSystem()->count(), 0);
    EXPECT_EQ(marked(*d), QString());
    platform.expectMessage(frmSystem::selectCurrentFirst(), Platform::Button::Ok);
    d->mnuAddSystem_Click();

    d->mnu79Amps_Click();
    platform.expectInput(QStringLiteral("Please Enter a Name For The New System "),
                         QStringLiteral("Lab shunt"));
    platform.expectInput(QStringLiteral("Please Enter the Calibrated Resistor Value"),
                         QStringLiteral("0.10513"));
    d->mnuAddSystem_Click();
    // The first system is selected straight away, so OK can follow without a choice in the list.
    EXPECT_EQ(d->cboSystem()->currentText(), QStringLiteral("Lab shunt"));
    d->cmdOK_Click();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(g, 0.830527);
    EXPECT_EQ(folder.lines("Resistor.txt"),
              (QStringList{"\"Current\",7.9", "\"Lab shunt\",\"0.10513\""}));
    EXPECT_EQ(folder.lines("LampCal.ini").last(), QStringLiteral("\"CalShuntVoltage\",0.830527"));
}

TEST_F(frmSystemTest, ReportsRecordsItCannotUseAndKeepsThem) {
    files("\"Current\",7.9\n\n\"A\",\"0.1\"\n\"broken\"\n\"B\",\"0.10513\"\n", settingsWith("0"));
    platform.expectMessage(QStringLiteral("%1, line 4: a system needs a name and a resistance.")
                               .arg(QDir::toNativeSeparators(folder.file("Resistor.txt"))),
                           Platform::Button::Ok);
    auto d = open();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_EQ(d->cboSystem()->count(), 2);
    EXPECT_EQ(d->cboVoltage()->itemText(1), QStringLiteral("0.10513"));
    // Index 1 is B: the broken record is left out of the list, so positions in the list and in the
    // file differ from there on.
    d->cboSystem()->setCurrentIndex(1);
    d->cmdOK_Click();
    EXPECT_EQ(g, 0.830527);
    // Storing must not drop the record it could not use; it stays in its place between A and B.
    EXPECT_EQ(folder.lines("Resistor.txt"),
              (QStringList{"\"Current\",7.9", "\"A\",\"0.1\"", "\"broken\"", "\"B\",\"0.10513\""}));
}

// A directory in the place of the register cannot be read as a file. The dialog opens all the
// same, reports it once, and offers neither a system nor a current.
TEST_F(frmSystemTest, OpensOnAnUnreadableRegisterAndSaysWhy) {
    QDir(folder.path()).mkdir(QStringLiteral("Resistor.txt"));
    platform.setMessageResponder([](const QString&) { return Platform::Button::Ok; });
    auto d = open();
    ASSERT_EQ(platform.messageTexts().size(), 1);
    EXPECT_TRUE(platform.messageTexts()[0].startsWith(
        QStringLiteral("The register %1 cannot be read: ")
            .arg(QDir::toNativeSeparators(folder.file("Resistor.txt")))));
    EXPECT_EQ(d->cboSystem()->count(), 0);
    EXPECT_EQ(d->lblCurrent()->text(), QString());
    EXPECT_EQ(marked(*d), QString());
}

// Works the dialog as an operator does, through menu item, list and button while it is shown
// modally. The other tests mostly call the handlers directly, so this one also covers the
// connections to them.
TEST_F(frmSystemTest, RunsThroughShowModalWithItsMenusAndButton) {
    files(TwoSystems, settingsWith("0.79"));
    frmSystem d(platform, folder.path(), g, frmSystem::Look{});
    // The callback takes the place of the operator and has to be queued before showModal(). What
    // it returns is what showModal() is expected to return.
    platform.expectModal([](QDialog& dialog) {
        auto& system = dynamic_cast<frmSystem&>(dialog);
        system.mnu80Amps()->trigger();
        system.cboSystem()->setCurrentIndex(1);
        system.cmdOK()->click();
        return system.result();
    });
    EXPECT_EQ(platform.showModal(d), QDialog::Accepted);
    // 0.10513 times 8 is 0.84104: B was chosen in the list and 8 A in the menu.
    EXPECT_EQ(g, 0.84104);
    EXPECT_EQ(folder.lines("Resistor.txt").first(), QStringLiteral("\"Current\",8"));
}

// Pins the layout in pixels, so moving or resizing a control has to be followed here. Sizes that
// depend on the font are checked as limits and not as fixed values.
TEST_F(frmSystemTest, LooksAsDrawn) {
    files(TwoSystems, settingsWith("0.830527"));
    // A visible owner with a known geometry, against which the centring can be measured.
    QWidget owner;
    owner.setGeometry(300, 200, 715, 500);
    owner.show();
    frmSystem d(platform, folder.path(), g, frmSystem::Look{}, &owner);
    d.show();
    // Lets the pending show and layout events run, since the geometry is not final before them.
    QApplication::processEvents();

    EXPECT_EQ(d.windowTitle(), QStringLiteral(" System"));
    EXPECT_FALSE(d.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(d.minimumSize(), d.maximumSize()); // fixed border
    // Centred to the pixel, which an odd difference of widths cannot be.
    EXPECT_LE((d.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 1);

    // The controls in pixels at 96 dpi, below the menu bar.
    QWidget* client = d.client();
    // The drawn area excludes the menu bar, whose height depends on the style, so it is measured
    // on its own and the bar is added for the height of the window.
    EXPECT_EQ(client->size(), QSize(228, 189));
    EXPECT_EQ(client->y(), d.menuBar()->geometry().bottom() + 1);
    EXPECT_EQ(d.height(), d.menuBar()->height() + 189);
    EXPECT_EQ(d.Label1()->pos(), QPoint(8, 24));
    EXPECT_EQ(d.Label1()->text(), QStringLiteral("Current :"));
    // "Current :" was drawn 600 twips (40 pixels) wide, lblCurrent at 840 twips (56 pixels).
    // Where the font's text fits those 40 pixels the label stands where it was drawn; a wider
    // text never runs under it.
    const int textRight = 8 + d.Label1()->fontMetrics().horizontalAdvance(d.Label1()->text());
    // At 96 dpi a pixel is 15 twips, as 1440 divided by 96, so 600 / 15 is 40 and 840 / 15 is 56.
    if (textRight <= 8 + 600 / 15) {
        EXPECT_EQ(d.lblCurrent()->x(), 840 / 15);
    }
    EXPECT_GE(d.lblCurrent()->x(), 840 / 15);
    EXPECT_GT(d.lblCurrent()->x(), textRight);
    EXPECT_EQ(d.lblCurrent()->y(), 24);
    EXPECT_EQ(d.lblCurrent()->size(), QSize(65, 17));
    EXPECT_EQ(d.lblCurrent()->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(d.lblSystem()->geometry(), QRect(8, 72, 209, 17));
    EXPECT_EQ(d.lblSystem()->text(), QStringLiteral("Please Select Your System"));
    EXPECT_EQ(d.cboSystem()->geometry(), QRect(8, 88, 217, 21));
    EXPECT_EQ(d.cmdOK()->geometry(), QRect(8, 160, 217, 25));
    EXPECT_EQ(d.cmdOK()->text(), QStringLiteral("OK"));
    EXPECT_LE(d.cmdOK()->geometry().bottom(), client->rect().bottom());
    EXPECT_EQ(d.Line1()->geometry().top(), 0);
    // The list of resistances only holds data for the selected index and is never shown.
    EXPECT_FALSE(d.cboVoltage()->isVisible());
    // A control that reaches over the edge of the client area would be cut off without any other
    // sign.
    for (QWidget* w : std::initializer_list<QWidget*>{d.Label1(), d.lblCurrent(), d.lblSystem(),
                                                      d.cboSystem(), d.cmdOK()}) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(client->rect().contains(w->geometry())) << w->metaObject()->className();
    }

    QStringList items;
    for (QAction* a : d.mnuCurrent()->actions())
        items << a->text();
    // The ampersands mark the access keys and belong to the text; in "8.&2 Amps" the key is 2,
    // since 8 is taken by the item above.
    EXPECT_EQ(items, (QStringList{"&7.9 Amps", "&8.0 Amps", "8.&2 Amps", "&Other"}));
    QStringList bar;
    for (QAction* a : d.menuBar()->actions())
        bar << a->text();
    EXPECT_EQ(bar, (QStringList{"Select &Current", "Add a &System"}));
    // "Add a System" acts directly from the bar and opens no menu.
    EXPECT_EQ(d.mnuAddSystem()->menu(), nullptr);

    // A current typed with many digits widens the label rather than being cut off.
    platform.expectInput(QStringLiteral("Please Enter a Current Value"),
                         QStringLiteral("0.1234567"));
    d.mnuOtherCurrent_Click();
    EXPECT_GE(d.lblCurrent()->width(),
              d.lblCurrent()->fontMetrics().horizontalAdvance(d.lblCurrent()->text()));
    // The label may grow with its text but has to stay inside the client area.
    EXPECT_TRUE(client->rect().contains(d.lblCurrent()->geometry()));

    // Look changes the title and the width, which is given in twips: 3525 / 15 is 235 pixels,
    // against 228 by default.
    frmSystem classic(platform, folder.path(), g, frmSystem::Look{QStringLiteral(" "), 3525});
    EXPECT_EQ(classic.windowTitle(), QStringLiteral(" "));
    EXPECT_EQ(classic.client()->width(), 235);
}

} // namespace
