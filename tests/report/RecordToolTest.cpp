#include "ToolRun.h"

#include "support/ProgramFolder.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A soak run's file with its sheet and the example Certificates.ini, reported as an auditor
// asks for it: --verify on the file as the run left it and as someone could change it after,
// the current with its budget in every report, and the record document.

namespace {

const QString RunName = QStringLiteral("SOAK0052026071.csv");

class RecordTool : public ::testing::Test {
protected:
    // One soak of 30 minutes (274 records, lines 2 to 275) for the whole suite.
    static void SetUpTestSuite() {
        made_ = new QTemporaryDir(soakFolderTemplate());
        const ToolOutput r = soak({"--hours", "0.5", "--folder", made_->path(), "--system",
                                   "Bench shunt", "--shunt", "0.1000012"});
        ASSERT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
        ASSERT_TRUE(QFile::copy(QStringLiteral(CERTIFICATES_EXAMPLE),
                                QDir(made_->path()).filePath("Certificates.ini")));
    }
    static void TearDownTestSuite() {
        delete made_;
        made_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(made_, nullptr);
        for (const QString& name :
             {QStringLiteral("Certificates.ini"), QStringLiteral("Data/") + RunName,
              QStringLiteral("Data/") + RunName + ".sheet", QStringLiteral("Data/Events.log")}) {
            QFile f(QDir(made_->path()).filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
            folder_.write(name, f.readAll());
        }
    }
    QString runFile() const { return folder_.file("Data/" + RunName); }
    QByteArray bytes() const { return folder_.read("Data/" + RunName); }
    void rewrite(const QByteArray& content) const { folder_.write("Data/" + RunName, content); }
    // Where line `n` (from 1) of the run file begins.
    qsizetype lineStart(int n) const {
        const QByteArray b = bytes();
        qsizetype at = 0;
        for (int i = 1; i < n; ++i)
            at = b.indexOf('\n', at) + 1;
        return at;
    }

    ProgramFolder folder_;
    static inline QTemporaryDir* made_ = nullptr;
};

TEST_F(RecordTool, VerifySaysWhetherTheFileIsTheOneWrittenAtTheTime) {
    const QByteArray original = bytes();
    const int lines = static_cast<int>(original.count('\n'));
    ASSERT_GT(lines, 250);

    const ToolOutput unchanged = report({runFile(), "--verify"});
    EXPECT_EQ(unchanged.status, 0) << unchanged.err.toStdString();
    EXPECT_EQ(unchanged.out, "unchanged since the run\n");

    // One digit of a shunt reading in line 150, as someone might "correct" it.
    QByteArray edited = original;
    const qsizetype digit = edited.indexOf("\",0.80001,\"", lineStart(150)) + 14;
    edited[digit] = edited[digit] == '1' ? '2' : '1';
    rewrite(edited);
    const ToolOutput changed = report({runFile(), "--verify"});
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.out, "changed after the run: first change between lines 101 and 200\n");

    // A record added at the end.
    rewrite(original +
            "\"2026/01/05\",\"08:31:00\",\"101.1800\",0.80001,\"0.800010\",\"0.0000\"\r\n");
    const ToolOutput appended = report({runFile(), "--verify"});
    EXPECT_EQ(appended.status, 1);
    EXPECT_EQ(appended.out, QStringLiteral("changed after the run: first change between lines %1 "
                                           "and %1\n")
                                .arg(lines + 1));

    rewrite(original);
    ASSERT_TRUE(QFile::remove(runFile() + ".sheet"));
    const ToolOutput noSheet = report({runFile(), "--verify"});
    EXPECT_EQ(noSheet.status, 2);
    EXPECT_EQ(noSheet.out, "no sheet: cannot be verified\n");
}

TEST_F(RecordTool, AnEditedFileShowsInEveryReportOfIt) {
    QByteArray edited = bytes();
    const qsizetype digit = edited.indexOf("\",0.80001,\"", lineStart(150)) + 14;
    edited[digit] = edited[digit] == '1' ? '2' : '1';
    rewrite(edited);
    const QString verdict =
        QStringLiteral("changed after the run: first change between lines 101 and 200");

    const ToolOutput table = report({runFile()});
    ASSERT_EQ(table.status, 0) << table.err.toStdString();
    EXPECT_TRUE(table.out.contains(QRegularExpression("\n  integrity +" + verdict + "\n")))
        << table.out.toStdString();
    EXPECT_TRUE(table.err.contains(runFile() + ": " + verdict)) << table.err.toStdString();

    const QJsonArray jsonRuns = jsonArray(report({runFile(), "--json"}), "runs");
    ASSERT_EQ(jsonRuns.size(), 1);
    const QJsonObject integrity = jsonRuns[0].toObject().value("integrity").toObject();
    EXPECT_EQ(integrity.value("verdict").toString(), "changed");
    EXPECT_EQ(integrity.value("text").toString(), verdict);
    EXPECT_EQ(integrity.value("first_change").toArray(), (QJsonArray{101, 200}));

    // The picture's header says it too.
    const ToolOutput png = report({runFile(), "--png", folder_.file("run.png")});
    EXPECT_EQ(png.status, 0);
    EXPECT_TRUE(folder_.exists("run.png"));
}

TEST_F(RecordTool, EveryReportStatesTheCurrentWithItsUncertainty) {
    const ToolOutput r = report({runFile(), "--json"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    const QJsonArray runs = jsonArray(r, "runs");
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject run = runs[0].toObject();
    EXPECT_EQ(run.value("integrity").toObject().value("verdict").toString(), "unchanged");
    // The soak regulates CalShuntVoltage = 0.80001 V across a shunt the register and the
    // certificate give as 0.1000012 Ω: 8.0000 A within the uncertainty.
    EXPECT_NEAR(run.value("current").toDouble(), 8.0, 1e-4);
    EXPECT_GT(run.value("expanded_uncertainty").toDouble(), 5e-4);
    EXPECT_LT(run.value("expanded_uncertainty").toDouble(), 1e-3);
    EXPECT_EQ(run.value("coverage_k").toDouble(), 2.0);
    EXPECT_LT(std::abs(run.value("deviation_from_target_u").toDouble()), 1.0);
    const QJsonArray budget = run.value("budget").toArray();
    ASSERT_EQ(budget.size(), 8);
    double squares = 0;
    for (const QJsonValue& v : budget) {
        const QJsonObject input = v.toObject();
        EXPECT_TRUE(input.value("contribution").isDouble())
            << input.value("input").toString().toStdString();
        squares += std::pow(input.value("contribution").toDouble(), 2);
    }
    EXPECT_NEAR(2 * std::sqrt(squares), run.value("expanded_uncertainty").toDouble(), 1e-12);
    EXPECT_EQ(budget[0].toObject().value("distribution").toString(), "normal");

    // The table says the same in words, the whole budget after the run's figures.
    const ToolOutput table = report({runFile()});
    EXPECT_TRUE(table.out.contains(QRegularExpression(
        "\n  current through the shunt +[78]\\.\\d{6} A, U = 0\\.000\\d{3} A \\(k = 2\\)")))
        << table.out.toStdString();
    for (const char* expected :
         {"uncertainty budget of the current (GUM), over the stable span",
          "DVM, specification on its 10 V range", "expanded uncertainty U(I) = k u_c(I), k = 2",
          "dominated by DVM, specification"})
        EXPECT_TRUE(table.out.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                     << table.out.toStdString();
}

TEST_F(RecordTool, WithoutCertificatesTheBudgetSaysWhatIsNotGiven) {
    ASSERT_TRUE(QFile::remove(folder_.file("Certificates.ini")));
    const QJsonArray runs = jsonArray(report({runFile(), "--json"}), "runs");
    ASSERT_EQ(runs.size(), 1);
    const QJsonObject run = runs[0].toObject();
    // The register's resistance still gives the current; nothing gives its uncertainty.
    EXPECT_NEAR(run.value("current").toDouble(), 8.0, 1e-4);
    EXPECT_TRUE(run.value("expanded_uncertainty").isNull());
    const QJsonArray budget = run.value("budget").toArray();
    ASSERT_EQ(budget.size(), 8);
    const QJsonObject certificate = budget[0].toObject();
    EXPECT_EQ(certificate.value("note").toString(),
              "not given: no [shunt Bench shunt] in Certificates.ini");
    EXPECT_TRUE(certificate.value("contribution").isNull());
}

TEST_F(RecordTool, TheRecordIsOneDocumentAndSheetsAreNoRunFiles) {
    const ToolOutput r = report({runFile(), "--record", folder_.file("record.pdf")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString pdf = QString::fromLatin1(folder_.read("record.pdf"));
    ASSERT_TRUE(pdf.startsWith("%PDF-"));
    const QRegularExpressionMatch count =
        QRegularExpression("/Type\\s*/Pages\\b[^>]*/Count\\s+(\\d+)").match(pdf);
    ASSERT_TRUE(count.hasMatch());
    EXPECT_EQ(count.captured(1), "3");

    // --history reads the Data folder's run files, and only those.
    const ToolOutput history = report({"--history", folder_.dataFolder()});
    EXPECT_FALSE(history.err.contains(".sheet")) << history.err.toStdString();
    EXPECT_TRUE(history.out.contains(RunName)) << history.out.toStdString();
}

TEST_F(RecordTool, VerifyTakesNoOtherReport) {
    const ToolOutput r = report({runFile(), "--verify", "--json"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.contains("--json is not for --verify")) << r.err.toStdString();
}

} // namespace
