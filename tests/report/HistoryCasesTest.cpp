/*
 * These tests write run files, logs and settings into a temporary program folder, run the report
 * tool on it with --history and compare the JSON or the messages it gives with figures worked out
 * by hand. A RunSpec turns one run into its records and its line for the lamp test log; a Case
 * joins such runs with more files, arguments and the expected answer. The parameterised test
 * writes everything a case describes before it starts the tool, then checks exit status, messages,
 * hours and voltage changes in that order. Two plain tests at the end cover the place of a stable
 * mean and a crowded folder.
 */
#include "ReportFixtures.h"
#include "ToolRun.h"

#include "lamp/RunEvents.h"
#include "safety/EventLog.h"

#include "support/ProgramFolder.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace ReportFixtures;

// UTC has no clock changes, so the seconds a run adds to its start move its clock by just as much.
QDateTime day(int d, int h) {
    return QDateTime(QDate(2026, 1, d), QTime(h, 0, 0), Qt::UTC);
}

// Tessaline's name for a run of lamp L123 on day `d` of January 2026, instrument `n`.
QString fileOf(int d, int n = 71) {
    // The day and the instrument are padded to three digits: fileOf(5) gives L1230052026071.csv
    // and fileOf(5, 2) gives L1230052026002.csv. The expected messages spell these names out, so a
    // change here must be made there too.
    return QStringLiteral("L123%1%2.csv")
        .arg(d, 3, 10, QLatin1Char('0'))
        .arg(QStringLiteral("2026") + QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
}

double flat(double) {
    return 101.2;
}

// One run: a record every 6 s for `minutes` from `start`, the lamp at `volts(minute)`, at
// the calibrated voltage `cal`, the shunt on it.
struct RunSpec {
    // Specs that share a file name are appended to one file, in the order the case lists them.
    QString file;
    QDateTime start;
    int minutes = 60;
    // The argument is minutes since the run's start, with fractions: the second record asks for
    // minute 0.1.
    std::function<double(double)> volts = flat;
    // Kept as text because it is written to the record as it stands, while the shunt reading
    // beside it is formatted to six decimals: "0.8" goes with 0.800000.
    QString cal = QStringLiteral("0.8");

    QByteArray records() const {
        QByteArray out;
        const QString shunt = QString::number(cal.toDouble(), 'f', 6);
        // Both ends are written, so 60 minutes make 601 records and the last one stands exactly at
        // the end.
        for (int s = 0; s <= minutes * 60; s += 6) {
            const double v = volts(s / 60.0);
            // An overload, an infinity or a NaN is written as one fixed text, so its digits do not
            // depend on how such a large number is formatted.
            out += lineAt(start.addSecs(s),
                          std::isfinite(v) && std::fabs(v) < 1e30
                              ? QString::number(v, 'f', 4)
                              : QStringLiteral("99000000000000000000000000000000000000.0000"),
                          cal, shunt, "0.0000");
        }
        return out;
    }
    // Its record in the lamp test log, as "Turn Lamp Off" writes it a pass before the end.
    QByteArray lampLogRecord() const {
        // The record carries the date of the run's end, so a run past midnight is logged under the
        // following day.
        const QDateTime end = start.addSecs(minutes * 60);
        // The duration is seven seconds short of the run: 60 minutes give 3593 s, written
        // 00:59:53. QTime wraps at midnight, so a spec that is logged must last at least a minute
        // and no more than a day.
        return QStringLiteral("\"%1\",\"L123\",\"%2\"\r\n")
            .arg(end.toString("yyyy/MM/dd"),
                 QTime(0, 0).addSecs(minutes * 60 - 7).toString("HH:mm:ss"))
            .toUtf8();
    }
};

const QByteArray LampLogHeader = "\"Date\",\"Lamp\",\"Duration of Test\"\r\n";

// The cases fill this by position, so a field added or moved here shifts the values of every case
// below.
struct Case {
    const char* what;
    QList<RunSpec> runs;
    // The order of the runs' records in LampInfo.csv (-1: none written at all).
    QList<int> recordOrder;
    // Keys are names within the Data folder, without the folder itself.
    QMap<QString, QByteArray> files; // more files in the Data folder
    QStringList arguments;
    // What the history must say of the lamp (empty: the lamp no file names for certain).
    QString lamp;
    // In hours to two decimals, one for each run in the order the tool lists them; -1 stands for a
    // null in the JSON.
    QList<double> hoursBefore;
    // In percent to three decimals; none stands for a run without a change.
    QList<std::optional<double>> changes;
    // With 2 the test stops after the messages, so such a case leaves hours and changes empty.
    int status = 0;
    QStringList err = {}; // each must appear on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case; a
// failing case is then shown by its words.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.what;
}

// Used both in the expected lists and for a null read from the JSON, so the two compare equal.
std::optional<double> none = std::nullopt;

class HistoryCases : public ::testing::TestWithParam<Case> {};

TEST_P(HistoryCases, WhatTheHistorySays) {
    const Case& c = GetParam();
    ProgramFolder folder;
    // The bench's shunt and its recalibration, as "Add a System" left them.
    folder.write("Resistor.txt", "\"Current\",8\r\n\"Bench shunt\",\"0.1\"\r\n"
                                 "\"Bench shunt\",\"0.100012\"\r\n");
    // The records are gathered by file name first, so that each file gets its header once, however
    // many runs it holds.
    QMap<QString, QByteArray> runFiles;
    for (const RunSpec& r : c.runs)
        runFiles[r.file] += r.records();
    for (auto it = runFiles.cbegin(); it != runFiles.cend(); ++it)
        folder.write("Data/" + it.key(), Header + it.value());
    // Only the list {-1} leaves the log out. An empty list logs all runs as listed, and {0, 2, 3}
    // writes three records and omits the one of the second run.
    if (c.recordOrder != QList<int>{-1}) {
        QByteArray log = LampLogHeader;
        const QList<int> order = c.recordOrder;
        for (qsizetype i = 0; i < (order.isEmpty() ? c.runs.size() : order.size()); ++i)
            log += c.runs[order.isEmpty() ? i : order[i]].lampLogRecord();
        folder.write("Data/LampInfo.csv", log);
    }
    for (auto it = c.files.cbegin(); it != c.files.cend(); ++it)
        folder.write("Data/" + it.key(), it.value());

    const ToolOutput r =
        report(QStringList{"--history", folder.dataFolder(), "--json"} + c.arguments);
    EXPECT_EQ(r.status, c.status) << r.err.toStdString();
    // Each text need only appear somewhere, so further messages on standard error do not fail a
    // case.
    for (const QString& e : c.err)
        EXPECT_TRUE(r.err.contains(e)) << e.toStdString() << "\nnot in:\n" << r.err.toStdString();
    if (c.status == 2)
        return;
    const QJsonArray lamps = jsonArray(r, "lamps");
    // toString() gives an empty string for a null too, so the null test is what makes an empty
    // c.lamp match only the entry without a name.
    const QJsonObject* lamp = nullptr;
    for (const QJsonValue& l : lamps)
        if (l.toObject().value("lamp").toString() == c.lamp &&
            l.toObject().value("lamp").isNull() == c.lamp.isEmpty())
            lamp = new QJsonObject(l.toObject());
    ASSERT_TRUE(lamp) << r.out.toStdString();
    // Takes over the heap copy made in the loop; if the assertion before it fails there is no copy
    // to free.
    const std::unique_ptr<const QJsonObject> owned(lamp);
    const QJsonArray runs = lamp->value("runs").toArray();
    QList<double> hours;
    QList<std::optional<double>> changes;
    for (const QJsonValue& run : runs) {
        const QJsonValue h = run.toObject().value("hours_before");
        // Rounding to the decimals of the expected literals is what lets the lists be compared
        // exactly: 100 minutes are 1.6667 hours and become 1.67.
        hours << (h.isNull() ? -1.0 : std::round(h.toDouble() * 100) / 100);
        const QJsonValue change = run.toObject().value("change_pct");
        changes << (change.isNull() ? none : std::round(change.toDouble() * 1000) / 1000);
    }
    // Whole lists are compared, so a run too many, too few or out of order fails as well.
    EXPECT_EQ(hours, c.hoursBefore) << r.out.toStdString();
    EXPECT_EQ(changes, c.changes) << r.out.toStdString();
    // A verdict only where there is a change: no lamp is over without one.
    if (lamp->value("ageing_pct").isNull()) {
        EXPECT_FALSE(lamp->value("over_ageing").toBool());
    }
}

// The lamp of 40 minutes lit, then dark; lit again; and so on.
double darkFrom40(double minute) {
    // The record at minute 40 is already dark. After a full hour before it, this run brings the
    // next one's hours to 1 + 40/60 = 1.67.
    return minute < 40 ? 101.2 : 0.0;
}
// The exact comparison holds for one record only: second 1800 divided by 60.0 is exactly 30.
double overloadAt30(double minute) {
    return minute == 30 ? 9.9e37 : 101.2;
}

const QByteArray Certified = "[L123]\ncertificate_v=101.0\ncertificate_current_a=8.0\n";

// The changes are worked from the voltages: 101.3 against 101.2 is 0.099 %, and 101.2 against the
// certificate's 101.0 is 0.198 %. At 7.9 A that certificate does not apply, so 96.4 is measured
// against the first run's 96.3, 0.104 %. In the recalibration case 0.8 V / 0.1 ohm and 0.800096 V
// / 0.100012 ohm are both 8 A, so the runs share one reference and 102.2986 against 101.2871 gives
// 0.999 %, the one case here that expects status 1.
INSTANTIATE_TEST_SUITE_P(
    TheIssuesCases, HistoryCases,
    ::testing::Values(
        Case{"a dark spell is neither a stable voltage nor burning time",
             {{fileOf(5), day(5, 8)},
              {fileOf(6), day(6, 8), 60, darkFrom40},
              {fileOf(7), day(7, 8)}},
             {},
             {},
             {},
             "L123",
             {0, 1, 1.67},
             {0.0, 0.0, 0.0}},
        Case{"one overload reading",
             {{fileOf(5), day(5, 8)}, {fileOf(6), day(6, 8), 600, overloadAt30}},
             {},
             {},
             {},
             "L123",
             {0, 1},
             {0.0, 0.0}},
        Case{"a run without its record (ended by File, Exit)",
             {{fileOf(5, 1), day(5, 0), 240},
              {fileOf(5, 2), day(5, 5), 180},
              {fileOf(5, 3), day(5, 9), 300},
              {fileOf(5, 4), day(5, 15), 120}},
             {0, 2, 3},
             {},
             {},
             "L123",
             {0, 4, 7, 12},
             {0.0, 0.0, 0.0, 0.0},
             0,
             {"no record for lamp L123's run of L1230052026002.csv from 2026/01/05 05:00:00"}},
        Case{"records out of order",
             {{fileOf(5, 1), day(5, 0), 240},
              {fileOf(5, 2), day(5, 5), 180},
              {fileOf(5, 3), day(5, 9), 300},
              {fileOf(5, 4), day(5, 15), 120}},
             {2, 0, 3, 1},
             {},
             {},
             "L123",
             {0, 4, 7, 12},
             {0.0, 0.0, 0.0, 0.0}},
        Case{"a backup copy in the Data folder",
             {{fileOf(5), day(5, 8)}, {fileOf(6), day(6, 8)}},
             {},
             {{"L1230052026071 - Copy.csv", Header + RunSpec{fileOf(5), day(5, 8)}.records()}},
             {},
             "L123",
             {0, 1},
             {0.0, 0.0},
             0,
             {"L1230052026071 - Copy.csv: its run from 2026/01/05 08:00:00 is a copy of the one "
              "in L1230052026071.csv; counted once"}},
        Case{"two runs of one lamp that overlap",
             {{fileOf(5, 1), day(5, 8), 120},
              {fileOf(5, 2), day(5, 9), 60, [](double) { return 101.3; }}},
             {},
             {},
             {},
             "L123",
             {0, 2},
             {0.0, 0.099},
             0,
             {"lamp L123: its runs in L1230052026001.csv and in L1230052026002.csv from "
              "2026/01/05 09:00:00 overlap"}},
        Case{"the shunt recalibrated, the current the same",
             {{fileOf(5), day(5, 8), 60, [](double) { return 101.2871; }},
              {fileOf(6), day(6, 8), 60, [](double) { return 102.2986; }, "0.800096"}},
             {},
             {},
             {},
             "L123",
             {0, 1},
             {0.0, 0.999},
             1},
        Case{"a certificate for 8.0 A and runs at 7.9 A",
             {{fileOf(5), day(5, 8), 60, [](double) { return 96.3; }, "0.79"},
              {fileOf(6), day(6, 8)},
              {fileOf(7), day(7, 8), 60, [](double) { return 96.4; }, "0.79"}},
             {},
             {{"Lamps.ini", Certified}},
             {},
             "L123",
             {0, 1, 2},
             {0.0, 0.198, 0.104}},
        Case{"a certificate that names no current",
             {{fileOf(5), day(5, 8), 60, [](double) { return 96.3; }, "0.79"}},
             {},
             {{"Lamps.ini", "[L123]\ncertificate_v=101.0\n"}},
             {},
             "L123",
             {0},
             {0.0},
             0,
             {"Lamps.ini:1: [L123] gives certificate_v but not the current it holds at"}},
        Case{"a dark first run",
             {{fileOf(5), day(5, 8), 60, [](double) { return 0.0; }},
              {fileOf(6), day(6, 8)},
              {fileOf(7), day(7, 8), 60, [](double) { return 101.3; }}},
             {},
             {},
             {},
             "L123",
             {0, 0, 1},
             {none, 0.0, 0.099}},
        Case{"only dark runs: no reference, no verdict, no failure",
             {{fileOf(5), day(5, 8), 60, [](double) { return 0.0; }},
              {fileOf(6), day(6, 8), 60, [](double) { return -100.0; }}},
             {},
             {},
             {},
             "L123",
             {0, 0},
             {none, none}},
        Case{"Lamps.ini with a line that is none",
             {{fileOf(5), day(5, 8)}},
             {},
             {{"Lamps.ini", "[[[\n" + Certified + "[L7]\ncertificate_v=97,85\n"}},
             {},
             "L123",
             {0},
             {0.198},
             0,
             {"Lamps.ini:1: \"[[[\" is no section header", "Lamps.ini:6: [L7] certificate_v=97,85 "
                                                           "has a decimal comma; write 97.85"}},
        Case{"the event log names another lamp than the file's name",
             {{fileOf(5), day(5, 8)}, {fileOf(6), day(6, 8)}},
             {},
             {{"Events.log", "2026/01/05 08:00:00 run begins: \"L1230052026071.csv\", lamp "
                             "\"L7\"\r\n"}},
             {},
             "L123",
             {0, 1},
             {0.0, 0.0},
             0,
             {"Events.log:1: names lamp \"L7\" for the run of L1230052026071.csv from "
              "2026/01/05 08:00:00, the file's name lamp \"L123\"; taken as L123"}},
        Case{"a lamp name the file's name cannot tell for certain",
             {{"A00520260052026071.csv", day(5, 8)}},
             {-1},
             {},
             {},
             "",
             {-1},
             {none}},
        Case{"a stable window below three passes",
             {{fileOf(5), day(5, 8)}},
             {},
             {},
             {"--stable-window", "0.05"},
             "L123",
             {},
             {},
             2,
             {"--stable-window takes minutes from 0.33 (three passes) up to 1440"}}),
    // Each case by its words: ADarkSpellIsNeitherAStableVoltageNorBurningTime.
    [](const ::testing::TestParamInfo<Case>& info) {
        // GoogleTest takes only letters, digits and underscores in these names and needs each to
        // be unique, so two cases may not differ in punctuation or capitals alone.
        std::string name;
        bool upper = true;
        for (const char* c = info.param.what; *c; ++c) {
            // The cast matters: isalnum is undefined for a negative char.
            if (!std::isalnum(static_cast<unsigned char>(*c))) {
                // Any separator starts a new capital except an apostrophe, so "the file's name"
                // becomes TheFilesName and not TheFileSName.
                upper = upper || *c != '\'';
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        }
        return name;
    });

// A plain test can share the suite's name because the parameterised cases are registered under
// TheIssuesCases/HistoryCases.
TEST(HistoryCases, WhereAStableMeanStands) {
    // Ten hours, stable from minute 10 (a flat lamp): its mean stands at 5 h 5 min.
    ProgramFolder folder;
    folder.write("Data/" + fileOf(5), Header + RunSpec{fileOf(5), day(5, 8), 600}.records());
    const QJsonArray lamps =
        jsonArray(report({"--history", folder.dataFolder(), "--json"}), "lamps");
    // Must stop the test here, since the next line indexes the first lamp.
    ASSERT_EQ(lamps.size(), 1);
    const QJsonObject run = lamps[0].toObject().value("runs").toArray()[0].toObject();
    // The middle of the stable stretch from minute 10 to minute 600 is minute 305, or 5.0833
    // hours.
    EXPECT_NEAR(run.value("stable_mean_hours").toDouble(), (10 + 600) / 2.0 / 60, 1e-6);
    EXPECT_EQ(run.value("hours_before").toDouble(), 0.0);
    // Without a log to say otherwise, a name that splits two ways names no lamp.
    folder.write("Data/A00520260052026071.csv", Header + RunSpec{"", day(5, 8)}.records());
    // The digits 0052026 stand in this name twice, so the lamp's name could end before either. The
    // file is reported by itself here, without --history.
    EXPECT_TRUE(report({folder.file("Data/A00520260052026071.csv")})
                    .out.contains("lamp                        unknown (file "
                                  "A00520260052026071.csv)\n"));
}

TEST(HistoryCases, AFolderOfThousandsOfOtherFiles) {
    // A Data folder a lab has filled with everything: one line a kind, whatever the count;
    // a file given for the folder is said to be one.
    ProgramFolder folder;
    folder.write("Data/" + fileOf(5), Header + RunSpec{fileOf(5), day(5, 8)}.records());
    // Five padded digits make note00000.txt the first by name, the one the summary line is
    // expected to quote.
    for (int i = 0; i < 10000; ++i)
        folder.write(QStringLiteral("Data/note%1.txt").arg(i, 5, 10, QLatin1Char('0')), "x\r\n");
    folder.write("Data/empty.csv", Header);
    // With the run's log record and the shunt's resistance in place, the run itself gives no cause
    // for a message.
    folder.write("Data/LampInfo.csv",
                 LampLogHeader + RunSpec{fileOf(5), day(5, 8)}.lampLogRecord());
    folder.write("Resistor.txt", "\"Current\",8\r\n\"Bench shunt\",\"0.1\"\r\n");
    const ToolOutput r = report({"--history", folder.dataFolder()});
    // Files left out do not count as a failure.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Compared as a whole, so any further line on standard error fails the test; the one arg()
    // call fills both places of the folder's path.
    EXPECT_EQ(r.err,
              QStringLiteral("tessaline-report: %1/empty.csv: a run file without a record; "
                             "left out\n"
                             "tessaline-report: 10000 files (%1/note00000.txt, ...): no run file "
                             "(its first line is no run file's header); left out\n")
                  .arg(folder.dataFolder()));
    // The same valid run file, passed where the folder belongs, must end with status 2 and a
    // message that says so.
    const ToolOutput file = report({"--history", folder.file("Data/" + fileOf(5))});
    EXPECT_EQ(file.status, 2);
    EXPECT_TRUE(file.err.contains("a file, not a folder")) << file.err.toStdString();
}

} // namespace
