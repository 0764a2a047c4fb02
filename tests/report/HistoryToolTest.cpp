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
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QJsonArray lamps = jsonLamps(r);
    ASSERT_EQ(lamps.size(), 4) << r.out.toStdString();
    QStringList names;
    for (const QJsonValue& l : lamps)
        names << (l.toObject().value("lamp").isNull() ? "(null)"
                                                      : l.toObject().value("lamp").toString());
    EXPECT_EQ(names, QStringList({"C1", "L2", "SOAK", "(null)"}));

    // Every documented key, in the documented order.
    const QJsonObject soakLamp = lamps[2].toObject();
    EXPECT_EQ(soakLamp.keys(), QStringList({"ageing_pct", "installed", "lamp", "over_ageing",
                                            "replaced_on", "runs"}));
    const QStringList runKeys = {"file",         "start",          "cal_shunt_voltage",
                                 "hours_before", "stable_after_s", "lamp_v_stable_mean",
                                 "change_pct"};
    qsizetype last = -1;
    for (const QString& key : runKeys) {
        const qsizetype at = r.out.indexOf(u'"' + key + u'"');
        EXPECT_GT(at, last) << key.toStdString();
        last = at;
    }

    // SOAK: a run every 2.5 hours, each starting an hour after the last record before it,
    // each after the hours of those before it, stable after the warm-up, its stable voltage
    // 0.3 % higher each time: over the default 0.5 %.
    const QJsonArray soakRuns = soakLamp.value("runs").toArray();
    ASSERT_EQ(soakRuns.size(), 3);
    const QStringList starts = {"2026/01/05 08:00:38", "2026/01/05 10:30:39",
                                "2026/01/05 13:00:40"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject run = soakRuns[i].toObject();
        EXPECT_EQ(run.value("file").toString(), "SOAK0052026071.csv");
        EXPECT_EQ(run.value("start").toString(), starts[i]);
        EXPECT_DOUBLE_EQ(run.value("cal_shunt_voltage").toDouble(), 0.8);
        EXPECT_NEAR(run.value("hours_before").toDouble(), i * 1.488, 0.002) << i;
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
    // which cannot be told from C2's, still counts to its hours. The two alike are no lamp's.
    const QJsonArray c1 = lamps[0].toObject().value("runs").toArray();
    ASSERT_EQ(c1.size(), 1);
    EXPECT_EQ(c1[0].toObject().value("file").toString(), "SOAK.CSV");
    EXPECT_EQ(c1[0].toObject().value("start").toString(), "2026/01/05 20:30:52");
    EXPECT_NEAR(c1[0].toObject().value("hours_before").toDouble(), 0.49, 0.01);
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
         {"lamp SOAK: 3 runs, ageing +0.59", "(limit \u00b10.5 %): OVER\n",
          "  at 0.8 V the change is from its first stable run's ",
          "  start                run file            CalShuntVoltage  hours before  stable after",
          "2026/01/05 08:00:38  SOAK0052026071.csv  0.8 V                    0.00      00:1",
          "OVER \u00b10.5 %\n", "unknown lamp: 2 runs whose lamp neither", "SOAK.CSV *",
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
