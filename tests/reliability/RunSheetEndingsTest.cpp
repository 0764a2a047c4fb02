// The run's sheet as the real program leaves it on the simulated bench, for every way a run
// ends: the program's own endings (the button, the exit, a signal), and the guard's, the next
// start's and the next run's when the program could not end its run.
#include "BenchWindow.h"

#include "lamp/RunEvents.h"
#include "record/OperatorIdentity.h"
#include "record/SheetCheck.h"
#include "record/SheetFile.h"
#include "safety/GuardMain.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>

namespace {

enum class Ending { LampOff, Exit, Signal, Guard, NextStart, ByHandAtNextRun };

struct Case {
    const char* name;
    Ending ending;
    const char* how;
    const char* completedBy;
};

// The run file of lamp "L1" and instrument "071" on the virtual clock's day, 2012/01/23.
const QString RunFile = QStringLiteral("Data/L10232012071.csv");
const QString SheetFile = RunFile + QLatin1String(Sheet::Suffix);

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr qint64 InThirdPass = BenchWindow::LoopStartMs + 2 * BenchWindow::PassMs + 1000;

bool isRecoveryQuestion(const QString& text) {
    return text.startsWith(QStringLiteral("A lamp run still stands")) ||
           text.startsWith(QStringLiteral("A lamp run did not end"));
}

// The run, ended the case's way.
void endTheRun(BenchWindow& b, const Case& c) {
    switch (c.ending) {
    case Ending::LampOff:
        b.run(InThirdPass);
        return;
    case Ending::Exit:
        b.platform.setMessageResponder([](const QString&) { return Platform::Button::Yes; });
        b.duringRun = [&b] {
            if (b.platform.elapsedMs() >= InThirdPass && b.w->cmdQuit()->isEnabled())
                b.w->confirmExit();
        };
        EXPECT_THROW(b.run(1e9), ProgramEnded);
        return;
    case Ending::Signal:
        b.duringRun = [&b, raised = false]() mutable {
            if (!raised && b.platform.elapsedMs() >= InThirdPass) {
                raised = true;
                ::raise(SIGTERM);
            }
        };
        EXPECT_THROW(b.run(1e9), ProgramEnded);
        return;
    case Ending::Guard:
        runAndKill(b, InThirdPass);
        // The guard takes over where the program died.
        EXPECT_EQ(Guard::takeOver(b.folder.path(), b.rig.guard.watched.last(), b.line, b.platform),
                  0);
        return;
    case Ending::NextStart:
        runAndKill(b, InThirdPass);
        b.platform.setMessageResponder([](const QString& text) {
            return isRecoveryQuestion(text) ? Platform::Button::Yes : Platform::Button::Ok;
        });
        b.module.gMainShown = false;
        b.open();
        return;
    case Ending::ByHandAtNextRun:
        // Lamp off on a supply that does not follow leaves the run on (the bench ignores the
        // ramp-down); the next run's start asks first, and the operator has switched the
        // supply off by hand.
        b.platform.setMessageResponder([](const QString& text) {
            return isRecoveryQuestion(text) ? Platform::Button::No : Platform::Button::Ok;
        });
        b.run(InThirdPass);
        EXPECT_FALSE(Sheet::read(b.folder.file(SheetFile))->completed());
        EXPECT_TRUE(b.w->safety().settleStandingRun(b.w->release().supply()));
        return;
    }
}

class EveryEnding : public ::testing::TestWithParam<Case> {};

TEST_P(EveryEnding, LeavesTheSheetOfTheRunWithHowItEnded) {
    const Case& c = GetParam();
    BenchConfig config = BenchWindow::defaultConfig();
    config.ignoreRampDown = c.ending == Ending::ByHandAtNextRun;
    BenchWindow b(config);
    if (c.ending == Ending::Signal)
        b.rig.watchSignals();
    b.open();
    endTheRun(b, c);

    const Result<Sheet> sheet = Sheet::read(b.folder.file(SheetFile));
    ASSERT_TRUE(sheet.ok()) << sheet.why().toStdString() << " in "
                            << QDir(b.folder.dataFolder()).entryList().join(' ').toStdString();
    ASSERT_EQ(sheet->runs.size(), 1);
    const SheetRun& run = sheet->runs.first();
    const RunSheetStart& s = run.start;
    EXPECT_EQ(s.program, QStringLiteral("Tessaline"));
    EXPECT_EQ(s.release, QStringLiteral("3.4"));
    EXPECT_EQ(s.operatorLogin, OperatorIdentity::current().login);
    EXPECT_EQ(s.lamp, QStringLiteral("L1"));
    EXPECT_EQ(s.instrumentNumber, QStringLiteral("071"));
    EXPECT_EQ(s.targetCurrent, BenchWindow::Target);
    EXPECT_EQ(s.calShuntVoltage, 0.8f);
    EXPECT_EQ(s.shuntName, QStringLiteral("A"));
    EXPECT_NEAR(s.shuntResistance.toDouble(), 0.1, 1e-6);
    EXPECT_EQ(s.port, 1);
    EXPECT_EQ(s.dvmIdentification, QString::fromLatin1(b.model.identification()).trimmed());
    EXPECT_EQ(s.start.date(), QDate(2012, 1, 23));
    EXPECT_EQ(run.firstLine, 2);
    ASSERT_TRUE(run.end) << c.name;
    EXPECT_EQ(run.end->how, QString::fromLatin1(c.how));
    EXPECT_TRUE(run.end->lampTestLogRecordWritten);
    EXPECT_EQ(run.completedBy, QString::fromLatin1(c.completedBy));
    // The file as the run left it: unchanged since, with the run's end on the sheet.
    const SheetVerdict verdict = SheetCheck::verify(b.folder.file(RunFile));
    EXPECT_EQ(verdict.kind, SheetVerdict::Kind::Unchanged) << verdict.text().toStdString();
    EXPECT_FALSE(eventLog(b).contains(QStringLiteral(".sheet"))) << eventLog(b).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    ProgramRunSheet, EveryEnding,
    ::testing::Values(Case{"lamp off", Ending::LampOff, RunEvents::ByLampOff, "the program"},
                      Case{"exit", Ending::Exit, RunEvents::ByExit, "the program"},
                      Case{"signal", Ending::Signal, "SIGTERM", "the program"},
                      Case{"guard", Ending::Guard, RunEvents::ByGuard, "the files"},
                      Case{"next start", Ending::NextStart, RunEvents::ByRecovery, "the files"},
                      Case{"by hand at the next run", Ending::ByHandAtNextRun, RunEvents::ByHand,
                           "the files"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A sheet that cannot be written stops nothing: the run goes on with its records, the event log
// says so once, and the status bar while it lasts.
TEST(ProgramRunSheet, ASheetThatCannotBeWrittenIsSaidAndStopsNothing) {
    BenchWindow b;
    b.open();
    // A folder where the sheet's new text is written first: the sheet cannot be replaced.
    ASSERT_TRUE(QDir().mkpath(b.folder.file(SheetFile + QStringLiteral(".tmp/blocked"))));
    b.run(BenchWindow::LoopStartMs + 3 * BenchWindow::PassMs + 1000);
    EXPECT_GE(b.passes(), 4);
    b.expectRecords(b.passes());
    EXPECT_EQ(lampLogRecords(b), 1);
    EXPECT_EQ(eventLog(b).count(QStringLiteral(".sheet cannot be written")), 1)
        << eventLog(b).toStdString();
    const QStringList status = b.statusByPass();
    ASSERT_GE(status.size(), 2);
    EXPECT_TRUE(status[1].contains(QStringLiteral("run sheet not written")))
        << status[1].toStdString();
    b.expectSafeEnd();
}

} // namespace
