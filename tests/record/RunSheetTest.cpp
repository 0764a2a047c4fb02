#include "SheetFixture.h"

#include "lamp/RunEvents.h"
#include "record/SheetCheck.h"
#include "support/QtPrinters.h"
#include "support/Succeeded.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <optional>

// The run sheet as each ending of a run leaves it: the calls the program makes (begin at the
// first record, one call a record, complete at lamp off, exit or a signal) or, for a run the
// program did not end, the guard's and the next start's completion from the files alone.

namespace {

// Uses EXPECT throughout, so one run of the test shows every field that differs. The start times
// are compared as text, which ends at whole seconds: the fixture's clock moves in steps of 6.6 s,
// and the fraction is not part of what is compared.
void expectSameStart(const RunSheetStart& got, const RunSheetStart& want) {
    EXPECT_EQ(got.program, want.program);
    EXPECT_EQ(got.release, want.release);
    EXPECT_EQ(got.buildVersion, want.buildVersion);
    EXPECT_EQ(got.buildDate, want.buildDate);
    EXPECT_EQ(got.station, want.station);
    EXPECT_EQ(got.operatorLogin, want.operatorLogin);
    EXPECT_EQ(got.operatorName, want.operatorName);
    EXPECT_EQ(got.lamp, want.lamp);
    EXPECT_EQ(got.instrumentNumber, want.instrumentNumber);
    EXPECT_EQ(got.targetCurrent, want.targetCurrent);
    EXPECT_EQ(got.calShuntVoltage, want.calShuntVoltage);
    EXPECT_EQ(got.shuntName, want.shuntName);
    EXPECT_EQ(got.shuntResistance, want.shuntResistance);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.device, want.device);
    EXPECT_EQ(got.dvmIdentification, want.dvmIdentification);
    EXPECT_EQ(got.adapter.serialNumber, want.adapter.serialNumber);
    EXPECT_EQ(got.adapter.vendorId, want.adapter.vendorId);
    EXPECT_EQ(got.adapter.productId, want.adapter.productId);
    EXPECT_EQ(got.adapter.byIdPath, want.adapter.byIdPath);
    EXPECT_EQ(got.stableWindowMinutes, want.stableWindowMinutes);
    EXPECT_EQ(got.stableDriftPctPerMinute, want.stableDriftPctPerMinute);
    EXPECT_EQ(got.metricsFolder, want.metricsFolder);
    EXPECT_EQ(got.eventCommand, want.eventCommand);
    EXPECT_EQ(timeWithOffset(got.start), timeWithOffset(want.start));
}

// One way a run can end, with the values handed to the sheet. `how` and `lampTestLogRecord` must
// come back from the disk as given; `byProgram` chooses which of the two completion paths writes
// them.
struct Ending {
    const char* name;
    QString how;
    // The program ends the run itself; otherwise it dies and the files are all that is left.
    bool byProgram;
    bool lampTestLogRecord;
};

// ctest lists a case by its printed parameter: its name, not its bytes.
void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class EveryEnding : public ::testing::TestWithParam<Ending> {};

// Runs the same 250 records for each ending, so that completion by the live object and completion
// from the files must arrive at the same hashes and start data. Only `completedBy` tells the two
// paths apart.
TEST_P(EveryEnding, LeavesTheSheetWithWhoRanWhatHowItEndedAndTheFilesHashes) {
    const Ending& ending = GetParam();
    SheetFixture run;
    // Held in an optional so that the object can be destroyed in the middle of the test, as a
    // dying program would lose it.
    std::optional<RunSheet> program(std::in_place);
    run.records(1, &*program);
    // Taken now because the fixture's clock moves on with each record; after the next 249 it would
    // give the last record's time.
    const QDateTime firstRecord = run.now();
    run.records(249, &*program); // lines 2 to 251
    const RunSheetEnd end{run.now().addSecs(4), ending.how, ending.lampTestLogRecord};
    if (ending.byProgram) {
        ASSERT_TRUE(succeeded(program->complete(end)));
    } else {
        program.reset(); // the program died: nothing of it completes the sheet
        // A static call that gets the folder, the name and the ending. What it knows of the run's
        // start has to come from what is on the disk.
        ASSERT_TRUE(
            succeeded(RunSheet::completeFromFiles(run.dataFolder(), SheetFixture::Name, end)));
    }

    const Sheet sheet = run.onDisk();
    EXPECT_EQ(sheet.runFile, SheetFixture::Name);
    ASSERT_EQ(sheet.runs.size(), 1);
    const SheetRun& r = sheet.runs.first();
    // start() stamps the fixture's present time, by now that of the last record, so the start is
    // put back to the first record's time.
    RunSheetStart want = run.start();
    want.start = firstRecord;
    expectSameStart(r.start, want);
    EXPECT_EQ(r.firstLine, 2);
    ASSERT_TRUE(r.end.has_value());
    EXPECT_EQ(r.end->how, ending.how);
    EXPECT_EQ(r.end->lampTestLogRecordWritten, ending.lampTestLogRecord);
    EXPECT_EQ(timeWithOffset(r.end->at), timeWithOffset(end.at));
    EXPECT_EQ(r.completedBy, ending.byProgram ? "the program" : "the files");
    EXPECT_TRUE(sheet.notes.isEmpty()) << sheet.notes.join(u'\n').toStdString();

    // The hashes are of the file's own bytes: at the run's first record, at every 100th
    // line, at the end.
    EXPECT_EQ(r.atStart, HashChain::of(run.firstLines(2)));
    EXPECT_EQ(r.atEnd, HashChain::of(run.file()));
    // One header and 250 records make 251 lines.
    EXPECT_EQ(r.atEnd->line, 251);
    // Of 251 lines, only the 100th and the 200th are full hundreds. The end has its own point and
    // is not a milestone.
    ASSERT_EQ(sheet.milestones.size(), 2);
    EXPECT_EQ(sheet.milestones[0], HashChain::of(run.firstLines(100)));
    EXPECT_EQ(sheet.milestones[1], HashChain::of(run.firstLines(200)));
    EXPECT_EQ(SheetCheck::verify(run.runPath()).kind, SheetVerdict::Kind::Unchanged);
}

// The last argument turns each ending's name into the test's suffix. GoogleTest accepts only
// letters, digits and underscores there, and the names must differ from one another.
INSTANTIATE_TEST_SUITE_P(
    RunSheet, EveryEnding,
    ::testing::Values(Ending{"LampOff", QString::fromLatin1(RunEvents::ByLampOff), true, true},
                      Ending{"Exit", QString::fromLatin1(RunEvents::ByExit), true, true},
                      Ending{"Signal", QStringLiteral("SIGTERM"), true, true},
                      Ending{"Guard", QString::fromLatin1(RunEvents::ByGuard), false, true},
                      Ending{"Recovery", QString::fromLatin1(RunEvents::ByRecovery), false, true},
                      Ending{"SwitchedOffByHand", QString::fromLatin1(RunEvents::ByHand), false,
                             false}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(RunSheet, ADeadProgramsSheetHoldsItsHashesUpToItsLast100thLine) {
    SheetFixture run;
    {
        // The scope ends without complete(), so the sheet keeps what was written while the records
        // came in.
        RunSheet program;
        run.records(230, &program); // lines 2 to 231
    }
    const Sheet sheet = run.onDisk();
    ASSERT_EQ(sheet.milestones.size(), 2);
    EXPECT_EQ(sheet.milestones[1], HashChain::of(run.firstLines(200)));
    EXPECT_FALSE(sheet.completed());
    EXPECT_EQ(SheetCheck::verify(run.runPath()).text(),
              "sheet not completed: unchanged up to line 200; lines 201 to 231 cannot be verified");
}

TEST(RunSheet, ASecondRunIntoTheSameFileAddsItselfAndTheHashesGoOn) {
    SheetFixture run;
    RunSheet sheet;
    run.records(150, &sheet);
    ASSERT_TRUE(
        succeeded(sheet.complete({run.now(), QString::fromLatin1(RunEvents::ByLampOff), true})));
    // Makes the fixture call begin() again at the next record, on the same RunSheet object that
    // has just been completed.
    run.nextRun();
    run.records(100, &sheet); // lines 152 to 251
    ASSERT_TRUE(succeeded(sheet.complete({run.now(), QStringLiteral("SIGHUP"), true})));

    const Sheet s = run.onDisk();
    ASSERT_EQ(s.runs.size(), 2);
    EXPECT_EQ(s.runs[0].atEnd, HashChain::of(run.firstLines(151)));
    EXPECT_EQ(s.runs[1].firstLine, 152);
    EXPECT_EQ(s.runs[1].atStart, HashChain::of(run.firstLines(152)));
    EXPECT_EQ(s.runs[1].end->how, "SIGHUP");
    ASSERT_EQ(s.milestones.size(), 2);
    EXPECT_EQ(s.milestones[1], HashChain::of(run.firstLines(200)));
    EXPECT_EQ(SheetCheck::verify(run.runPath()).kind, SheetVerdict::Kind::Unchanged);
}

TEST(RunSheet, AFileEditedBetweenTwoRunsIsNotedAtTheSecondRunsStart) {
    SheetFixture run;
    RunSheet sheet;
    run.records(150, &sheet);
    ASSERT_TRUE(
        succeeded(sheet.complete({run.now(), QString::fromLatin1(RunEvents::ByLampOff), true})));
    QByteArray edited = run.file();
    const qsizetype line50 = run.firstLines(49).size();
    // Picks a digit that differs from the one there, so the edit is a real one. The file's length
    // stays the same, and the change can show only in the hashes.
    edited[line50 + 30] = edited[line50 + 30] == '1' ? '2' : '1';
    run.writeFile(edited);
    run.nextRun();
    // The first of these records begins the second run, and that is when the edit is noted. The
    // other nine must not add further notes.
    run.records(10, &sheet);

    const Sheet s = run.onDisk();
    ASSERT_EQ(s.notes.size(), 1);
    // The run's first record, line 2, is where the sheet began: its first point.
    EXPECT_TRUE(s.notes[0].endsWith("first change between lines 3 and 100"))
        << s.notes[0].toStdString();
    EXPECT_EQ(SheetCheck::verify(run.runPath()).text(),
              "changed after the run: first change between lines 3 and 100");
}

TEST(RunSheet, ASheetThatCannotBeWrittenSaysWhyAndIsWrittenWhenItCanBe) {
    SheetFixture run;
    // Writes the first record without telling any sheet, so that the test can call begin() itself
    // and look at its result.
    run.records(1);
    // Something in the way of the file the sheet is written to before it takes its name.
    const QString temporary = run.sheetPath() + QStringLiteral(".tmp");
    // A directory under the temporary name cannot be opened as a file for writing, which stops the
    // sheet from being written.
    ASSERT_TRUE(QDir().mkpath(temporary));
    RunSheet sheet;
    const Result<void> begun = sheet.begin(run.dataFolder(), SheetFixture::Name, run.start());
    ASSERT_FALSE(begun.ok());
    EXPECT_TRUE(begun.why().startsWith("the run sheet " + run.sheetPath() + " cannot be written"))
        << begun.why().toStdString();
    // A failed write does not undo begin(): the sheet counts as begun, so later records can still
    // be told to it.
    EXPECT_TRUE(sheet.begun());

    // Every record tries again while the sheet is not on the disk.
    run.records(97, nullptr);
    for (int i = 0; i < 97; ++i)
        EXPECT_FALSE(sheet.recordWritten().ok());
    EXPECT_FALSE(sheet.onDisk());
    ASSERT_TRUE(QDir(temporary).removeRecursively());
    run.records(1, nullptr); // line 100
    EXPECT_TRUE(succeeded(sheet.recordWritten()));
    const Sheet s = run.onDisk();
    ASSERT_EQ(s.milestones.size(), 1);
    EXPECT_EQ(s.milestones[0], HashChain::of(run.firstLines(100)));
    EXPECT_EQ(s.runs.first().atStart->line, 2);
}

TEST(RunSheet, ARunFileMadeAnewDuringTheRunIsNotedAndHashedAfresh) {
    SheetFixture run;
    RunSheet sheet;
    run.records(120, &sheet);
    ASSERT_TRUE(QFile::remove(run.runPath()));
    run.records(150, &sheet); // the monitor makes it anew, header first
    ASSERT_TRUE(
        succeeded(sheet.complete({run.now(), QString::fromLatin1(RunEvents::ByLampOff), true})));

    const Sheet s = run.onDisk();
    ASSERT_EQ(s.notes.size(), 1);
    // The sheet last looked at the old file at its 100th line.
    EXPECT_TRUE(s.notes[0].startsWith("after line 100: the run file was cut short, made anew or "
                                      "rewritten during the run"))
        << s.notes[0].toStdString();
    // The end point must describe the new file alone, which is why the check still finds it
    // unchanged although a note was made.
    EXPECT_EQ(s.runs.first().atEnd, HashChain::of(run.file()));
    EXPECT_EQ(s.runs.first().atEnd->line, 151);
    EXPECT_EQ(SheetCheck::verify(run.runPath()).kind, SheetVerdict::Kind::Unchanged);
}

// Puts text that is no JSON where the sheet belongs. The old bytes must survive under another
// name, a note must say so, and the run must still get its sheet.
TEST(RunSheet, ASheetThatIsNoSheetIsKeptAsideAndANewOneBegun) {
    SheetFixture run;
    run.folder().write(QStringLiteral("Data/") + SheetFixture::Name + ".sheet", "{ damaged");
    RunSheet sheet;
    run.records(3, &sheet);
    EXPECT_EQ(run.folder().read(QStringLiteral("Data/") + SheetFixture::Name + ".sheet.unreadable"),
              "{ damaged");
    const Sheet s = run.onDisk();
    ASSERT_EQ(s.notes.size(), 1);
    EXPECT_TRUE(s.notes[0].contains("kept as " + SheetFixture::Name + ".sheet.unreadable"))
        << s.notes[0].toStdString();
    EXPECT_EQ(s.runs.size(), 1);
}

TEST(RunSheet, TimesAreLocalWithTheirOffsetFromUtc) {
    // Offsets are in seconds east of UTC: -19800 is five and a half hours west, so it checks both
    // the sign and the minutes. Zero is written as +00:00 and not as Z.
    const struct {
        int offsetS;
        const char* text;
    } cases[] = {{3600, "2026-01-05T08:00:38+01:00"},
                 {-19800, "2026-01-05T08:00:38-05:30"},
                 {0, "2026-01-05T08:00:38+00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(
            timeWithOffset(QDateTime(QDate(2026, 1, 5), QTime(8, 0, 38), QTimeZone(c.offsetS))),
            c.text);
}

} // namespace
