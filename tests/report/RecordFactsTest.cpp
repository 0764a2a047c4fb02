/*
 * Writes a run file and an event log into a scratch program folder, reads the file back, splits it
 * into runs and gathers the facts of the single run found. The expected list merges two sources by
 * time: lines taken from the log, and spells worked out from the records' own times and shunt
 * readings. No sheet is written, so the facts that depend on one are checked in their empty form.
 */
#include "ReportFixtures.h"

#include "report/RecordFacts.h"
#include "support/ProgramFolder.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

// What a run's record lists as its deviations, each with its time: the event log's lines while
// the run lasted and only those, the passes held up, the spells without current.

namespace {

using namespace ReportFixtures;

TEST(RecordFacts, EveryDeviationOfTheRunWithItsTimeAndNoneOfAnotherRun) {
    // Passes 6 s apart from 10:00:00; a box held them up from 10:01:00 to 10:03:00; the supply
    // was off for three passes from 10:04:00.
    QByteArray run = Header;
    QDateTime t = wall(10, 0, 0);
    for (int i = 0; i < 40; ++i) {
        // The end is exclusive: the records at 10:04:00, 10:04:06 and 10:04:12 are dark, the one
        // at 10:04:18 is lit again.
        const bool dark = t >= wall(10, 4, 0) && t < wall(10, 4, 18);
        run += lineAt(t, "96.5000", "0.8", dark ? "0.000012" : "0.800000",
                      dark ? "-99.9985" : "0.0000");
        // The record at 10:01:00 is followed by one at 10:03:00, so the 40 records end at
        // 10:05:48, before the log's 10:06:00 line.
        t = t.addSecs(t == wall(10, 1, 0) ? 120 : 6);
    }
    ProgramFolder folder;
    folder.write("Data/L1230672024071.csv", run);
    folder.write("Data/Events.log",
                 "2024/03/07 09:40:00 run ended by Turn Lamp Off: \"L1230662024071.csv\"\r\n"
                 "2024/03/07 10:00:00 run begins: \"L1230672024071.csv\", lamp \"L123\"\r\n"
                 "2024/03/07 10:00:30 serial line failed: no reply from the DVM\r\n"
                 "2024/03/07 10:00:42 serial line back\r\n"
                 "2024/03/07 10:04:06 corrections refused: shunt reading 100.0 % below its "
                 "calibrated value\r\n"
                 "2024/03/07 10:05:20 run ended by Turn Lamp Off: \"L1230672024071.csv\"\r\n"
                 "2024/03/07 10:06:00 run begins: \"L7.CSV\", lamp \"L7\"\r\n"
                 "2024/03/07 10:06:30 serial line failed: no reply from the DVM\r\n");

    LocalClock clock(QTimeZone::utc());
    QStringList notes;
    RecordGatherer gatherer(clock, [&](const QString& n) { notes << n; });
    const Result<RunFileContent> content =
        RunFileReader::read(folder.file("Data/L1230672024071.csv"), clock);
    ASSERT_TRUE(content.ok());
    const QList<::Run> runs = RunSplit::wholeRuns(*content, 300);
    // The 120 s gap must not split the run, or no single run would hold both sides of it.
    ASSERT_EQ(runs.size(), 1);
    const RecordFacts facts = gatherer.facts(runs.first());

    // Order counts in the comparison. The hold-up ends at the next record, 10:03:00, but the dark
    // spell at its last dark one, 10:04:12. This run's own "run begins" line is not among the
    // deviations.
    const QList<QPair<QString, QString>> want = {
        {"2024/03/07 10:00:30", "serial line failed: no reply from the DVM"},
        {"2024/03/07 10:00:42", "serial line back"},
        {"2024/03/07 10:01:00", "no record for 120 s, up to 2024/03/07 10:03:00: the passes were "
                                "held up"},
        {"2024/03/07 10:04:00", "no current through the shunt (under 50 % of CalShuntVoltage) in "
                                "3 records, up to 2024/03/07 10:04:12"},
        {"2024/03/07 10:04:06", "corrections refused: shunt reading 100.0 % below its calibrated "
                                "value"},
        {"2024/03/07 10:05:20", "run ended by Turn Lamp Off: \"L1230672024071.csv\""},
    };
    EXPECT_EQ(facts.deviations, want);
    EXPECT_EQ(facts.integrity.text(), "no sheet: cannot be verified");
    EXPECT_FALSE(facts.sheetRun.has_value());
    EXPECT_TRUE(notes.isEmpty()) << notes.join(u'\n').toStdString();
}

} // namespace
