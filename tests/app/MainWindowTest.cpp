#include "RunFixture.h"
#include "app/Module1.h"
#include "app/frmMain.h"
#include "app/frmSplash.h"
#include "platform/Surface.h"
#include "run/ElapsedTime.h"
#include "safety/RunGuard.h"
#include "setup/frmSystem.h"
#include "support/ProgramFolder.h"
#include "support/ScriptedLine.h"
#include "support/Succeeded.h"
#include "virtual/VirtualPlatform.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

class MainWindow : public WindowFixture {
protected:
    void startWithSettings(const QByteArray& settings) {
        folder.write("LampCal.ini", settings);
        start();
    }
    // The system dialog is asked for and closed with its close box.
    void expectSystemDialogClosed() {
        platform.expectModal([](QDialog&) { return int(QDialog::Rejected); });
    }
};

TEST_F(MainWindow, FirstStartWithoutSettings) {
    expectSystemDialogClosed();
    start();
    EXPECT_TRUE(platform.scriptDone()); // the system dialog was shown, modally
    EXPECT_TRUE(folder.exists("Data"));
    EXPECT_EQ(module.gCalShuntVoltage, 0.0);
    EXPECT_EQ(line.portNumber(), 1);
    EXPECT_TRUE(w->commItem(1)->isChecked());
    EXPECT_EQ(w->checkedCommItem(), 1);
    EXPECT_TRUE(w->cmdStart()->isEnabled());
    EXPECT_FALSE(w->cmdQuit()->isEnabled());
    EXPECT_EQ(w->statusText(), QStringLiteral("Status"));

    ASSERT_EQ(w->lsvLegend()->topLevelItemCount(), 2);
    EXPECT_EQ(w->lsvLegend()->topLevelItem(0)->text(1), QStringLiteral("Lamp Voltage"));
    EXPECT_EQ(w->lsvLegend()->topLevelItem(0)->data(0, Qt::UserRole), QStringLiteral("Blue"));
    EXPECT_EQ(w->lsvLegend()->topLevelItem(1)->text(1),
              QStringLiteral("% Diff From Target Current"));

    // The four scale labels of the plot, at their heights (H = 185).
    const auto& printed = w->Picture2().printed();
    ASSERT_EQ(printed.size(), 4);
    const double H = 185;
    const struct {
        const char* text;
        double y;
    } labels[] = {{"0.004 %", 0},
                  {"-0.004 %", H - 20},
                  {"0.001 %", H / 2 - (H / 2) / 4},
                  {"-0.001 %", H / 2 + (H / 2) / 4}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(printed[i].text, QString::fromLatin1(labels[i].text));
        EXPECT_DOUBLE_EQ(printed[i].at.y(), labels[i].y);
        EXPECT_DOUBLE_EQ(printed[i].at.x(), 0);
    }
}

TEST_F(MainWindow, FirstStartWithNoFilesLeadsToAUsableSetup) {
    platform.expectModal([this](QDialog& dialog) {
        auto& system = dynamic_cast<frmSystem&>(dialog);
        system.mnu79Amps_Click();
        platform.expectInput("Please Enter a Name For The New System ", "Lab shunt");
        platform.expectInput("Please Enter the Calibrated Resistor Value", "0.10513");
        system.mnuAddSystem_Click();
        system.cmdOK_Click();
        return system.result();
    });
    start();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_EQ(module.gCalShuntVoltage, 0.830527);
    EXPECT_EQ(w->state().CalShuntVoltage, 0.830527f);
    EXPECT_EQ(folder.lines("Resistor.txt"),
              (QStringList{"\"Current\",7.9", "\"Lab shunt\",\"0.10513\""}));
    EXPECT_EQ(folder.lines("LampCal.ini").last(), QStringLiteral("\"CalShuntVoltage\",0.830527"));
}

TEST_F(MainWindow, LaterActivationsCopyTheVoltage) {
    startWithSettings("\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n");
    EXPECT_TRUE(platform.shown().isEmpty()); // a stored voltage opens no dialog
    EXPECT_EQ(w->state().CalShuntVoltage, 0.8f);
    module.gCalShuntVoltage = 0.830527;
    w->Form_Activate();
    EXPECT_EQ(w->state().CalShuntVoltage, 0.830527f);
}

TEST_F(MainWindow, StoredPortSetsTheCheckMark) {
    struct Case {
        const char* port;
        int number;
        int checked; // 5: "Other"
    };
    const Case cases[] = {{"3", 3, 3}, {"7", 7, 5},   {"2.5", 2, 2},    {"3.5", 4, 4}, {"", 1, 1},
                          {"0", 1, 1}, {"300", 1, 1}, {"12abc", 12, 5}, {"-4", 1, 1}};
    for (const Case& c : cases) {
        WindowRig r(
            release,
            {{}, "\"Comm\",\"" + QByteArray(c.port) + "\"\r\n\"CalShuntVoltage\",\"0.8\"\r\n"});
        ScriptedLine& ownLine = r.scripted();
        frmMain& window = r.open(ownLine);
        EXPECT_EQ(ownLine.portNumber(), c.number) << c.port;
        EXPECT_EQ(window.checkedCommItem(), c.checked) << c.port;
    }
}

// The Comm items that carry a mark, by number (5: "Other"), as the operator sees them.
QList<int> marks(const frmMain& w) {
    QList<int> out;
    for (int n = 1; n <= 4; ++n)
        if (w.commItem(n)->isChecked())
            out << n;
    if (w.mnuOther()->isChecked())
        out << 5;
    return out;
}

// The items are triggered as the menu triggers them: Qt flips a checkable item's mark before
// the handler runs, so a refused choice must put the marks back.
TEST_F(MainWindow, CommItemsMoveTheCheckMark) {
    startWithSettings("\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n");
    w->commItem(3)->trigger();
    EXPECT_EQ(line.portNumber(), 3);
    EXPECT_EQ(marks(*w), QList<int>{3});
    w->commItem(3)->trigger(); // the checked item chosen again keeps its mark
    EXPECT_EQ(marks(*w), QList<int>{3});

    // While a run holds the port open, its number stays and so does the mark.
    ASSERT_TRUE(succeeded(line.open()));
    const QString inUse = QStringLiteral("The port cannot be changed while a run is using it.");
    platform.expectMessage(inUse, Platform::Button::Ok);
    w->commItem(2)->trigger();
    EXPECT_EQ(line.portNumber(), 3);
    EXPECT_EQ(marks(*w), QList<int>{3});
    // "Other" says the same of a number it would otherwise take.
    platform.expectInput("Enter The Comm. Port Number:", "2");
    platform.expectMessage(inUse, Platform::Button::Ok);
    w->mnuOther()->trigger();
    EXPECT_TRUE(platform.scriptDone());
    EXPECT_EQ(line.portNumber(), 3);
    EXPECT_EQ(marks(*w), QList<int>{3});
}

TEST_F(MainWindow, OtherPortNumber) {
    struct Case {
        const char* answer;
        int number; // 0: refused with the message
    };
    const Case cases[] = {{"abc", 0}, {"", 0},    {"0", 0}, {"-2", 0},
                          {"2", 2},   {"2.5", 2}, {"7", 7}, {"256", 0}};
    // A refusal leaves the marks as they were, whether a Comm item or "Other" carried it.
    for (const char* stored : {"4", "9"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.answer) + " with port " + stored);
            WindowRig r(release, {{}, WindowRig::settings("0.8", QByteArray(stored).toInt())});
            VirtualPlatform& p = r.platform;
            ScriptedLine& l = r.scripted();
            frmMain& window = r.open(l);
            const QList<int> before = marks(window);
            const QString answer = QString::fromLatin1(c.answer);
            p.expectInput("Enter The Comm. Port Number:", answer);
            if (c.number == 0)
                p.expectMessage(answer + " is not a valid comm. port number", Platform::Button::Ok);
            window.mnuOther()->trigger();
            EXPECT_TRUE(p.scriptDone());
            if (c.number == 0) {
                EXPECT_EQ(l.portNumber(), QByteArray(stored).toInt());
                EXPECT_EQ(marks(window), before);
            } else {
                EXPECT_EQ(l.portNumber(), c.number);
                EXPECT_EQ(marks(window), QList<int>{5}); // "Other", even for 2
            }
        }
    }
}

const QString ExitQuestion =
    QStringLiteral("If the lamp is on, data will be lost.\r\nDo you still want to quit ?");

TEST_F(MainWindow, ExitAnsweredNoChangesNothing) {
    const QByteArray settings = "\"Comm\",\"2\"\r\n\"CalShuntVoltage\",0.8\r\n";
    startWithSettings(settings);
    platform.expectMessage(ExitQuestion, Platform::Button::No);
    w->confirmExit();
    EXPECT_EQ(folder.read("LampCal.ini"), settings);
    EXPECT_EQ(platform.shown().last().icon, Platform::Icon::Question);
}

TEST_F(MainWindow, ExitAnsweredYesSavesAndEnds) {
    startWithSettings("\"Comm\",\"2\"\r\n\"CalShuntVoltage\",0.830527\r\n");
    w->mnuComm_Click(4);
    platform.expectMessage(ExitQuestion, Platform::Button::Yes);
    EXPECT_THROW(w->confirmExit(), ProgramEnded);
    EXPECT_EQ(folder.read("LampCal.ini"), "\"Comm\",\"4\"\r\n\"CalShuntVoltage\",\"0.830527\"\r\n");
    // "PV 0" was tried, on a closed port, and nothing reached the line.
    EXPECT_TRUE(line.written().isEmpty());
    ASSERT_EQ(line.refused().size(), 1);
    EXPECT_EQ(line.refused().first().bytes, QByteArray("PV 0\r"));
    EXPECT_FALSE(folder.exists("Data/LampInfo.csv"));
}

TEST_F(MainWindow, ExitReportsSettingsThatCannotBeWrittenAfterTheRampDown) {
    startWithSettings("\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n");
    ASSERT_TRUE(QFile::link("/dev/full", folder.file("LampCal.ini.tmp")));
    // A run is under way: the supply is at 0.3 A on an open port.
    ASSERT_TRUE(succeeded(line.open()));
    w->state().SupplyCurrent = 0.3f;
    w->state().RampStep = 0.15f;
    platform.expectMessage(ExitQuestion, Platform::Button::Yes);
    platform.setMessageResponder([&](const QString& text) {
        // By the time the failure is shown, the supply has been ramped down.
        EXPECT_EQ(line.writtenTexts(), (QStringList{"PC 0.15<CR>", "PC 0<CR>", "PV 0<CR>"}));
        EXPECT_TRUE(text.contains("LampCal.ini")) << text.toStdString();
        return Platform::Button::Ok;
    });
    EXPECT_THROW(w->confirmExit(), ProgramEnded);
    EXPECT_EQ(platform.messageTexts().size(), 2);
}

// A status the bar cannot show whole, as a pass after a line came back writes it: the panel's
// tooltip shows all of it, and only then.
TEST_F(MainWindow, AStatusCutAtTheWindowsEdgeIsWholeInItsTooltip) {
    startWithSettings("\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n");
    w->show();
    QLabel* panel = nullptr;
    for (QLabel* label : w->statusBar()->findChildren<QLabel*>())
        if (label->text() == QStringLiteral("Status"))
            panel = label;
    ASSERT_NE(panel, nullptr);
    // The mouse resting on the panel: a widget without a tooltip turns the request down.
    const auto tooltipShown = [&] {
        QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), panel->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(panel, &hover);
        return hover.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    };

    ElapsedTime::Conditions c;
    c.lineBack = true;
    c.noCorrection = QStringLiteral("shunt reading 100.0 % below its calibrated value");
    const QString cut = ElapsedTime::statusText(QStringLiteral("01:02:03"), c);
    w->setStatusText(cut);
    ASSERT_GT(panel->fontMetrics().horizontalAdvance(cut), panel->contentsRect().width());
    EXPECT_EQ(tooltipShown(), cut);

    const QString whole = ElapsedTime::statusText(QStringLiteral("01:02:04"), {});
    w->setStatusText(whole);
    EXPECT_EQ(w->statusText(), whole);
    EXPECT_EQ(tooltipShown(), QString());

    // Texts that differ only in their digits (the elapsed time of each pass) are measured
    // once: each is still cut, or not, as it is.
    for (const char* elapsed : {"01:02:05", "99:59:59"}) {
        const QString next = ElapsedTime::statusText(QString::fromLatin1(elapsed), c);
        w->setStatusText(next);
        EXPECT_EQ(tooltipShown(), next) << elapsed;
        w->setStatusText(ElapsedTime::statusText(QString::fromLatin1(elapsed), {}));
        EXPECT_EQ(tooltipShown(), QString()) << elapsed;
    }
}

TEST(Startup, MainShowsTheSplashForThreeSecondsThenTheWindow) {
    ProgramFolder folder;
    folder.write("LampCal.ini", "\"Comm\",\"1\"\r\n\"CalShuntVoltage\",0.8\r\n");
    VirtualPlatform platform;
    ScriptedLine line(&platform);
    CurrentRelease release;
    Module1 module;
    NoGuard guard;
    module.Main(platform, line, release, folder.path(), guard);
    EXPECT_EQ(platform.sleptMs(), 3000);
    ASSERT_NE(module.mainWindow, nullptr);
    EXPECT_TRUE(module.mainWindow->isVisible());
    EXPECT_EQ(module.mainWindow->windowTitle(), QStringLiteral("Tessaline 3.4 - August 2003"));
    EXPECT_FALSE(module.gMainShown); // until the first activation
    frmSplash splash(release);
    EXPECT_EQ(splash.lblVersion->text(), QStringLiteral("Version 3.4.0"));
}

} // namespace
