#include "ReportFixtures.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace ReportFixtures;

QJsonArray jsonLamps(const ToolOutput& r) {
    return jsonArray(r, "lamps");
}

// One Data folder made by soak runs one after the other, as a lab's would be over a few days:
// the lamp SOAK aged over three runs at 0.2 % an hour, the lamp L2 once, and three runs of
// TessalineClassic into SOAK.CSV, whose file names no lamp: C1 and C2 for half an hour each
// (their records alike, so neither can be told), then C1 for three quarters.
class History : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir(soakFolderTemplate());
        ASSERT_TRUE(folder_->isValid());
        const QStringList in = {"--folder", folder_->path()};
        const QList<QStringList> soaks = {
            {"--hours", "1.5", "--lamp-ageing", "0.2"},
            {"--hours", "1.5", "--lamp-ageing", "0.2"},
            {"--hours", "1.5", "--lamp-ageing", "0.2"},
            {"--hours", "1", "--lamp", "L2"},
            {"--hours", "0.5", "--release", "classic", "--lamp", "C1"},
            {"--hours", "0.5", "--release", "classic", "--lamp", "C2"},
            {"--hours", "0.75", "--release", "classic", "--lamp", "C1"},
        };
        for (const QStringList& args : soaks) {
            const ToolOutput r = soak(args + in);
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            lampHours_ << QRegularExpression("lamp_hours=([0-9.]+)").match(r.out).captured(1);
        }
        // As files of programs from before the event log's run lines: the classic runs are
        // matched by LampInfo.csv alone (HistoryByTheEventLog has them named by the lines).
        ASSERT_TRUE(QFile::remove(folder_->filePath(QStringLiteral("Data/Events.log"))));
    }
    static void TearDownTestSuite() { delete folder_; }

    static QString dataFolder() { return folder_->filePath(QStringLiteral("Data")); }
    static QString file(const QString& name) { return folder_->filePath(name); }

    static QTemporaryDir* folder_;
    static QStringList lampHours_;
};

QTemporaryDir* History::folder_ = nullptr;
QStringList History::lampHours_;

TEST_F(History, EachLampAcrossItsRunsInTimeOrder) {
    // The bench's lamp kept its hours from soak to soak.
    EXPECT_EQ(lampHours_.mid(0, 4), QStringList({"1.500", "2.999", "4.498", ""}));

    const ToolOutput r = report({"--history", dataFolder(), "--json"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    // The records of the two classic half hours alike fit both: they are no lamp's hours.
    EXPECT_EQ(r.err.count("\n"), 2) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QRegularExpression("LampInfo.csv: 1 record of lamp C[12] \\(line [67]\\) "
                                             "fit several runs of unnamed files alike")),
              2)
        << r.err.toStdString();
    const QJsonArray lamps = jsonLamps(r);
    ASSERT_EQ(lamps.size(), 4) << r.out.toStdString();
    QStringList names;
    for (const QJsonValue& l : lamps)
        names << (l.toObject().value("lamp").isNull() ? "(null)"
                                                      : l.toObject().value("lamp").toString());
    EXPECT_EQ(names, QStringList({"C1", "L2", "SOAK", "(null)"}));

    // Every documented key, in the documented order.
    const QJsonObject soakLamp = lamps[2].toObject();
    EXPECT_EQ(soakLamp.keys(), QStringList({"ageing_pct", "hours", "installed", "lamp",
                                            "no_verdict", "over_ageing", "replaced_on", "runs"}));
    const QStringList runKeys = {
        "file",      "start",          "cal_shunt_voltage",  "current_a",         "hours_before",
        "lit_hours", "stable_after_s", "lamp_v_stable_mean", "stable_mean_hours", "change_pct"};
    qsizetype last = -1;
    for (const QString& key : runKeys) {
        const qsizetype at = r.out.indexOf(u'"' + key + u'"');
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }

    // SOAK: a run every 2.5 hours, each starting an hour after the last record before it,
    // each after the lit hours of those before it, stable after the warm-up, its stable
    // voltage 0.3 % higher each time: over the default 0.5 %.
    const QJsonArray soakRuns = soakLamp.value("runs").toArray();
    ASSERT_EQ(soakRuns.size(), 3);
    const QStringList starts = {"2026/01/05 08:00:38", "2026/01/05 10:30:39",
                                "2026/01/05 13:00:40"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject run = soakRuns[i].toObject();
        EXPECT_EQ(run.value("file").toString(), "SOAK0052026071.csv");
        EXPECT_EQ(run.value("start").toString(), starts[i]);
        EXPECT_DOUBLE_EQ(run.value("cal_shunt_voltage").toDouble(), 0.8);
        EXPECT_NEAR(run.value("hours_before").toDouble(), i * 1.4897, 0.002) << i;
        EXPECT_EQ(run.value("current_a").toDouble(), 8.0);
        EXPECT_GT(run.value("stable_after_s").toInt(), 600) << i;
        EXPECT_LT(run.value("stable_after_s").toInt(), 1800) << i;
        EXPECT_NEAR(run.value("change_pct").toDouble(), i * 0.3, 0.01) << i;
    }
    EXPECT_NEAR(soakLamp.value("ageing_pct").toDouble(), 0.6, 0.01);
    EXPECT_TRUE(soakLamp.value("over_ageing").toBool());
    EXPECT_FALSE(lamps[1].toObject().value("over_ageing").toBool());
    EXPECT_DOUBLE_EQ(lamps[1].toObject().value("runs")[0].toObject().value("change_pct").toDouble(),
                     0);

    // The last classic run is C1's by its record's date and duration; C1's earlier half hour,
    // which cannot be told from C2's, is no lamp's, and so not in its hours.
    const QJsonArray c1 = lamps[0].toObject().value("runs").toArray();
    ASSERT_EQ(c1.size(), 1);
    EXPECT_EQ(c1[0].toObject().value("file").toString(), "SOAK.CSV");
    EXPECT_EQ(c1[0].toObject().value("start").toString(), "2026/01/05 20:30:52");
    EXPECT_EQ(c1[0].toObject().value("hours_before").toDouble(), 0.0);
    const QJsonArray unknown = lamps[3].toObject().value("runs").toArray();
    ASSERT_EQ(unknown.size(), 2);
    EXPECT_TRUE(unknown[0].toObject().value("hours_before").isNull());
    EXPECT_TRUE(unknown[0].toObject().value("change_pct").isNull());

    // A wider limit passes them all; one lamp alone.
    EXPECT_EQ(report({"--history", dataFolder(), "--ageing", "1"}).status, 0);
    const ToolOutput one = report({"--history", dataFolder(), "--lamp", "L2", "--json"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(jsonLamps(one).size(), 1);
    const ToolOutput none = report({"--history", dataFolder(), "--lamp", "L3"});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.err.contains("no run of the lamp L3")) << none.err.toStdString();

    // The table for a person, a picture and a page for each lamp with burning hours.
    const ToolOutput table =
        report({"--history", dataFolder(), "--png", file("h.png"), "--pdf", file("h.pdf")});
    EXPECT_EQ(table.status, 1) << table.err.toStdString();
    for (const char* expected :
         {"lamp SOAK: 3 runs, 4.47 hours, ageing +0.59", "(limit \u00b10.5 %): OVER\n",
          "  at 8.000 A the change is from its first stable run's ",
          "  start                run file            CalShuntVoltage  current  hours before  "
          "stable after  stable mean  at hours    change\n",
          "2026/01/05 08:00:38  SOAK0052026071.csv  0.8 V            8.000 A          0.00      "
          "00:1",
          "OVER \u00b10.5 %\n", "unknown lamp: 2 runs whose lamp neither", "SOAK.CSV *",
          "\nhours: the lamp's lit time in its run files",
          "* the lamp of the one LampInfo.csv record whose date and duration fit the run"})
        EXPECT_TRUE(table.out.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                     << table.out.toStdString();
    // The unknown lamp has no hours to draw by.
    for (const char* name : {"h-1.png", "h-2.png", "h-3.png"})
        EXPECT_FALSE(QImage(file(name)).isNull()) << name;
    EXPECT_FALSE(QFileInfo::exists(file("h-4.png")));
    QFile pdfFile(file("h.pdf"));
    ASSERT_TRUE(pdfFile.open(QIODevice::ReadOnly));
    const QString pdf = QString::fromLatin1(pdfFile.readAll());
    EXPECT_EQ(pdf.count(QRegularExpression("/Type\\s*/Page(?![a-zA-Z])")), 3);
}

// A lamp's life as a lab has it: five soak runs of lamp L123, ageing 0.1 % an hour, one with
// its supply switched off after an hour (a dark spell), one whose line is down for twenty
// minutes, one after the shunt was recalibrated (0.1 to 0.100012 ohm, 8.0 A all the same); a
// backup copy of the run file taken after the third run, and the second run's record gone
// from the lamp test log.
TEST(HistoryOfALab, EveryRunRightWhateverTheFilesSay) {
    const QTemporaryDir folder(soakFolderTemplate());
    ASSERT_TRUE(folder.isValid());
    const QString data = folder.filePath("Data");
    const QString runFile = data + "/L1230052026071.csv";
    const QList<QStringList> soaks = {{},
                                      {"--fault", "supply-off=3600"},
                                      {"--fault", "vanish=1800,3000"},
                                      {"--shunt", "0.100012"},
                                      {}};
    QList<double> benchHours = {0};
    for (qsizetype i = 0; i < soaks.size(); ++i) {
        const ToolOutput r = soak(QStringList{"--hours", "2", "--lamp", "L123", "--lamp-ageing",
                                              "0.1", "--folder", folder.path()} +
                                  soaks[i]);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        benchHours
            << QRegularExpression("lamp_hours=([0-9.]+)").match(r.out).captured(1).toDouble();
        if (i == 2) {
            ASSERT_TRUE(QFile::copy(runFile, data + "/L1230052026071 - Copy.csv"));
        }
    }
    QFile log(data + "/LampInfo.csv");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = log.readAll().split('\n');
    log.close();
    ASSERT_EQ(lines.size(), 7); // the header, five records and the end of the last line
    lines.removeAt(2);
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.write(lines.join('\n'));
    log.close();

    const ToolOutput r = report({"--history", data, "--json"});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    // The copy's three runs counted once each, named; the missing record said; nothing else.
    EXPECT_EQ(r.err.count("L1230052026071 - Copy.csv: its run from 2026/01/05 "), 3)
        << r.err.toStdString();
    EXPECT_EQ(r.err.count("is a copy of the one in L1230052026071.csv; counted once"), 3);
    EXPECT_EQ(r.err.count("lamp L123 has 4 records for 5 runs"), 1) << r.err.toStdString();
    EXPECT_EQ(r.err.count('\n'), 4) << r.err.toStdString();
    const QJsonArray lamps = jsonLamps(r);
    ASSERT_EQ(lamps.size(), 1);
    const QJsonObject lamp = lamps[0].toObject();
    const QJsonArray runs = lamp.value("runs").toArray();
    ASSERT_EQ(runs.size(), 5);

    // The hours are the lamp's own, as the bench counted them, less the ramps up and down
    // and the first pass, which the run file does not see (under a minute a run); the dark
    // hour is none of them.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QJsonObject run = runs[i].toObject();
        EXPECT_NEAR(run.value("hours_before").toDouble(), benchHours[i], 0.015 * i + 1e-9) << i;
        EXPECT_NEAR(run.value("lit_hours").toDouble(), benchHours[i + 1] - benchHours[i], 0.015)
            << i;
        EXPECT_EQ(run.value("current_a").toDouble(), 8.0) << i;
    }
    EXPECT_NEAR(runs[1].toObject().value("lit_hours").toDouble(), 1.0, 0.02);
    EXPECT_EQ(runs[3].toObject().value("cal_shunt_voltage").toDouble(), 0.800096);
    EXPECT_NEAR(lamp.value("hours").toDouble(), benchHours.last(), 0.015 * 5);

    // One reference for 8.0 A across the recalibration: each change is the lamp's ageing,
    // 0.1 % an hour, between where the two stable means stand.
    const double reference = runs[0].toObject().value("stable_mean_hours").toDouble();
    double furthest = 0;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const QJsonObject run = runs[i].toObject();
        const double change = run.value("change_pct").toDouble();
        EXPECT_NEAR(change, 0.1 * (run.value("stable_mean_hours").toDouble() - reference), 0.01)
            << i;
        furthest = std::max(furthest, change);
    }
    EXPECT_DOUBLE_EQ(lamp.value("ageing_pct").toDouble(), furthest);
    EXPECT_TRUE(lamp.value("over_ageing").toBool());

    // The programs judged the lamp live by the same rule: stable once a run, and again once
    // fresh measurements filled the window after the line came back; neither the dark spell
    // nor the line failure made it drift out.
    QFile events(data + "/Events.log");
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(events.readAll());
    EXPECT_EQ(said.count(" lamp stable: "), 6) << said.toStdString();
    EXPECT_EQ(said.count("drifting out"), 0) << said.toStdString();

    // The run file's own report says what was no measurement in each run.
    const QJsonArray figures = jsonArray(report({runFile, "--json"}), "runs");
    ASSERT_EQ(figures.size(), 5);
    EXPECT_NEAR(figures[1].toObject().value("dark_s").toInt(), 3600, 60);
    EXPECT_NEAR(figures[2].toObject().value("line_down_s").toInt(), 1200, 30);
    for (const int i : {0, 3, 4}) {
        EXPECT_EQ(figures[i].toObject().value("measurements"),
                  figures[i].toObject().value("passes"))
            << i;
    }
    // No figure holds a dark or repeated reading, and no spell without a verdict is drift.
    for (const QJsonValue& run : figures) {
        EXPECT_GT(run.toObject().value("lamp_v_min").toDouble(), 97);
        EXPECT_EQ(run.toObject().value("drifted_out").toInt(), 0);
    }
}

TEST(HistoryByTheEventLog, ClassicRunsNamedByTheLinesTheProgramWrote) {
    // Two lamps' half hours of TessalineClassic into one file on one day: their records are
    // alike, so LampInfo.csv cannot tell which run was whose...
    const QTemporaryDir folder(soakFolderTemplate());
    const QString data = folder.filePath("Data");
    for (const char* lamp : {"C1", "C2"}) {
        const ToolOutput r = soak(
            {"--hours", "0.5", "--release", "classic", "--lamp", lamp, "--folder", folder.path()});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    }
    const auto lamps = [&] {
        QStringList names;
        for (const QJsonValue& l : jsonLamps(report({"--history", data, "--json"})))
            names << (l.toObject().value("lamp").isNull() ? "(null)"
                                                          : l.toObject().value("lamp").toString()) +
                         ":" + QString::number(l.toObject().value("runs").toArray().size());
        return names;
    };
    // ...but the lines the program wrote with each run's first record name its lamp,
    EXPECT_EQ(lamps(), QStringList({"C1:1", "C2:1"}));
    // and without them nobody can.
    ASSERT_TRUE(QFile::remove(folder.filePath("Data/Events.log")));
    EXPECT_EQ(lamps(), QStringList({"(null):2"}));
}

} // namespace
