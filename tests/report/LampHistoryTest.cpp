#include "ReportFixtures.h"

#include "report/LampHistory.h"
#include "report/LampsIni.h"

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

TEST(LampHistory, HoursBeforeEachRunAndTheLampsOfClassicRuns) {
    const QList<::Run> runs = {
        run("A1.csv", "A", day(5, 8), 60, 96.5),
        run("C.CSV", "", day(5, 12), 45, 96.5),
        run("A2.csv", "A", day(6, 8), 60, 96.6),
        run("C.CSV", "", day(6, 12), 30, 96.8),
    };
    // A's first record lies before any run file (its file was deleted): its two hours count.
    const LampLogContent log = lampLog("\"2026/01/04\",\"A\",\"02:00:00\"\r\n"
                                       "\"2026/01/05\",\"A\",\"00:59:54\"\r\n"
                                       "\"2026/01/05\",\"A\",\"00:44:54\"\r\n"
                                       "\"2026/01/06\",\"A\",\"00:59:54\"\r\n");
    const QList<LampHistoryEntry> lamps = LampHistory::build(runs, log, {}, 0.5);
    ASSERT_EQ(lamps.size(), 2);
    const LampHistoryEntry* a = find(lamps, "A");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->runs.size(), 3);
    EXPECT_EQ(a->runs[1].file, "C.CSV");
    EXPECT_EQ(a->runs[1].lampFrom, "lamp test log");
    EXPECT_DOUBLE_EQ(*a->runs[0].hoursBefore, 2.0);
    EXPECT_DOUBLE_EQ(*a->runs[1].hoursBefore, 2.0 + 3594.0 / 3600);
    EXPECT_DOUBLE_EQ(*a->runs[2].hoursBefore, 2.0 + (3594.0 + 2694.0) / 3600);
    // Changes from the first run's stable mean; the furthest one is the lamp's ageing.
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

    // Without a lamp test log there are no hours and no lamp for a classic run.
    const QList<LampHistoryEntry> bare = LampHistory::build(runs, std::nullopt, {}, 0.5);
    EXPECT_FALSE(find(bare, "A")->runs[0].hoursBefore.has_value());
    EXPECT_EQ(bare.last().runs.size(), 2);
}

TEST(LampHistory, WhatLampsIniSays) {
    const QList<::Run> runs = {
        run("L1.csv", "L", day(5, 8), 60, 100.0),
        run("L2.csv", "L", day(7, 8), 60, 96.0),             // a new lamp of the same name
        run("L3.csv", "L", day(8, 8), 60, 96.7),             // +0.7 % from the certificate's 96.0
        run("L4.csv", "L", day(9, 8), 60, 105.0, 20, 0.82),  // another current
        run("L5.csv", "L", day(10, 8), 60, 105.2, -1, 0.82), // never stable
    };
    const LampLogContent log = lampLog("\"2026/01/05\",\"L\",\"00:59:54\"\r\n"
                                       "\"2026/01/07\",\"L\",\"00:59:54\"\r\n"
                                       "\"2026/01/08\",\"L\",\"00:59:54\"\r\n"
                                       "\"2026/01/09\",\"L\",\"00:59:54\"\r\n");
    QMap<QString, LampFacts> facts;
    facts["L"] = {96.0, 0.8, QDate(2026, 1, 6)};
    const QList<LampHistoryEntry> lamps = LampHistory::build(runs, log, facts, 0.5);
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
    EXPECT_DOUBLE_EQ(*now->runs[1].hoursBefore, 3594.0 / 3600);
    // The certificate holds at 0.8 V; at 0.82 V the first stable run is the reference.
    EXPECT_DOUBLE_EQ(*now->runs[0].changePct, 0);
    EXPECT_NEAR(*now->runs[1].changePct, 0.7 / 96.0 * 100, 1e-9);
    EXPECT_TRUE(now->runs[1].overAgeing);
    EXPECT_DOUBLE_EQ(*now->runs[2].changePct, 0);
    EXPECT_FALSE(now->runs[3].changePct.has_value());
    ASSERT_EQ(now->references.size(), 2);
    EXPECT_TRUE(now->references[0].certificate);
    EXPECT_FALSE(now->references[1].certificate);
    EXPECT_DOUBLE_EQ(now->references[1].volts, 105.0);
    EXPECT_TRUE(now->overAgeing);

    // A certificate for every current when it names none.
    facts["L"].certificateCalShuntVoltage.reset();
    EXPECT_NEAR(*find(LampHistory::build(runs, log, facts, 0.5), "L")->runs[2].changePct,
                9.0 / 96.0 * 100, 1e-9);
}

TEST(LampsIni, TheFactsALabWrites) {
    ProgramFolder folder;
    QStringList complaints;
    EXPECT_TRUE(LampsIni::read(folder.dataFolder(), &complaints).isEmpty());
    folder.write("Data/Lamps.ini", "[L123]\n"
                                   "certificate_v=97.85 ; from the certificate of 2025\n"
                                   "certificate_cal_shunt_voltage=0.8\n"
                                   "installed=2026/03/01\n"
                                   "[L 7]\n"
                                   "installed=2026-02-01\n"
                                   "[L9]\n"
                                   "certificate_v=-1\n"
                                   "installed=yesterday\n"
                                   "colour=red\n");
    const QMap<QString, LampFacts> lamps = LampsIni::read(folder.dataFolder(), &complaints);
    EXPECT_EQ(lamps.keys(), QStringList({"L 7", "L123", "L9"}));
    EXPECT_EQ(lamps["L123"].certificateV, 97.85);
    EXPECT_EQ(lamps["L123"].certificateCalShuntVoltage, 0.8);
    EXPECT_EQ(lamps["L123"].installed, QDate(2026, 3, 1));
    EXPECT_TRUE(lamps["L123"].certifies(0.8));
    EXPECT_FALSE(lamps["L123"].certifies(0.82));
    EXPECT_EQ(lamps["L 7"].installed, QDate(2026, 2, 1));
    EXPECT_FALSE(lamps["L 7"].certifies(0.8));
    EXPECT_FALSE(lamps["L9"].certificateV.has_value());
    EXPECT_FALSE(lamps["L9"].installed.isValid());
    EXPECT_EQ(complaints.size(), 3) << complaints.join('\n').toStdString();
}

} // namespace
