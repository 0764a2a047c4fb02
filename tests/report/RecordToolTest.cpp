#include "ToolRun.h"

#include "record/SheetFile.h"
#include "support/ProgramFolder.h"
#include "support/QtPrinters.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A soak run's file with its sheet and the example Certificates.ini, reported as an auditor
// asks for it: --verify on the file as the run left it and as someone could change it after,
// the current with its budget in every report, and the record document.

namespace {

const QString RunName = QStringLiteral("SOAK0052026071.csv");

// The text of each page of a PDF, as pdftotext lays it out, its ligatures ("ﬁ") spelt out;
// nothing when pdftotext cannot read it.
QStringList pdfPages(const QString& pdf) {
    const ToolOutput r = runTool(QStringLiteral("pdftotext"), {"-layout", pdf, "-"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    QStringList pages = r.out.normalized(QString::NormalizationForm_KC).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

bool havePdfText() {
    return !QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty();
}
constexpr auto NoPdfText =
    "pdftotext (Debian package poppler-utils) missing: the PDF's text unread";

// The line of `text` that begins with `label` (blanks before it aside); empty when none does.
QString lineOf(const QString& text, const QString& label) {
    for (const QString& line : text.split(u'\n'))
        if (line.trimmed().startsWith(label))
            return line.trimmed();
    return {};
}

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
    const QByteArray original = bytes();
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

    // The PDF on both its pages, the record on its first, where its verdict stands.
    if (havePdfText()) {
        ASSERT_EQ(report({runFile(), "--pdf", folder_.file("run.pdf")}).status, 0);
        const QStringList pages = pdfPages(folder_.file("run.pdf"));
        ASSERT_EQ(pages.size(), 2);
        for (const QString& page : pages)
            EXPECT_TRUE(page.simplified().contains(verdict, Qt::CaseInsensitive))
                << page.toStdString();
        ASSERT_EQ(report({runFile(), "--record", folder_.file("record.pdf")}).status, 0);
        const QStringList record = pdfPages(folder_.file("record.pdf"));
        ASSERT_FALSE(record.isEmpty());
        EXPECT_TRUE(
            record[0].simplified().contains(QStringLiteral("Run file ") + RunName + ": " + verdict))
            << record[0].toStdString();
    }

    // The digit changed is a shunt reading, which the plot does not draw: the picture is the
    // unedited file's, with one line of text added where that one is white.
    rewrite(original);
    ASSERT_EQ(report({runFile(), "--png", folder_.file("unedited.png")}).status, 0);
    const QImage changedPng(folder_.file("run.png"));
    const QImage uneditedPng(folder_.file("unedited.png"));
    ASSERT_FALSE(changedPng.isNull());
    ASSERT_EQ(changedPng.size(), uneditedPng.size());
    const QRgb white = QColor(Qt::white).rgb();
    int top = changedPng.height();
    int bottom = -1;
    int differing = 0;
    int overDrawing = 0; // of them, where the unedited picture has something drawn
    for (int y = 0; y < changedPng.height(); ++y)
        for (int x = 0; x < changedPng.width(); ++x)
            if (changedPng.pixel(x, y) != uneditedPng.pixel(x, y)) {
                ++differing;
                overDrawing += uneditedPng.pixel(x, y) != white;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GT(differing, 200) << "the edited file's picture is the unedited one's";
    EXPECT_LT(bottom - top, 20) << "rows " << top << " to " << bottom << " differ";
    // The header's descenders reach into the line's top row at a few pixels.
    EXPECT_LE(overDrawing, differing / 100)
        << "of " << differing << " pixels, rows " << top << " to " << bottom;
}

// The auditor's document as pdftotext reads it: who ran the run with which instruments, as
// its sheet says, the certificates with their state on the run's day, the deviations with
// their times, and the two lines to sign.
TEST_F(RecordTool, TheRecordShowsTheSheetTheCertificatesTheDeviationsAndTheLinesToSign) {
    if (!havePdfText())
        GTEST_SKIP() << NoPdfText;
    // The shunt's certificate, calibrated 2025-09-15, due every 3 months: past its interval on
    // the run's day, 2026-01-05; the DVM's, of 2025-11-10 and due every 12, in force.
    QByteArray certificates = folder_.read("Certificates.ini");
    const qsizetype interval = certificates.indexOf("interval_months=12");
    ASSERT_GE(interval, 0);
    certificates.replace(interval, 18, "interval_months=3");
    folder_.write("Certificates.ini", certificates);
    const ToolOutput r = report({runFile(), "--record", folder_.file("record.pdf")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList pages = pdfPages(folder_.file("record.pdf"));
    ASSERT_EQ(pages.size(), 3);
    const QString all = pages.join(u'\n');

    const Result<Sheet> sheet = Sheet::read(runFile() + ".sheet");
    ASSERT_TRUE(sheet.ok()) << sheet.why().toStdString();
    ASSERT_EQ(sheet->runs.size(), 1);
    const RunSheetStart& s = sheet->runs.first().start;
    ASSERT_FALSE(s.station.isEmpty());
    ASSERT_FALSE(s.operatorLogin.isEmpty());
    ASSERT_FALSE(s.buildVersion.isEmpty());
    const struct {
        const char* label;
        QStringList shows;
    } sheetRows[] = {
        {"program", {"Tessaline 3.4", s.buildVersion}},
        {"station", {s.station}},
        {"operator", {s.operatorLogin, s.operatorName}},
        {"lamp", {"SOAK"}},
        {"instrument number", {"071"}},
        {"measuring system", {"Bench shunt, 0.1000012 \u03a9 in the register"}},
        // The DVM's whole reply, its firmware too.
        {"DVM", {"HEWLETT-PACKARD,SIM-DVM,0,1.3-0.7-1.1"}},
        {"adapter", {"no USB adapter known"}},
        {"Station.ini",
         {"stable within \u00b10.01 %/min over 10 min", "figures none", "event command none"}},
        {"ended by", {"Turn Lamp Off"}},
    };
    for (const auto& row : sheetRows) {
        const QString line = lineOf(pages[0], QString::fromUtf8(row.label));
        for (const QString& shown : row.shows)
            EXPECT_TRUE(line.contains(shown))
                << row.label << ": " << line.toStdString() << "\nwithout " << shown.toStdString();
    }

    const QString shunt = lineOf(pages[0], "shunt Bench shunt");
    EXPECT_TRUE(shunt.contains("LAB-2025-0117")) << shunt.toStdString();
    EXPECT_TRUE(shunt.contains("2025-12-15")) << shunt.toStdString();
    EXPECT_TRUE(shunt.contains("past its interval", Qt::CaseInsensitive)) << shunt.toStdString();
    const QString dvm = lineOf(pages[0], "DVM HEWLETT-PACKARD,SIM-DVM,0 ");
    EXPECT_TRUE(dvm.contains("LAB-2025-0211")) << dvm.toStdString();
    EXPECT_TRUE(dvm.contains("in force")) << dvm.toStdString();

    // Every line of the event log while the run lasted, with its time as the log has it.
    ASSERT_TRUE(all.contains("Deviations and events during the run"));
    const QStringList log = QString::fromUtf8(folder_.read("Data/Events.log"))
                                .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
    for (const QString& event : log.mid(1)) {
        const QString when = event.left(19);
        const QString what = event.mid(20, 40);
        EXPECT_TRUE(lineOf(all, when).contains(what)) << event.toStdString() << " not in\n"
                                                      << all.toStdString();
    }

    // The lines to sign, each with its date, at the end of the record.
    const QString& last = pages.last();
    EXPECT_TRUE(last.contains("Review"));
    for (const char* who : {"Checked by:", "Approved by:"})
        EXPECT_TRUE(lineOf(last, who).contains("Date:")) << who << "\n" << last.toStdString();
    EXPECT_LT(last.indexOf("Checked by:"), last.indexOf("Approved by:"));
}

// The plot's captions on the record's last page say what each grey and line means, whole.
TEST_F(RecordTool, TheRecordsPlotCaptionsAreWhole) {
    if (!havePdfText())
        GTEST_SKIP() << NoPdfText;
    ASSERT_EQ(report({runFile(), "--record", folder_.file("record.pdf")}).status, 0);
    const QStringList pages = pdfPages(folder_.file("record.pdf"));
    ASSERT_EQ(pages.size(), 3);
    const QString percent = lineOf(pages[2], "Percent difference:");
    const QString volt = lineOf(pages[2], "Lamp voltage:");
    EXPECT_TRUE(percent.endsWith("band \u00b10.0014 % (pale grey); \u25b2\u25bc beyond the scale"))
        << percent.toStdString();
    EXPECT_TRUE(volt.contains("stable from the dashed line; ")) << volt.toStdString();
    EXPECT_TRUE(volt.endsWith("\u25b2\u25bc beyond the scale")) << volt.toStdString();
    EXPECT_FALSE(pages[2].contains(u'\u2026')) << pages[2].toStdString();
}

// The program that wrote the run is the one its sheet names, over what the lamp voltage's
// decimals suggest; without a sheet the decimals are all there is.
TEST_F(RecordTool, TheProgramThatWroteTheRunIsTheOneItsSheetNames) {
    const auto writtenBy = [this] {
        const ToolOutput table = report({runFile()});
        EXPECT_EQ(table.status, 0) << table.err.toStdString();
        const QJsonArray runs = jsonArray(report({runFile(), "--json"}), "runs");
        EXPECT_EQ(runs.size(), 1);
        return std::pair(lineOf(table.out, "written by"),
                         runs[0].toObject().value("release").toString());
    };
    const Result<Sheet> sheet = Sheet::read(runFile() + ".sheet");
    ASSERT_TRUE(sheet.ok()) << sheet.why().toStdString();
    const QString build = sheet->runs.first().start.buildVersion;
    ASSERT_FALSE(build.isEmpty());
    const auto [line, release] = writtenBy();
    EXPECT_TRUE(line.contains(QStringLiteral("Tessaline 3.4, build %1").arg(build)))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith("as the run's sheet says")) << line.toStdString();
    EXPECT_EQ(release, "current");

    // A sheet that names the earlier release beside the four decimals of this file.
    Sheet classic = *sheet;
    classic.runs.first().start.program = QStringLiteral("TessalineClassic");
    classic.runs.first().start.release = QStringLiteral("3.2");
    ASSERT_TRUE(classic.write(runFile() + ".sheet").ok());
    const auto [classicLine, classicRelease] = writtenBy();
    EXPECT_TRUE(classicLine.contains("TessalineClassic 3.2")) << classicLine.toStdString();
    EXPECT_EQ(classicRelease, "classic");
    // A program the report does not know is neither release, whatever the decimals.
    classic.runs.first().start.program = QStringLiteral("Lampwatch");
    ASSERT_TRUE(classic.write(runFile() + ".sheet").ok());
    const auto [otherLine, otherRelease] = writtenBy();
    EXPECT_TRUE(otherLine.contains("Lampwatch 3.2")) << otherLine.toStdString();
    EXPECT_EQ(otherRelease, QString());

    // No sheet, or one that cannot be read: the decimals' guess.
    for (const QByteArray& content : {QByteArray("{not a sheet"), QByteArray()}) {
        if (content.isEmpty())
            ASSERT_TRUE(QFile::remove(runFile() + ".sheet"));
        else
            folder_.write("Data/" + RunName + ".sheet", content);
        const auto [guessLine, guessRelease] = writtenBy();
        EXPECT_EQ(guessLine, "written by                  current release (Tessaline, four "
                             "decimals of lamp voltage)");
        EXPECT_EQ(guessRelease, "current");
    }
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
          "DVM, accuracy on its 10 V range", "expanded uncertainty U(I) = k u_c(I), k = 2",
          "dominated by DVM, accuracy"})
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
