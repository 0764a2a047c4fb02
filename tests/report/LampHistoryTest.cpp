#include "ReportFixtures.h"

#include "report/LampHistory.h"
#include "report/LampsIni.h"
#include "report/RunCurrent.h"

#include "support/ProgramFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ReportFixtures;

// A run as the report holds it: a record every 6 s for `minutes` from `start`, the lamp at
// `volts` and stable from `stableAfter` minutes on (never for a negative one).
::Run run(const QString& file, const QString& lamp, const QDateTime& start, int minutes,
          double volts, int stableAfter = 20, double cal = 0.8) {
    ::Run r;
    r.file = "/data/" + file;
    r.lamp = lamp;
    for (int s = 0, line = 2; s <= minutes * 60; s += 6, ++line) {
        RunRecord record;
        record.line = line;
        const QDateTime at = start.addSecs(s);
        record.at = at.toSecsSinceEpoch();
        record.date = at.date();
        record.time = at.time();
        record.lampVoltage = volts;
        record.lampDecimals = 4;
        record.calShuntVoltage = cal;
        record.avgShuntVoltage = cal;
        record.stable = stableAfter >= 0 && s >= stableAfter * 60;
        if (record.stable && !r.stableAt)
            r.stableAt = record.at;
        r.records.append(record);
    }
    r.started = r.records.first().at;
    return r;
}

QDateTime day(int d, int h) {
    return QDateTime(QDate(2026, 1, d), QTime(h, 0, 0), Qt::UTC);
}

LampLogContent lampLog(const QByteArray& records) {
    return LampLog::parse("LampInfo.csv", "\"Date\",\"Lamp\",\"Duration of Test\"\r\n" + records);
}

const LampHistoryEntry* find(const QList<LampHistoryEntry>& lamps, const QString& name,
                             bool replaced = false) {
    for (const LampHistoryEntry& l : lamps)
        if (l.lamp == name && l.replacedOn.isValid() == replaced)
            return &l;
    return nullptr;
}

TEST(LampHistory, RecordsFoundForTheirRuns) {
    // A record's duration is the run's less a pass or two; it is dated the run's last day.
    const QList<::Run> runs = {
        run("A1.csv", "A", day(5, 8), 60, 96.5),   // 0
        run("A2.csv", "A", day(5, 10), 60, 96.6),  // 1: a record like 0's
        run("C.CSV", "", day(5, 12), 45, 96.7),    // 2: classic, one record fits
        run("C.CSV", "", day(5, 14), 30, 96.8),    // 3: classic, two records fit
        run("C.CSV", "", day(5, 16), 30, 96.8),    // 4: and both fit this one too
        run("A3.csv", "A", day(5, 22), 150, 96.5), // 5: ends on the 6th
        run("B.csv", "B", day(6, 9), 30, 96.5),    // 6: its record lost
    };
    const LampLogContent log = lampLog("\"2026/01/05\",\"A\",\"00:59:54\"\r\n"   // 0
                                       "\"2026/01/05\",\"A\",\"00:59:54\"\r\n"   // 1
                                       "\"2026/01/05\",\"X\",\"00:44:53\"\r\n"   // 2
                                       "\"2026/01/05\",\"Y\",\"00:29:54\"\r\n"   // 3
                                       "\"2026/01/05\",\"Z\",\"00:29:50\"\r\n"   // 4
                                       "\"2026/01/06\",\"A\",\"02:29:54\"\r\n"   // 5
                                       "\"2026/01/05\",\"A\",\"00:40:00\"\r\n"); // no run's
    ASSERT_EQ(log.runs.size(), 7);
    EXPECT_EQ(LampHistory::matchRecords(runs, log.runs),
              QList<qsizetype>({0, 1, 2, -1, -1, 5, -1}));

    // Durations further off than two passes, or another day, fit no run.
    const LampLogContent off = lampLog("\"2026/01/05\",\"A\",\"00:59:40\"\r\n"
                                       "\"2026/01/04\",\"A\",\"00:59:54\"\r\n");
    EXPECT_EQ(LampHistory::matchRecords({runs[0]}, off.runs), QList<qsizetype>({-1}));
}

// The currents a register with the bench's shunt and its recalibration gives.
const RunCurrent Register({"0.1", "0.100012"}, 8.0f);

LampHistoryReport build(const QList<::Run>& runs, const std::optional<LampLogContent>& log,
                        const QMap<QString, LampFacts>& facts = {}) {
    return LampHistory::build(runs, log, facts, Register, 0.5);
}

TEST(LampHistory, HoursBeforeEachRunAndTheLampsOfClassicRuns) {
    const QList<::Run> runs = {
        run("A1.csv", "A", day(5, 8), 60, 96.5),
        run("C.CSV", "", day(5, 12), 45, 96.5),
        run("A2.csv", "A", day(6, 8), 60, 96.6),
        run("C.CSV", "", day(6, 12), 30, 96.8),
    };
    // A's first record lies before any run file (its file was deleted): it is named, and its
    // two hours are not A's here, where the hours come from the run files.
    const LampLogContent log = lampLog("\"2026/01/04\",\"A\",\"02:00:00\"\r\n"
                                       "\"2026/01/05\",\"A\",\"00:59:54\"\r\n"
                                       "\"2026/01/05\",\"A\",\"00:44:54\"\r\n"
                                       "\"2026/01/06\",\"A\",\"00:59:54\"\r\n");
    const LampHistoryReport report = build(runs, log);
    const QList<LampHistoryEntry>& lamps = report.lamps;
    ASSERT_EQ(lamps.size(), 2);
    const LampHistoryEntry* a = find(lamps, "A");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->runs.size(), 3);
    EXPECT_EQ(a->runs[1].file, "C.CSV");
    EXPECT_EQ(a->runs[1].lampFrom, "lamp test log");
    EXPECT_DOUBLE_EQ(*a->runs[0].hoursBefore, 0);
    EXPECT_DOUBLE_EQ(*a->runs[1].hoursBefore, 1.0);
    EXPECT_DOUBLE_EQ(*a->runs[2].hoursBefore, 1.75);
    EXPECT_DOUBLE_EQ(a->hours, 2.75);
    EXPECT_EQ(report.notes,
              QStringList({"LampInfo.csv: 1 record of lamp A (line 2) fit no run file here; "
                           "their 02:00:00 are not in its hours"}));
    // Changes from the first run's stable mean; the furthest one is the lamp's ageing.
    EXPECT_EQ(a->runs[0].milliamps, 8000);
    EXPECT_DOUBLE_EQ(*a->runs[0].changePct, 0);
    EXPECT_NEAR(*a->runs[2].changePct, 0.1 / 96.5 * 100, 1e-9);
    EXPECT_NEAR(*a->ageingPct, 0.1036269, 1e-6);
    EXPECT_FALSE(a->overAgeing);

    // The last classic run has no record: a lamp nobody named, no hours, no change.
    const LampHistoryEntry& unknown = lamps.last();
    EXPECT_TRUE(unknown.lamp.isEmpty());
    ASSERT_EQ(unknown.runs.size(), 1);
    EXPECT_FALSE(unknown.runs[0].hoursBefore.has_value());
    EXPECT_FALSE(unknown.runs[0].changePct.has_value());
    EXPECT_FALSE(unknown.ageingPct.has_value());

    // Without a lamp test log the named lamps still have their hours; a classic run no lamp.
    const QList<LampHistoryEntry> bare = build(runs, std::nullopt).lamps;
    EXPECT_DOUBLE_EQ(*find(bare, "A")->runs[1].hoursBefore, 1.0);
    EXPECT_EQ(bare.last().runs.size(), 2);
}

// A run of `minutes` with `dark` minutes of it dark from `darkFrom`, judged as the report
// judges it.
::Run judged(const QString& file, const QString& lamp, const QDateTime& start, int minutes,
             double volts, double cal = 0.8, int darkFrom = -1, int dark = 0) {
    ::Run r = run(file, lamp, start, minutes, volts, 20, cal);
    for (RunRecord& record : r.records) {
        const qint64 minute = (record.at - r.started) / 60;
        if (darkFrom >= 0 && minute >= darkFrom && minute < darkFrom + dark)
            record.lampVoltage = 0.0004;
    }
    RunSplit::markStable(r, {});
    return r;
}

TEST(LampHistory, TheCasesALabMeets) {
    // Five runs of ten hours, one a day: what the hours, the references and the verdict must
    // be whatever the files and the lamp test log look like.
    const auto tenHours = [](int d, double volts, double cal = 0.8) {
        return judged(QStringLiteral("L123%1.csv").arg(d), "L123", day(d, 8), 600, volts, cal);
    };
    const QList<::Run> five = {tenHours(5, 100), tenHours(6, 100.1), tenHours(7, 100.2),
                               tenHours(8, 100.3), tenHours(9, 100.4)};
    const QByteArray records[] = {
        "\"2026/01/05\",\"L123\",\"09:59:54\"\r\n", "\"2026/01/06\",\"L123\",\"09:59:54\"\r\n",
        "\"2026/01/07\",\"L123\",\"09:59:54\"\r\n", "\"2026/01/08\",\"L123\",\"09:59:54\"\r\n",
        "\"2026/01/09\",\"L123\",\"09:59:54\"\r\n"};
    const QList<double> everyTen = {0, 10, 20, 30, 40};
    const auto copy = [&](::Run r) {
        r.file = "/data/L1235 - Copy.csv";
        return r;
    };
    const auto firstHours = [&](::Run r) {
        r.file = "/data/L1235 - Copy.csv";
        r.records = r.records.mid(0, 1500);
        return r;
    };
    const struct Case {
        const char* what;
        QList<::Run> runs;
        QByteArray log;
        QList<double> hoursBefore;
        QStringList notes; // each a part of one note, in order
    } cases[] = {
        {"every run with its record",
         five,
         records[0] + records[1] + records[2] + records[3] + records[4],
         everyTen,
         {}},
        {"a run without its record (ended by File, Exit)",
         five,
         records[0] + records[2] + records[3] + records[4],
         everyTen,
         {"no record for lamp L123's run of L1236.csv"}},
        {"records out of order",
         {five[2], five[0], five[4], five[1], five[3]},
         records[3] + records[1] + records[0] + records[4] + records[2],
         everyTen,
         {}},
        {"a backup copy in the Data folder",
         five + QList<::Run>{copy(five[0])},
         records[0] + records[1] + records[2] + records[3] + records[4],
         everyTen,
         {"L1235 - Copy.csv: its run from 2026/01/05 08:00:00 is a copy of the one in L1235.csv"}},
        {"a copy taken while the run went on",
         five + QList<::Run>{firstHours(five[0])},
         records[0] + records[1] + records[2] + records[3] + records[4],
         everyTen,
         {"is 1500 records of the one in L1235.csv from 2026/01/05 08:00:00 (a copy taken while "
          "it ran); counted once"}},
        {"a record whose duration disagrees",
         five,
         records[0] + "\"2026/01/06\",\"L123\",\"07:00:00\"\r\n" + records[2] + records[3] +
             records[4],
         everyTen,
         {"LampInfo.csv:3: lamp L123 burned 07:00:00 in its run of L1236.csv from 2026/01/06 "
          "08:00:00 by the lamp test log, 10:00:00 by the run file"}},
        {"two runs of one lamp that overlap",
         {five[0], judged("L123x.csv", "L123", day(5, 17), 120, 100.0)},
         {},
         {0, 10},
         {"lamp L123: its runs in L1235.csv and in L123x.csv from 2026/01/05 "
          "17:00:00 overlap"}},
        // Two hours dark, and the pass in which the lamp came on again.
        {"a dark spell is no burning time",
         {judged("L1235.csv", "L123", day(5, 8), 600, 100, 0.8, 300, 120), five[1]},
         {},
         {0, 7.998},
         {}},
    };
    for (const Case& c : cases) {
        const std::optional<LampLogContent> log =
            c.log.isEmpty() ? std::nullopt : std::optional(lampLog(c.log));
        const LampHistoryReport report = build(c.runs, log);
        const LampHistoryEntry* lamp = find(report.lamps, "L123");
        ASSERT_TRUE(lamp) << c.what;
        QList<double> hours;
        for (const HistoryRun& h : lamp->runs)
            hours << std::round(*h.hoursBefore * 1000) / 1000;
        EXPECT_EQ(hours, c.hoursBefore) << c.what;
        ASSERT_EQ(report.notes.size(), c.notes.size()) << c.what << "\n"
                                                       << report.notes.join('\n').toStdString();
        for (qsizetype i = 0; i < c.notes.size(); ++i)
            EXPECT_TRUE(report.notes[i].contains(c.notes[i])) << c.what << "\n"
                                                              << report.notes[i].toStdString();
        // The runs in time order, each stable mean at the middle of its stable span.
        for (qsizetype i = 1; i < lamp->runs.size(); ++i)
            EXPECT_LT(lamp->runs[i - 1].startedAt, lamp->runs[i].startedAt) << c.what;
    }
}

TEST(LampHistory, WhereAStableMeanStands) {
    // Stable from minute 10 of a ten-hour run (a flat lamp, the default window) to its end:
    // its mean stands at 5 h 5 min of the run, after the hours before it; a dark spell inside
    // the span is no burning time.
    const QList<::Run> runs = {judged("A1.csv", "A", day(5, 8), 600, 100),
                               judged("A2.csv", "A", day(6, 8), 600, 100, 0.8, 200, 60)};
    const QList<LampHistoryEntry> lamps = build(runs, std::nullopt).lamps;
    ASSERT_EQ(lamps.size(), 1);
    // The dark hour, and the pass in which the lamp came on again, are no burning time.
    const double on = 6.0 / 3600;
    EXPECT_NEAR(*lamps[0].runs[0].stableHours, (10 + 600) / 2.0 / 60, 1e-9);
    EXPECT_NEAR(*lamps[0].runs[1].stableHours, 10 + (10 + 540) / 2.0 / 60, on);
    EXPECT_DOUBLE_EQ(lamps[0].runs[1].litHours, 9 - on);
    EXPECT_DOUBLE_EQ(lamps[0].hours, 19 - on);
}

TEST(LampHistory, TheReferenceIsTheLampsAtItsCurrent) {
    const auto at = [](int d, double volts, double cal) {
        return judged(QStringLiteral("L%1.csv").arg(d), "L", day(d, 8), 60, volts, cal);
    };
    const struct Case {
        const char* what;
        QList<::Run> runs;
        std::optional<LampFacts> facts;
        QList<std::optional<double>> changes;
        std::optional<double> ageing;
        bool over;
        QStringList noVerdict;
    } cases[] = {
        // The shunt recalibrated: 8.0 A is 0.800096 V now, and the change runs on.
        {"a recalibrated shunt",
         {at(5, 101.2871, 0.8), at(6, 102.2986, 0.800096)},
         {},
         {0.0, (102.2986 - 101.2871) / 101.2871 * 100},
         0.9986,
         true,
         {}},
        // A certificate for 8.0 A: the 7.9 A runs start their own reference.
        {"a certificate at 8.0 A",
         {at(5, 96.0, 0.79), at(6, 101.5, 0.8), at(7, 96.2, 0.79)},
         LampFacts{101.0, 8.0, {}},
         {0.0, 0.5 / 101.0 * 100, 0.2 / 96.0 * 100},
         0.5 / 101.0 * 100,
         false,
         {}},
        // A dark first run is no reference; the next lit one is.
        {"a dark first run",
         {judged("L5.csv", "L", day(5, 8), 60, 0.0), at(6, 101.2, 0.8), at(7, 101.3, 0.8)},
         {},
         {std::nullopt, 0.0, 0.1 / 101.2 * 100},
         0.1 / 101.2 * 100,
         false,
         {}},
        // Nothing lit and stable: no reference, no verdict, and no failure.
        {"only dark runs",
         {judged("L5.csv", "L", day(5, 8), 60, 0.0), judged("L6.csv", "L", day(6, 8), 60, -100)},
         {},
         {std::nullopt, std::nullopt},
         std::nullopt,
         false,
         {"at 8.000 A no run became stable with its lamp lit: no reference, no change"}},
        // A CalShuntVoltage no system of the register gives: compared at that voltage only.
        {"a current the register cannot tell",
         {at(5, 101.0, 0.812345), at(6, 101.1, 0.812345)},
         {},
         {0.0, 0.1 / 101.0 * 100},
         0.1 / 101.0 * 100,
         false,
         {}},
    };
    for (const Case& c : cases) {
        QMap<QString, LampFacts> facts;
        if (c.facts)
            facts["L"] = *c.facts;
        const QList<LampHistoryEntry> lamps = build(c.runs, std::nullopt, facts).lamps;
        ASSERT_EQ(lamps.size(), 1) << c.what;
        const LampHistoryEntry& l = lamps[0];
        ASSERT_EQ(l.runs.size(), c.changes.size()) << c.what;
        for (qsizetype i = 0; i < c.changes.size(); ++i) {
            ASSERT_EQ(l.runs[i].changePct.has_value(), c.changes[i].has_value())
                << c.what << " " << i;
            if (c.changes[i]) {
                EXPECT_NEAR(*l.runs[i].changePct, *c.changes[i], 1e-9) << c.what << " " << i;
            }
        }
        ASSERT_EQ(l.ageingPct.has_value(), c.ageing.has_value()) << c.what;
        if (c.ageing) {
            EXPECT_NEAR(*l.ageingPct, *c.ageing, 1e-4) << c.what;
        }
        EXPECT_EQ(l.overAgeing, c.over) << c.what;
        EXPECT_EQ(l.noVerdict, c.noVerdict) << c.what;
    }
}

TEST(LampHistory, WhatLampsIniSays) {
    const QList<::Run> runs = {
        run("L1.csv", "L", day(5, 8), 60, 100.0),
        run("L2.csv", "L", day(7, 8), 60, 96.0),             // a new lamp of the same name
        run("L3.csv", "L", day(8, 8), 60, 96.7),             // +0.7 % from the certificate's 96.0
        run("L4.csv", "L", day(9, 8), 60, 105.0, 20, 0.82),  // another current
        run("L5.csv", "L", day(10, 8), 60, 105.2, -1, 0.82), // never stable
    };
    QMap<QString, LampFacts> facts;
    facts["L"] = {96.0, 8.0, QDate(2026, 1, 6)};
    const QList<LampHistoryEntry> lamps = build(runs, std::nullopt, facts).lamps;
    ASSERT_EQ(lamps.size(), 2);

    const LampHistoryEntry* old = find(lamps, "L", true);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->replacedOn, QDate(2026, 1, 6));
    ASSERT_EQ(old->runs.size(), 1);
    EXPECT_DOUBLE_EQ(*old->runs[0].changePct, 0);

    const LampHistoryEntry* now = find(lamps, "L");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->installed, QDate(2026, 1, 6));
    ASSERT_EQ(now->runs.size(), 4);
    // The old lamp's hour is not the new one's.
    EXPECT_DOUBLE_EQ(*now->runs[0].hoursBefore, 0);
    EXPECT_DOUBLE_EQ(*now->runs[1].hoursBefore, 1.0);
    // The certificate holds at 8.0 A; at 8.2 A the first stable run is the reference.
    EXPECT_NEAR(*now->runs[0].changePct, 0, 1e-12);
    EXPECT_NEAR(*now->runs[1].changePct, 0.7 / 96.0 * 100, 1e-9);
    EXPECT_TRUE(now->runs[1].overAgeing);
    EXPECT_DOUBLE_EQ(*now->runs[2].changePct, 0);
    EXPECT_EQ(now->runs[2].milliamps, 8200);
    EXPECT_FALSE(now->runs[3].changePct.has_value());
    ASSERT_EQ(now->references.size(), 2);
    EXPECT_TRUE(now->references[0].certificate);
    EXPECT_FALSE(now->references[1].certificate);
    EXPECT_DOUBLE_EQ(now->references[1].volts, 105.0);
    EXPECT_TRUE(now->overAgeing);
}

TEST(RunCurrent, TheCurrentOfACalShuntVoltage) {
    const struct {
        double calShuntVoltage;
        std::optional<int> milliamps;
    } cases[] = {
        {0.8, 8000},  {0.79, 7900},   {0.800096, 8000}, {0.790095, 7900},
        {0.82, 8200}, {0.812345, {}}, {0.0005, 5},      {0.84, {}}, // 8.4 A: too much
    };
    for (const auto& c : cases)
        EXPECT_EQ(Register.milliampsAt(c.calShuntVoltage), c.milliamps) << c.calShuntVoltage;
    // Two systems that give two currents: the register's own current decides, if it can.
    EXPECT_EQ(RunCurrent({"0.1", "0.2"}, 4.0f).milliampsAt(0.8), 4000);
    EXPECT_EQ(RunCurrent({"0.1", "0.2"}, 7.9f).milliampsAt(0.8), std::nullopt);
    EXPECT_EQ(RunCurrent().milliampsAt(0.8), std::nullopt);
    EXPECT_EQ(RunCurrent::text(7900), "7.900 A");
}

TEST(LampsIni, TheFactsALabWrites) {
    ProgramFolder folder;
    QStringList complaints;
    EXPECT_TRUE(LampsIni::read(folder.dataFolder(), &complaints).isEmpty());
    folder.write("Data/Lamps.ini", "[L123]\n"
                                   "certificate_v=97.85 ; from the certificate of 2025\n"
                                   "certificate_current_a=8.0\n"
                                   "installed=2026/03/01\n"
                                   "[[[\n"
                                   "certificate_v=1\n"
                                   "[L 7]\r\n"
                                   "installed=2026-02-01\r\n"
                                   "certificate_v=101.0\n"
                                   "[L9]\n"
                                   "certificate_v=97,85\n"
                                   "certificate_current_a=-1\n"
                                   "installed=yesterday\n"
                                   "colour=red\n"
                                   "a line without an equals sign\n"
                                   "certificate_cal_shunt_voltage=0.8\n"
                                   "[L123]\n"
                                   "certificate_v=1\n"
                                   "[L10]\n"
                                   "certificate_v=101.0\n"
                                   "certificate_current_a=7.9\n"
                                   "certificate_v=102.0\n");
    complaints.clear();
    const QMap<QString, LampFacts> lamps = LampsIni::read(folder.dataFolder(), &complaints);
    EXPECT_EQ(lamps.keys(), QStringList({"L 7", "L10", "L123", "L9"}));
    EXPECT_EQ(lamps["L123"].certificateV, 97.85);
    EXPECT_EQ(lamps["L123"].certificateMilliamps(), 8000);
    EXPECT_EQ(lamps["L123"].installed, QDate(2026, 3, 1));
    EXPECT_EQ(lamps["L 7"].installed, QDate(2026, 2, 1));
    EXPECT_FALSE(lamps["L 7"].certificateMilliamps().has_value());
    EXPECT_FALSE(lamps["L9"].certificateV.has_value());
    EXPECT_FALSE(lamps["L9"].installed.isValid());
    EXPECT_EQ(lamps["L10"].certificateV, 101.0);
    EXPECT_EQ(lamps["L10"].certificateMilliamps(), 7900);
    const QString ini = folder.file("Data/Lamps.ini");
    EXPECT_EQ(
        complaints.join('\n'),
        QStringList(
            {
                ini + ":5: \"[[[\" is no section header ([lamp name]); its section is left out",
                ini + ":11: [L9] certificate_v=97,85 has a decimal comma; write 97.85; left out",
                ini + ":12: [L9] certificate_current_a=-1 is no current above 0 and up to 8.3 A; "
                      "left out",
                ini + ":13: [L9] installed=yesterday is no date (yyyy/mm/dd); left out",
                ini + ":14: [L9] colour is no fact of a lamp's; left out",
                ini + ":15: \"a line without an equals sign\" is no key=value; left out",
                ini + ":16: [L9] certificate_cal_shunt_voltage=0.8: a certificate's voltage "
                      "belongs to a current; give it as certificate_current_a in amperes; left "
                      "out",
                ini + ":17: [L123] again (first at line 1); this section is left out",
                ini + ":22: [L10] certificate_v=102.0 again (first at line 20); left out",
                ini + ":7: [L 7] gives certificate_v but not the current it holds at "
                      "(certificate_current_a): the certificate is not used",
            })
            .join('\n'));
}

} // namespace
