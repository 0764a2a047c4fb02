/*
 * Runs the report tool with real command lines and checks what a user or a script gets from it:
 * exit status, standard output, standard error and the files it writes. Each test builds its own
 * ProgramFolder, writes run files, Station.ini, an event log or LampInfo.csv into it, calls
 * report() with arguments and compares the ToolOutput. The JSON output serves for exact figures,
 * and the table is mostly searched for fragments. Across the tests status 0 goes with a report
 * made, 1 with a lamp over its limit and 2 with a report refused. The last test takes its run file
 * from the soak program instead of the fixtures, so that two programs' figures check each other.
 */
#include "ReportFixtures.h"
#include "ToolRun.h"

#include "lamp/RunEvents.h"
#include "safety/EventLog.h"

#include "support/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

using namespace ReportFixtures;

// An output without runs gives a size that the callers' ASSERT_EQ on size() catches before they
// index into the array.
QJsonArray jsonRuns(const ToolOutput& r) {
    return jsonArray(r, "runs");
}

// Two runs 49 s apart in one file, as the earlier release appends them, and a bad line.
QByteArray twoRuns() {
    QByteArray content = Header;
    for (int i = 0; i < 5; ++i)
        content += quietAt(wall(10, 0, 6 * i));
    content += "torn\r\n";
    // Records at 10:01:13 to 10:01:31. The lamp voltage has six decimals where the quiet records
    // have four, and RunsAsJson expects this run's release to be "classic" and the first run's
    // "current".
    for (int i = 0; i < 4; ++i)
        content += lineAt(wall(10, 1, 13 + 6 * i), "96.612345", "0.8", "0.800011", "0.0014");
    return content;
}

TEST(ReportTool, RunsAsJson) {
    ProgramFolder folder;
    folder.write("Data/LampCal.CSV", twoRuns());
    const QString path = folder.file("Data/LampCal.CSV");
    const ToolOutput r = report({path, "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The whole of standard error is compared, so a second message would fail here. The bad line
    // is reported and the status still stays 0.
    EXPECT_EQ(r.err, path + ":7: skipped: 1 fields, not 6\n");
    const QJsonArray runs = jsonRuns(r);
    // Two runs come from the default gap: the 49 s between them is over it, the 6 s between
    // records is not.
    ASSERT_EQ(runs.size(), 2);

    // Every documented key, in the documented order.
    const QStringList keys = {
        "file", "lamp", "release", "start", "end", "duration_s", "passes", "cal_shunt_voltage",
        "mean_pct", "std_pct", "min_pct", "max_pct", "in_band_pct", "in_scale_pct", "lamp_v_first",
        "lamp_v_last", "lamp_v_min", "lamp_v_max", "lamp_v_drift_per_h", "stable_after_s",
        "lamp_v_stable_mean", "drifted_out", "gaps", "longest_gap_s", "bad_lines",
        // What counted as a measurement, and what did not.
        "measurements", "dark_s", "line_down_s", "overloads",
        // The calibration record's.
        "integrity", "current", "expanded_uncertainty", "coverage_k", "combined_uncertainty",
        "effective_degrees_of_freedom", "deviation_from_target_u", "shunt_resistance_used",
        "budget_span", "budget_readings", "budget", "certificates", "warnings"};
    // QJsonObject::keys() gives the keys sorted, whatever their order in the text, so this
    // comparison proves the set of keys and nothing about their order. The loop below proves the
    // order on the raw output.
    QStringList sorted = keys;
    sorted.sort();
    EXPECT_EQ(runs[0].toObject().keys(), sorted);
    // Starts below 0 so that a key missing from the output, for which indexOf gives -1, fails the
    // comparison too. The search finds the first occurrence in the text, so the order is checked
    // where the keys first appear.
    qsizetype last = -1;
    for (const QString& key : keys) {
        const qsizetype at = r.out.indexOf(u'"' + key + QStringLiteral("\": "));
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }

    const QJsonObject second = runs[1].toObject();
    EXPECT_EQ(second.value("file").toString(), path);
    // The operator named the file: it names no lamp. Its two runs came from both releases.
    EXPECT_TRUE(second.value("lamp").isNull());
    EXPECT_EQ(runs[0].toObject().value("release").toString(), "current");
    EXPECT_EQ(second.value("release").toString(), "classic");
    // Runs of seconds are never stable.
    EXPECT_TRUE(second.value("stable_after_s").isNull());
    EXPECT_TRUE(second.value("lamp_v_stable_mean").isNull());
    EXPECT_EQ(second.value("drifted_out").toInt(), 0);
    EXPECT_EQ(second.value("start").toString(), "2024/03/07 10:01:13");
    EXPECT_EQ(second.value("end").toString(), "2024/03/07 10:01:31");
    // Four records 6 s apart span three steps, 18 s: the duration runs from the first record to
    // the last.
    EXPECT_EQ(second.value("duration_s").toInt(), 18);
    EXPECT_EQ(second.value("passes").toInt(), 4);
    EXPECT_DOUBLE_EQ(second.value("cal_shunt_voltage").toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(second.value("mean_pct").toDouble(), 0.0014);
    EXPECT_DOUBLE_EQ(second.value("std_pct").toDouble(), 0);
    // The default band is 0.0014 %. These records carry the text 0.0014, and their voltages give
    // 0.000011 / 0.8 = 0.001375 %; they count as inside.
    EXPECT_DOUBLE_EQ(second.value("in_band_pct").toDouble(), 100);
    EXPECT_DOUBLE_EQ(second.value("lamp_v_first").toDouble(), 96.612345);
    EXPECT_DOUBLE_EQ(second.value("lamp_v_drift_per_h").toDouble(), 0);
    // The bad line stands between the two runs and is charged to the one before it.
    EXPECT_EQ(runs[0].toObject().value("bad_lines").toArray(), QJsonArray({7}));
    EXPECT_EQ(second.value("bad_lines").toArray(), QJsonArray());

    // --gap 60 keeps them together; --from and --to keep a window.
    EXPECT_EQ(jsonRuns(report({path, "--json", "--gap", "60"})).size(), 1);
    // Both ends of the window are inclusive. --from 10:00:06 drops the record at 10:00:00 and
    // keeps the four from :06 to :24; --to 10:01:19 keeps those at 10:01:13 and 10:01:19.
    const QJsonArray window = jsonRuns(
        report({path, "--json", "--from", "2024/03/07 10:00:06", "--to", "2024/03/07 10:01:19"}));
    ASSERT_EQ(window.size(), 2);
    EXPECT_EQ(window[0].toObject().value("passes").toInt(), 4);
    EXPECT_EQ(window[1].toObject().value("passes").toInt(), 2);
}

// Two records are enough to work the figures out by hand. The mean is (0.0014 + 0.0000) / 2 =
// 0.0007 %, and a rise of 0.0070 V in 7 s is 0.001 V/s, or 3.6 V/h.
TEST(ReportTool, TableForAPerson) {
    ProgramFolder folder;
    folder.write("Data/L1230232012071.csv",
                 Header + line("2012/01/23", "10:00:00", "96.5000", "0.8", "0.800011", "0.0014") +
                     line("2012/01/23", "10:00:07", "96.5070", "0.8", "0.800000", "0.0000"));
    // --band is in percent. At 0.001 the record at 0.0014 falls outside and the one at 0.0000
    // inside, hence 50.00 %; the default band would take in both.
    const ToolOutput r = report({folder.file("Data/L1230232012071.csv"), "--band", "0.001"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    // Fragments are searched for instead of the whole table, so rows can be added or moved without
    // touching this test.
    for (const char* expected :
         {"Run 1 of 1", "lamp  ", "L123", "2012/01/23 10:00:00", "00:00:07 (2 passes)", "0.8 V",
          "mean 0.00070 %", "inside the band \u00b10.001 %", "50.00 % of the passes",
          "first 96.5000 V, last 96.5070 V", "3.600000 V/h", "skipped lines"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                 << r.out.toStdString();
}

// Refused command lines and input with nothing to report both end in status 2, with a message that
// names the cause. One good file does not make up for a missing one beside it.
TEST(ReportTool, ClearMessagesAndStatusTwo) {
    ProgramFolder folder;
    folder.write("Data/header-only.csv", Header);
    folder.write("Data/good.csv", twoRuns());
    const QString missing = folder.file("Data/none.csv");
    // Each case is a command line and a part of the message it must give. The picture case names
    // x-1.png although x.png was asked for, because pictures are numbered by run. The window's
    // lower limit of 0.33 minutes is 19.8 s, about three passes.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{missing}, "none.csv: no such file"},
        {{folder.file("Data/header-only.csv")}, "header-only.csv: no record"},
        {{folder.file("Data/good.csv"), missing}, "none.csv: no such file"},
        {{folder.file("Data/good.csv"), "--colour"}, "unknown option \"--colour\""},
        {{}, "no run file named"},
        {{folder.file("Data/good.csv"), "--gap", "x"}, "--gap takes a whole number"},
        {{folder.file("Data/good.csv"), "--band", "0"}, "--band takes a percentage above 0"},
        {{folder.file("Data/good.csv"), "--from", "2024-03-07 10:00"}, "--from takes a time"},
        {{folder.file("Data/good.csv"), "--limit", "10"}, "--limit is for --lamps"},
        {{"--lamps", folder.path(), "--png", "x.png"}, "--png is for run files"},
        {{"--lamps", folder.path()}, "LampInfo.csv: no such file"},
        {{folder.file("Data/good.csv"), "--from", "2030/01/01 00:00:00"},
         "no record inside --from and --to"},
        {{folder.file("Data/good.csv"), "--png", folder.file("no/such/folder/x.png")},
         "x-1.png: the picture cannot be written"},
        {{folder.file("Data/good.csv"), "--stable-window", "0"},
         "--stable-window takes minutes from 0.33 (three passes) up to 1440"},
        {{folder.file("Data/good.csv"), "--stable-window", "0.05"},
         "--stable-window takes minutes from 0.33"},
        {{folder.file("Data/good.csv"), "--stable-window", "1441"},
         "--stable-window takes minutes from 0.33"},
        {{folder.file("Data/good.csv"), "--stable-drift", "-0.01"},
         "--stable-drift takes a percentage a minute of 0 or more"},
        {{folder.file("Data/good.csv"), "--from", "stable"}, "never became stable"},
        {{folder.file("Data/good.csv"), "--lamp", "L1"}, "--lamp is for --history"},
        {{folder.file("Data/good.csv"), "--ageing", "1"}, "--ageing is for --history"},
        {{"--history", folder.dataFolder(), "--ageing", "0"},
         "--ageing takes a percentage above 0"},
        {{"--history", folder.file("none")}, "none: no such folder"},
        {{"--history", folder.file("Data/good.csv")},
         "good.csv: a file, not a folder (give the Data folder that holds the run files)"},
        {{"--history", folder.dataFolder(), folder.file("Data/good.csv")},
         "--history reads a Data folder, no run file named"},
        {{"--history", folder.dataFolder(), "--from", "2024/03/07 10:00:00"},
         "--from is not for --history"},
        {{"--history", folder.dataFolder(), "--lamps", folder.dataFolder()}, "two reports"},
        {{"--lamps", folder.dataFolder(), "--stable-window", "5"},
         "--stable-window is not for --lamps"},
        {{"--history", folder.path()}, "no run file"},
    };
    // Standard error is searched, not compared, as good.csv also holds a torn line that may be
    // reported. The expected text is printed with a failure to tell which case it was.
    for (const auto& c : cases) {
        const ToolOutput r = report(c.arguments);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.message)))
            << c.message << " not in: " << r.err.toStdString();
    }
}

TEST(ReportTool, WhenTheLampBecameStable) {
    // A run that became stable after 22 min 12 s at 97.2238 V, an hour later one of a
    // single record, then nine minutes that never did.
    ProgramFolder folder;
    // The climb ends at 15 * 0.05 = 0.75 %, and 96.5 V * 1.0075 = 97.22375 V, written as 97.2238.
    // The last run is perfectly flat, but its nine minutes are shorter than the ten-minute window,
    // so it cannot become stable.
    folder.write("Data/L1230672024071.csv", Header + lampRun(40, climbThenFlat) +
                                                quietAt(wall(11, 0, 0)) +
                                                lampRun(
                                                    9, [](double) { return 0.0; }, wall(12, 0, 0)));
    const QString path = folder.file("Data/L1230672024071.csv");
    // Runs the tool afresh on the same file with more arguments and returns stable_after_s for
    // each run, null where a run never became stable. Callers read it with value(0), which gives
    // an empty value instead of failing on an empty list.
    const auto stableAfter = [&](const QStringList& more) {
        QList<QJsonValue> values;
        for (const QJsonValue& run : jsonRuns(report(QStringList{path, "--json"} + more)))
            values << run.toObject().value("stable_after_s");
        return values;
    };
    const QJsonArray runs = jsonRuns(report({path, "--json"}));
    ASSERT_EQ(runs.size(), 3);
    EXPECT_EQ(runs[0].toObject().value("stable_after_s").toInt(), 1332);
    EXPECT_DOUBLE_EQ(runs[0].toObject().value("lamp_v_stable_mean").toDouble(), 97.2238);
    EXPECT_EQ(runs[0].toObject().value("drifted_out").toInt(), 0);
    // No event log is in this folder, so the lamp's name comes from the run file's name.
    EXPECT_EQ(runs[0].toObject().value("lamp").toString(), "L123");
    EXPECT_TRUE(runs[2].toObject().value("stable_after_s").isNull());

    const ToolOutput table = report({path});
    for (const char* expected :
         {"stable after                00:22:12 (drift within ±0.01 %/min over 10 min)\n",
          "stable lamp voltage         mean 97.2238 V\n", "drifted out                 none\n",
          "stable after                never (drift", "stable lamp voltage         -\n",
          "00:00:00 (1 pass), the run file's first record to its last\n",
          "written by                  current release"})
        EXPECT_TRUE(table.out.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                     << table.out.toStdString();

    // The program folder's Station.ini sets the rule; the command line sets it over that.
    folder.write("Station.ini", "[lamp]\nstable_window_min=5\nstable_drift_pct_per_min=0.02\n");
    // The climb ends at 900 s. With the shorter window and the looser limit the drift is low
    // enough 168 to 174 s later, and records fall on multiples of 6 s, so the answer is 1074.
    // Station.ini is found from the run file's place: no option names it.
    EXPECT_EQ(stableAfter({}).value(0).toInt(), 1074);
    // These are the default rule's values given as options, so the default result must come back
    // although Station.ini still says 5 and 0.02.
    EXPECT_EQ(stableAfter({"--stable-window", "10", "--stable-drift", "0.01"}).value(0).toInt(),
              1332);
    // A value that is not a number is complained of and does not stop the report. The count of 1
    // checks that the complaint comes once for the whole report, not once for each of the three
    // runs.
    folder.write("Station.ini", "[lamp]\nstable_window_min=a week\n");
    const ToolOutput complained = report({path});
    EXPECT_EQ(complained.status, 0);
    EXPECT_EQ(complained.err.count("stable_window_min=a week cannot be used"), 1)
        << complained.err.toStdString();

    // --from stable: the measurement proper of each run that became stable.
    const ToolOutput from = report({path, "--json", "--from", "stable"});
    // Dropping two runs is no failure while one is left. In ClearMessagesAndStatusTwo the same
    // option leaves no run at all and ends in status 2.
    EXPECT_EQ(from.status, 0);
    const QJsonArray kept = jsonRuns(from);
    ASSERT_EQ(kept.size(), 1);
    // 10:00:00 plus 1332 s.
    EXPECT_EQ(kept[0].toObject().value("start").toString(), "2024/03/07 10:22:12");
    // Still counted from the run's real first record, not from the cut; otherwise it would be 0
    // here.
    EXPECT_EQ(kept[0].toObject().value("stable_after_s").toInt(), 1332);
    EXPECT_EQ(kept[0].toObject().value("lamp_v_first").toDouble(), 97.2238);
    EXPECT_EQ(from.err.count("never became stable"), 2) << from.err.toStdString();
}

TEST(ReportTool, OnlyLitMeasuredRecordsMakeTheFigures) {
    // A quiet run of 100 minutes with what a lab meets in it: an overload, twenty minutes of
    // the line down (the records repeat an old reading), twelve minutes of the lamp dark.
    ProgramFolder folder;
    QByteArray content = Header;
    const QDateTime start = wall(10, 0, 0);
    const auto at = [&](int minutes) { return start.addSecs(minutes * 60); };
    // Counts the quiet records as they are written, so the expected number of measurements follows
    // if the spells below are changed.
    qsizetype lit = 0;
    // 6000 s at 6 s gives 1000 records, the last at 99 min 54 s. One is an overload, 200 fall in
    // the line-down spell and 120 in the dark one, which leaves 679 quiet ones.
    for (int s = 0; s < 100 * 60; s += 6) {
        const QDateTime t = start.addSecs(s);
        // Each disturbed record would spoil a figure if it were counted: the overload lamp_v_max,
        // the line-down records max_pct and the mean, the dark ones min_pct and lamp_v_min.
        if (s == 15 * 60)
            content += lineAt(t, "99000000000000000000000000000000000000.0000", "0.8", "0.800000",
                              "0.0000");
        else if (s >= 30 * 60 && s < 50 * 60)
            content += lineAt(t, "96.7000", "0.8", "0.800100", "0.0125");
        else if (s >= 70 * 60 && s < 82 * 60)
            content += lineAt(t, "0.0003", "0.8", "0.000000", "-100.0000");
        else
            content += quietAt(t), ++lit;
    }
    folder.write("Data/L1230672024071.csv", content);
    // The line-down records look like plausible readings, and the events at minutes 30 and 50 mark
    // them as none. No event marks the dark spell or the overload; those have to be seen in the
    // records themselves. RunEnded comes 6 s after the last record, so the logged run covers the
    // whole file.
    for (const auto& [kind, minute] :
         {std::pair{EventKind::RunBegins, 0}, std::pair{EventKind::LineFailed, 30},
          std::pair{EventKind::LineBack, 50}, std::pair{EventKind::RunEnded, 100}}) {
        // The events carry the run file's name, without its folder, exactly as the file is written
        // above.
        const QString text = kind == EventKind::RunBegins
                                 ? RunEvents::begins("L1230672024071.csv", "L123")
                             : kind == EventKind::RunEnded
                                 ? RunEvents::ended("L1230672024071.csv", RunEvents::ByLampOff)
                             : kind == EventKind::LineFailed ? RunEvents::lineFailed()
                                                             : RunEvents::lineBack();
        ASSERT_TRUE(EventLog::append(folder.dataFolder(), at(minute), kind, text));
    }
    const QString path = folder.file("Data/L1230672024071.csv");
    const QJsonArray runs = jsonRuns(report({path, "--json"}));
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject run = runs[0].toObject();
    // Every figure is the quiet lamp's: 96.5 V, no difference, stable after ten minutes.
    for (const char* key : {"mean_pct", "min_pct", "max_pct", "lamp_v_drift_per_h"})
        EXPECT_EQ(run.value(key).toDouble(), 0.0) << key;
    EXPECT_EQ(run.value("std_pct").toDouble(), 0.0);
    EXPECT_EQ(run.value("in_band_pct").toDouble(), 100.0);
    for (const char* key : {"lamp_v_min", "lamp_v_max", "lamp_v_stable_mean"})
        EXPECT_EQ(run.value(key).toDouble(), 96.5) << key;
    // The first moment at which a full ten-minute window lies behind a record. The overload comes
    // later, at 900 s, and does not delay it.
    EXPECT_EQ(run.value("stable_after_s").toInt(), 600);
    EXPECT_EQ(run.value("drifted_out").toInt(), 0);
    // Passes counts the records of the run, measured or not.
    EXPECT_EQ(run.value("passes").toInt(), 1000);
    // One less than the quiet records written, 678: the first one after the dark spell is counted
    // as dark.
    EXPECT_EQ(run.value("measurements").toInt(), lit - 1);
    // Each record stands for the time since the one before; the first after the dark spell
    // is the pass in which the lamp came on again, dark too.
    EXPECT_EQ(run.value("line_down_s").toInt(), 20 * 60);
    // 120 dark records of 6 s are 720 s, and the pass in which the lamp came on adds 6 s.
    EXPECT_EQ(run.value("dark_s").toInt(), 12 * 60 + 6);
    EXPECT_EQ(run.value("overloads").toInt(), 1);
    // With records left out, the share is given "of the measured passes"; TableForAPerson, where
    // both records count, expects "of the passes".
    const ToolOutput table = report({path});
    for (const char* expected :
         {"no measurement              dark 00:12:06, line down 00:20:00, overload 1\n",
          "inside the band \u00b10.0014 %   100.00 % of the measured passes\n",
          "stable lamp voltage         mean 96.5000 V\n"})
        EXPECT_TRUE(table.out.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                     << table.out.toStdString();
}

// An event log overrules the gap rule: records between a logged beginning and end stay one run,
// however long the pause between them.
TEST(ReportTool, RunsAsTheEventLogBesideThemSays) {
    // Five passes, a "Turn Lamp Off" box left open for five minutes, five more.
    ProgramFolder folder;
    QByteArray content = Header;
    for (int i = 0; i < 5; ++i)
        content += quietAt(wall(10, 0, 7 * i));
    // The first half ends at 10:00:28 and this one starts at 10:05:35, a pause of 307 s.
    for (int i = 0; i < 5; ++i)
        content += quietAt(wall(10, 5, 35).addSecs(7 * i));
    folder.write("Data/LampCal.CSV", content);
    const QString path = folder.file("Data/LampCal.CSV");
    // Must be asked before the events are appended: with no log yet, the pause splits the file in
    // two.
    EXPECT_EQ(jsonRuns(report({path, "--json"})).size(), 2);
    ASSERT_TRUE(EventLog::append(folder.dataFolder(), wall(10, 0, 0), EventKind::RunBegins,
                                 RunEvents::begins("LampCal.CSV", "L9")));
    // Later than the last record, at 10:06:03, so all ten fall inside the logged run.
    ASSERT_TRUE(EventLog::append(folder.dataFolder(), wall(10, 6, 20), EventKind::RunEnded,
                                 RunEvents::ended("LampCal.CSV", RunEvents::ByLampOff)));
    const QJsonArray runs = jsonRuns(report({path, "--json"}));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].toObject().value("passes").toInt(), 10);
    // LampCal.CSV names no lamp, so L9 can come from the event log alone.
    EXPECT_EQ(runs[0].toObject().value("lamp").toString(), "L9");
}

TEST(ReportTool, LampsAndTheLimit) {
    ProgramFolder folder;
    folder.write("Data/LampInfo.csv", "\"Date\",\"Lamp\",\"Duration of Test\"\r\n"
                                      "\"2024/01/10\",\"L123\",\"01:30:00\"\r\n"
                                      "\"2024/02/11\",\"L7\",\"102:03:07\"\r\n"
                                      "\"2024/03/12\",\"L123\",\"00:45:30\"\r\n"
                                      "\"2024/03/13\",\"L123\",\"x\"\r\n");
    const ToolOutput table = report({"--lamps", folder.dataFolder()});
    EXPECT_EQ(table.status, 0);
    EXPECT_EQ(table.err, folder.file("Data/LampInfo.csv") + ":5: skipped: no duration: \"x\"\n");
    // Compared whole, so column widths and the closing note count too. The first date goes back by
    // the length of the run: 102 hours are more than four days, which takes 11 February to 7
    // February, while 90 minutes leave 10 January as it is.
    EXPECT_EQ(table.out, "lamp  runs   hours  burning time  first       last\n"
                         "L123     2    2.26      02:15:30  2024/01/10  2024/03/12\n"
                         "L7       1  102.05     102:03:07  2024/02/07  2024/02/11\n"
                         "\nhours and burning time: the sum of the lamp's LampInfo.csv "
                         "durations, each taken at the click\nof \"Turn Lamp Off\", a pass or "
                         "two before the run file's last record\n");

    const ToolOutput over = report({"--lamps", folder.dataFolder(), "--limit", "100", "--json"});
    // Status 1 says that a lamp is over the limit, apart from the 2 of a refused report, so a
    // script can tell them apart. The report is still written in full.
    EXPECT_EQ(over.status, 1);
    const QJsonArray lamps =
        QJsonDocument::fromJson(over.out.toUtf8()).object().value("lamps").toArray();
    ASSERT_EQ(lamps.size(), 2);
    EXPECT_FALSE(lamps[0].toObject().value("over_limit").toBool());
    EXPECT_TRUE(lamps[1].toObject().value("over_limit").toBool());
    EXPECT_EQ(lamps[0].toObject().value("runs").toInt(), 2);

    const ToolOutput marked = report({"--lamps", folder.dataFolder(), "--limit", "100"});
    EXPECT_EQ(marked.status, 1);
    EXPECT_TRUE(marked.out.contains("102:03:07  2024/02/07  2024/02/11  OVER 100 h\n"))
        << marked.out.toStdString();
    // 102:03:07 is 102.052 h, just under 102.06: the limit takes fractions of an hour, and a lamp
    // below it gives status 0.
    EXPECT_EQ(report({"--lamps", folder.dataFolder(), "--limit", "102.06"}).status, 0);
}

TEST(ReportTool, PicturesOfEveryRun) {
    ProgramFolder folder;
    folder.write("Data/LampCal.CSV", twoRuns());
    const ToolOutput r = report({folder.file("Data/LampCal.CSV"), "--png", folder.file("plot.png"),
                                 "--pdf", folder.file("runs.pdf")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    for (const char* name : {"plot-1.png", "plot-2.png"}) {
        // QImage is null if the file is missing or cannot be decoded, so this checks more than the
        // file's existence.
        QImage image(folder.file(name));
        EXPECT_FALSE(image.isNull()) << name;
    }
    // The given name is just the pattern for the numbered ones; no file of that name is left
    // behind.
    EXPECT_FALSE(folder.exists("plot.png"));

    // Two pages a run, the run and the current with its uncertainty, as the PDF's own page
    // tree counts them.
    const QByteArray pdf = folder.read("runs.pdf");
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    const QString text = QString::fromLatin1(pdf);
    // The lookahead keeps "/Pages", the tree's own node, from being counted as a page. Latin-1
    // turns each byte into one character, so the binary parts of the PDF do no harm to the search.
    EXPECT_EQ(text.count(QRegularExpression("/Type\\s*/Page(?![a-zA-Z])")), 4);
    // The page count that the tree itself states. [^>]* keeps the match from running past the end
    // of the dictionary into another object.
    const QRegularExpressionMatch count =
        QRegularExpression("/Type\\s*/Pages\\b[^>]*/Count\\s+(\\d+)").match(text);
    ASSERT_TRUE(count.hasMatch());
    EXPECT_EQ(count.captured(1), "4");

    // The record names the run file by its whole path, however it was typed.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        GTEST_SKIP() << "pdftotext (Debian package poppler-utils) missing: the PDF's text unread";
    const QString typed = QDir::current().relativeFilePath(folder.file("Data/LampCal.CSV"));
    // The typed path has to differ from the absolute one, or the last check below would prove
    // nothing. It needs the test folder to lie outside the working directory.
    ASSERT_TRUE(typed.startsWith(QStringLiteral(".."))) << typed.toStdString();
    ASSERT_EQ(report({typed, "--pdf", folder.file("typed.pdf")}).status, 0);
    // The "-" makes pdftotext write to standard output, where ToolOutput picks it up.
    const ToolOutput pdfText =
        runTool(QStringLiteral("pdftotext"), {folder.file("typed.pdf"), "-"});
    EXPECT_TRUE(pdfText.out.contains(QFileInfo(folder.file("Data/LampCal.CSV")).absoluteFilePath()))
        << pdfText.out.toStdString();
    EXPECT_FALSE(pdfText.out.contains(typed)) << pdfText.out.toStdString();
}

TEST(ReportTool, ASoakRunsFileAgreesWithTheSoak) {
    ProgramFolder folder;
    const ToolOutput soak = runTool(QStringLiteral(TESSALINE_SOAK_PATH),
                                    {"--hours", "0.25", "--folder", folder.path()}, 120000);
    ASSERT_EQ(soak.status, 0) << soak.err.toStdString();
    // The soak prints both figures on one line; the dot does not match a line break, so they
    // cannot be taken from two different lines.
    const QRegularExpressionMatch figures =
        QRegularExpression("passes=(\\d+) .* in_band_pct=([0-9.]+)").match(soak.out);
    ASSERT_TRUE(figures.hasMatch()) << soak.out.toStdString();

    const QStringList files =
        QDir(folder.dataFolder()).entryList({"*.csv"}, QDir::Files, QDir::Name);
    // LampInfo.csv, the lamp test log, lies in the same folder and is no run file; the lookahead
    // drops it.
    QStringList runFiles = files.filter(QRegularExpression("^(?!LampInfo)"));
    ASSERT_EQ(runFiles.size(), 1) << files.join(' ').toStdString();
    const QString path = QDir(folder.dataFolder()).filePath(runFiles[0]);

    const ToolOutput r = report({path, "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Nothing on standard error means that the report skipped no line the soak wrote.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QJsonArray runs = jsonRuns(r);
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject run = runs[0].toObject();
    EXPECT_EQ(run.value("passes").toInt(), figures.captured(1).toInt());
    EXPECT_EQ(run.value("gaps").toInt(), 0);

    // The soak counts in band after its first ten passes: from the eleventh record on, the
    // report's share is the soak's.
    const QStringList lines = folder.lines("Data/" + runFiles[0]);
    // Index 0 is the header, so index 11 is the eleventh record.
    ASSERT_GT(lines.size(), 12);
    const QStringList eleventh = lines[11].split(',');
    // Date and time are quoted fields of their own; joined by a space and without the quotes they
    // have the form --from takes.
    const QString from = QString(eleventh[0] + u' ' + eleventh[1]).remove(u'"');
    const QJsonArray after = jsonRuns(report({path, "--json", "--from", from}));
    ASSERT_EQ(after.size(), 1);
    // --from is inclusive: the eleventh record stays and the ten before it go.
    EXPECT_EQ(after[0].toObject().value("passes").toInt(), figures.captured(1).toInt() - 10);
    // Compared as text with two decimals, the form in which the soak's figure is expected.
    EXPECT_EQ(QString::number(after[0].toObject().value("in_band_pct").toDouble(), 'f', 2),
              figures.captured(2));

    // The lamp test log of the same run.
    const QJsonArray lamps =
        QJsonDocument::fromJson(report({"--lamps", folder.dataFolder(), "--json"}).out.toUtf8())
            .object()
            .value("lamps")
            .toArray();
    ASSERT_EQ(lamps.size(), 1);
    EXPECT_EQ(lamps[0].toObject().value("lamp").toString(), "SOAK");
    EXPECT_EQ(lamps[0].toObject().value("runs").toInt(), 1);
}

} // namespace
