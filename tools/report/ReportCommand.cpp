#include "report/ReportCommand.h"

#include "common/NumberText.h"
#include "launch/BuildVersion.h"
#include "launch/CommandLine.h"
#include "monitor/Regulation.h"
#include "report/LampLog.h"
#include "report/LocalClock.h"
#include "report/ReportPictures.h"
#include "report/ReportText.h"
#include "report/RunFileReader.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"
#include "safety/LampTestLog.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <optional>

namespace {

constexpr int Failed = 2;

struct Options {
    std::optional<qint64> from;
    std::optional<qint64> to;
    qint64 gapSeconds = RunSplit::DefaultGapSeconds;
    double bandFraction = Regulation::BandFactor;
    std::optional<double> limitHours;
};

class Complaints {
public:
    explicit Complaints(QTextStream& err) : err_(err) {}
    int fail(const QString& why) {
        err_ << "tessaline-report: " << why << '\n';
        return Failed;
    }
    int usage(const QString& why) {
        err_ << "tessaline-report: " << why << "\nTry tessaline-report --help.\n";
        return Failed;
    }
    void badLines(const QString& path, const QList<BadLine>& lines) {
        for (const BadLine& b : lines)
            err_ << path << ':' << b.line << ": skipped: " << b.why << '\n';
    }
    void note(const QString& text) { err_ << "tessaline-report: " << text << '\n'; }

private:
    QTextStream& err_;
};

std::optional<double> number(const QString& text) {
    bool ok = false;
    const double v = NumberText::parseNumber(text, &ok);
    return ok ? std::optional<double>(v) : std::nullopt;
}

// "yyyy/mm/dd hh:mm:ss" on the machine's clock; the later reading of an hour the clock
// went back for the end of a window, the earlier for its start.
std::optional<qint64> wallInstant(const QString& text, LocalClock& clock, bool latest) {
    const QStringList parts = text.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    const QDate date = RunFileReader::dateOf(parts[0]);
    const QTime time = RunFileReader::timeOf(parts[1]);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return clock.instant(date, time, latest);
}

int reportLamps(const QCommandLineParser& parser, const Options& options, QTextStream& out,
                Complaints& complaints) {
    QString path = parser.value(QStringLiteral("lamps"));
    if (QFileInfo(path).isDir())
        path = QDir(path).filePath(QString::fromLatin1(LampTestLog::FileName));
    LampLogContent content;
    QString error;
    if (!LampLog::read(path, &content, &error))
        return complaints.fail(QStringLiteral("%1: %2").arg(path, error));
    complaints.badLines(path, content.badLines);
    if (content.runs.isEmpty())
        return complaints.fail(QStringLiteral("%1: no record").arg(path));
    const QList<LampTotal> lamps = LampLog::totals(content.runs, options.limitHours);
    out << (parser.isSet(QStringLiteral("json"))
                ? ReportText::lampJson(lamps)
                : ReportText::lampTable(lamps, options.limitHours));
    for (const LampTotal& t : lamps)
        if (t.overLimit)
            return 1;
    return 0;
}

int reportRuns(const QCommandLineParser& parser, const Options& options, LocalClock& clock,
               QTextStream& out, Complaints& complaints) {
    QList<Run> runs;
    bool failed = false;
    for (const QString& path : parser.positionalArguments()) {
        RunFileContent content;
        QString error;
        if (!RunFileReader::read(path, clock, &content, &error)) {
            complaints.fail(QStringLiteral("%1: %2").arg(path, error));
            failed = true;
            continue;
        }
        complaints.badLines(path, content.badLines);
        if (content.records.isEmpty()) {
            complaints.fail(QStringLiteral("%1: no record").arg(path));
            failed = true;
            continue;
        }
        const QList<Run> found =
            RunSplit::split(content, options.gapSeconds, options.from, options.to);
        if (found.isEmpty())
            complaints.note(QStringLiteral("%1: no record inside --from and --to").arg(path));
        runs += found;
    }
    if (failed)
        return Failed;
    if (runs.isEmpty())
        return complaints.fail(QStringLiteral("no record inside --from and --to"));

    QList<RunSummary> summaries;
    for (const Run& run : runs)
        summaries.append(RunSummarise::summarise(run, options.bandFraction));
    out << (parser.isSet(QStringLiteral("json")) ? ReportText::runJson(summaries)
                                                 : ReportText::runTable(summaries));
    out.flush();
    QString error;
    if (parser.isSet(QStringLiteral("png")) &&
        !ReportPictures::writePngs(runs, summaries, options.bandFraction,
                                   parser.value(QStringLiteral("png")), &error))
        return complaints.fail(error);
    if (parser.isSet(QStringLiteral("pdf")) &&
        !ReportPictures::writePdf(runs, summaries, options.bandFraction,
                                  parser.value(QStringLiteral("pdf")), &error))
        return complaints.fail(error);
    return 0;
}

} // namespace

namespace ReportCommand {

int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    Complaints complaints(err);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "How well a run held its current, from its run files; or each lamp's burning hours, "
        "from LampInfo.csv.\n\n"
        "  tessaline-report RUNFILE... [--from T] [--to T] [--gap S] [--band P] [--png FILE] "
        "[--pdf FILE] [--json]\n"
        "  tessaline-report --lamps DATAFOLDER [--limit HOURS] [--json]\n\n"
        "Times T are local times as the files write them: \"yyyy/mm/dd hh:mm:ss\".\n"
        "Exit status: 0; 1 when a lamp is past --limit; 2 when no report can be made."));
    CommandLine::addHelpAndVersion(parser);
    parser.addPositionalArgument(QStringLiteral("RUNFILE"), QStringLiteral("Run files to report."),
                                 QStringLiteral("RUNFILE..."));
    parser.addOption({QStringLiteral("from"), QStringLiteral("Only records from this time on."),
                      QStringLiteral("T")});
    parser.addOption({QStringLiteral("to"), QStringLiteral("Only records up to this time."),
                      QStringLiteral("T")});
    parser.addOption({QStringLiteral("gap"),
                      QStringLiteral("More seconds than this between two records start a new run "
                                     "(default 30)."),
                      QStringLiteral("SECONDS")});
    parser.addOption({QStringLiteral("band"),
                      QStringLiteral("The band to count passes in, in percent of the calibrated "
                                     "shunt voltage (default 0.0014, the regulation's own)."),
                      QStringLiteral("PERCENT")});
    parser.addOption({QStringLiteral("png"),
                      QStringLiteral("Draw each run into a PNG (FILE-1.png, FILE-2.png, ... for "
                                     "several)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("pdf"), QStringLiteral("A PDF with one page a run."),
                      QStringLiteral("FILE")});
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("One JSON document instead of the table.")});
    parser.addOption({QStringLiteral("lamps"),
                      QStringLiteral("Burning hours of each lamp in DATAFOLDER's LampInfo.csv."),
                      QStringLiteral("DATAFOLDER")});
    parser.addOption({QStringLiteral("limit"),
                      QStringLiteral("Mark the lamps that have burned longer (exit status 1)."),
                      QStringLiteral("HOURS")});
    if (!parser.parse(arguments))
        return complaints.usage(parser.errorText());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        const QString text = parser.isSet(QStringLiteral("help"))
                                 ? CommandLine::helpText(parser, QStringLiteral("tessaline-report"))
                                 : BuildVersion::text(QStringLiteral("tessaline-report"));
        out << text << (text.endsWith(u'\n') ? "" : "\n");
        return 0;
    }
    for (const QString& name : parser.optionNames())
        if (parser.values(name).size() > 1)
            return complaints.usage(QStringLiteral("--%1 is given more than once").arg(name));

    LocalClock clock;
    Options options;
    if (parser.isSet(QStringLiteral("from"))) {
        options.from = wallInstant(parser.value(QStringLiteral("from")), clock, false);
        if (!options.from)
            return complaints.usage(QStringLiteral("--from takes a time \"yyyy/mm/dd hh:mm:ss\""));
    }
    if (parser.isSet(QStringLiteral("to"))) {
        options.to = wallInstant(parser.value(QStringLiteral("to")), clock, true);
        if (!options.to)
            return complaints.usage(QStringLiteral("--to takes a time \"yyyy/mm/dd hh:mm:ss\""));
    }
    if (parser.isSet(QStringLiteral("gap"))) {
        bool ok = false;
        options.gapSeconds = parser.value(QStringLiteral("gap")).toLongLong(&ok);
        if (!ok || options.gapSeconds < 0)
            return complaints.usage(QStringLiteral("--gap takes a whole number of seconds"));
    }
    if (parser.isSet(QStringLiteral("band"))) {
        const std::optional<double> percent = number(parser.value(QStringLiteral("band")));
        if (!percent || !(*percent > 0))
            return complaints.usage(QStringLiteral("--band takes a percentage above 0"));
        options.bandFraction = *percent / 100.0;
    }
    if (parser.isSet(QStringLiteral("limit"))) {
        options.limitHours = number(parser.value(QStringLiteral("limit")));
        if (!options.limitHours || *options.limitHours < 0)
            return complaints.usage(QStringLiteral("--limit takes a number of hours"));
    }

    if (parser.isSet(QStringLiteral("lamps"))) {
        if (!parser.positionalArguments().isEmpty())
            return complaints.usage(QStringLiteral("--lamps reads LampInfo.csv only, no run file"));
        for (const char* runOnly : {"from", "to", "gap", "band", "png", "pdf"})
            if (parser.isSet(QString::fromLatin1(runOnly)))
                return complaints.usage(QStringLiteral("--%1 is for run files, not --lamps")
                                            .arg(QLatin1String(runOnly)));
        return reportLamps(parser, options, out, complaints);
    }
    if (parser.isSet(QStringLiteral("limit")))
        return complaints.usage(QStringLiteral("--limit is for --lamps"));
    if (parser.positionalArguments().isEmpty())
        return complaints.usage(QStringLiteral("no run file named"));
    return reportRuns(parser, options, clock, out, complaints);
}

} // namespace ReportCommand
