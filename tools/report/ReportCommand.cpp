/*
 * Reads the command line of tessaline-report, turns it into checked options and runs one of four
 * reports: verifying run files against their sheets, burning hours from the lamp log, the history
 * of a Data folder's lamps, or the runs of the named files. The parser is set up and read first,
 * then values are checked, then combinations, and only then is a report started, so the report
 * functions need not check options again. Run files are split into whole runs and judged for
 * stability through one shared cache per folder before anything is cut or summarised. Reports go
 * to the output stream and complaints to the error stream, and the returned number becomes the
 * exit status.
 */
#include "report/ReportCommand.h"

#include "common/NumberParse.h"
#include "launch/BuildVersion.h"
#include "launch/CommandLine.h"
#include "record/SheetCheck.h"
#include "record/SheetFile.h"
#include "regulation/Regulation.h"
#include "report/LampHistory.h"
#include "report/LampLog.h"
#include "report/LampsIni.h"
#include "report/LocalClock.h"
#include "report/RecordFacts.h"
#include "report/RecordPage.h"
#include "report/RecordText.h"
#include "report/ReportPictures.h"
#include "report/ReportText.h"
#include "report/RunCurrent.h"
#include "report/RunFileReader.h"
#include "report/RunLogReader.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"
#include "safety/EventLog.h"
#include "safety/LampTestLog.h"
#include "settings/ShuntRegister.h"
#include "station/StationSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <cmath>
#include <optional>

namespace {

// Kept apart from 1, which the reports return when they were made but a lamp is past its limit. A
// calling script can so tell a finding from a missing report.
constexpr int Failed = 2;
// In percent, not a fraction. The help text of --ageing spells the same 0.5 out, so the two must
// be changed together.
constexpr double DefaultAgeingPct = 0.5;

struct Options {
    RunSplit::Window window;
    qint64 gapSeconds = RunSplit::DefaultGapSeconds;
    // A fraction of the shunt voltage, although --band is typed in percent; readOptions divides by
    // 100.
    double bandFraction = Regulation::BandFactor;
    // Empty when --limit is not given, which is not the same as a limit of 0 hours.
    std::optional<double> limitHours;
    // The stability rule's figures the command line gives; Station.ini gives the others.
    std::optional<double> stableWindowMinutes;
    // Empty leaves the figure to Station.ini. A plain double could not tell "not given" from a
    // drift of 0, which the option accepts.
    std::optional<double> stableDriftPct;
    double ageingPct = DefaultAgeingPct;
};

// Everything said to the user beside the report itself goes through here to the error stream, so
// that a table or JSON document on the output stream stays whole. The stream is held by reference
// and must outlive this object.
class Complaints {
public:
    explicit Complaints(QTextStream& err) : err_(err) {}
    // Returns the exit status so that a caller can complain and leave in one statement. The value
    // may also be dropped, as reportRuns does to go on to its next file.
    int fail(const QString& why) {
        err_ << "tessaline-report: " << why << '\n';
        return Failed;
    }
    // For a command line that cannot be taken, as against fail(), which is for a report that could
    // not be made; both give the same status.
    int usage(const QString& why) {
        err_ << CommandLine::refusal(QStringLiteral("tessaline-report"), why);
        return Failed;
    }
    // Skipped lines do not touch the exit status: the report is made from the lines that could be
    // read.
    void badLines(const QString& path, const QList<BadLine>& lines) {
        for (const BadLine& b : lines)
            err_ << path << ':' << b.line << ": skipped: " << b.why << '\n';
    }
    // Returns nothing on purpose of use: a note never decides the exit status by itself.
    void note(const QString& text) { err_ << "tessaline-report: " << text << '\n'; }

private:
    QTextStream& err_;
};

std::optional<double> number(const QString& text) {
    return NumberText::parseNumber(text);
}

// "yyyy/mm/dd hh:mm:ss" on the machine's clock; the later reading of an hour the clock
// went back for the end of a window, the earlier for its start.
std::optional<qint64> wallInstant(const QString& text, LocalClock& clock, bool latest) {
    // Several blanks between date and time are accepted, since empty parts are dropped, but there
    // must be exactly two parts: a date without a time is refused rather than taken as midnight.
    const QStringList parts = text.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    // Parsed by the run file reader's own functions, so the command line takes dates and times as
    // the run files write them.
    const QDate date = RunFileReader::dateOf(parts[0]);
    const QTime time = RunFileReader::timeOf(parts[1]);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // When clocks go back from 03:00 to 02:00, 02:30 comes twice. As a start it gives the first
    // 02:30 and as an end the second, so a window from 02:30 to 02:30 spans the whole hour between
    // them.
    return clock.instant(date, time, latest);
}

// What the run files of a Data folder are judged by: its program folder's Station.ini and the
// command line, and the run lines of its Events.log. Each folder is read once, and what it
// holds that cannot be used is said once.
class Folders {
public:
    Folders(const Options& options, LocalClock& clock, Complaints& complaints)
        : options_(options), clock_(clock), complaints_(complaints) {}

    // Builds the rule in layers: the built-in defaults, then Station.ini's figures, then the
    // command line's. The finished rule is cached, which holds good because the options do not
    // change while a report is made.
    StabilityRule rule(const QString& dataFolder) {
        // The absolute path is the key, so "Data" and "./Data" share one entry and the folder's
        // problems are not told twice.
        const QString key = QDir(dataFolder).absolutePath();
        if (!rules_.contains(key)) {
            // For a folder not named Data, Station.ini is not looked for at all, and the defaults
            // stand until the options below change them.
            StabilityRule rule;
            // A run file's Data folder lies in its program folder, which holds Station.ini.
            if (QDir(key).dirName().compare(QLatin1String("Data"), Qt::CaseInsensitive) == 0) {
                // Read as the programs read it, /etc/tessaline/Station.ini first.
                const StationSettings::LampSection lamp =
                    StationSettings::readLampRule(QFileInfo(key).path());
                rule = lamp.rule;
                for (const QString& p : lamp.problems)
                    complaints_.note(p);
            }
            // Each figure is replaced on its own: with --stable-window 5 alone, the drift stays
            // what Station.ini or the default made it.
            if (options_.stableWindowMinutes)
                rule.windowMinutes = *options_.stableWindowMinutes;
            if (options_.stableDriftPct)
                rule.driftPctPerMinute = *options_.stableDriftPct;
            rules_.insert(key, rule);
        }
        return rules_.value(key);
    }

    // Gives the part of the folder's Events.log that concerns this run file. The log is read once
    // for the folder and then asked by the file's bare name.
    RunLog log(const QString& runFile) {
        const QFileInfo info(runFile);
        const QString key = info.absolutePath();
        if (!logs_.contains(key)) {
            // Used only in the messages below; the reader is given the folder.
            const QString path = QDir(key).filePath(QString::fromLatin1(EventLog::FileName));
            const Result<RunLogs> logs = RunLogReader::read(key, clock_);
            if (!logs)
                complaints_.note(
                    QStringLiteral("%1: %2; runs split by --gap alone, no line failure known")
                        .arg(path, logs.why()));
            else
                complaints_.badLines(path, logs->badLines);
            // A failed read is stored too, as an empty set of logs. Without that, each further run
            // file of the folder would read the log again and repeat the note.
            logs_.insert(key, logs.valueOr({}));
        }
        return logs_.value(key).of(info.fileName());
    }

    // The whole runs of one run file, judged for stability.
    QList<Run> wholeRuns(const RunFileContent& content) {
        // Needs content with at least one record, which both callers check first. Where the log
        // says nothing about the file, the gap in seconds decides where one run ends and the next
        // begins.
        QList<Run> runs = RunSplit::wholeRuns(content, options_.gapSeconds, log(content.path));
        const QString folder = QFileInfo(content.path).absolutePath();
        const StabilityRule r = rule(folder);
        // The runs are changed in place, hence the reference that is not const; --from stable
        // later relies on the moment found here.
        for (Run& run : runs) {
            RunSplit::markStable(run, r);
            // The lamp in the file's name wins over the one in the log. The user is told, with the
            // log's line number, because the hours and history of a lamp depend on which name is
            // right.
            if (run.conflict)
                complaints_.note(
                    QStringLiteral("%1:%2: names lamp \"%3\" for the run of %4 from "
                                   "%5, the file's name lamp \"%6\"; taken as %6")
                        .arg(QDir(folder).filePath(QString::fromLatin1(EventLog::FileName)))
                        .arg(run.conflict->logLine)
                        .arg(run.conflict->logLamp, QFileInfo(run.file).fileName(),
                             RunSummarise::wallTime(run.records.first()), run.conflict->fileLamp));
        }
        return runs;
    }

private:
    // Options, clock and complaints are borrowed from the caller and must outlive this object.
    const Options& options_;
    LocalClock& clock_;
    Complaints& complaints_;
    // Both maps are keyed by the absolute path of the Data folder, not by run file.
    QMap<QString, StabilityRule> rules_;
    QMap<QString, RunLogs> logs_;
};

// Returns 0, 1 when a lamp is over the limit, or 2 when the log cannot be read or holds no record.
int reportLamps(const QCommandLineParser& parser, const Options& options, QTextStream& out,
                Complaints& complaints) {
    QString path = parser.value(QStringLiteral("lamps"));
    // A path that is no folder is taken as the log file itself, so a copy under another name can
    // be read as well.
    if (QFileInfo(path).isDir())
        path = QDir(path).filePath(QString::fromLatin1(LampTestLog::FileName));
    const Result<LampLogContent> read = LampLog::read(path);
    if (!read)
        return complaints.fail(QStringLiteral("%1: %2").arg(path, read.why()));
    const LampLogContent& content = read.value();
    complaints.badLines(path, content.badLines);
    // The skipped lines have been listed by now, so a log in which no line was usable still
    // explains itself before this failure.
    if (content.runs.isEmpty())
        return complaints.fail(QStringLiteral("%1: no record").arg(path));
    const QList<LampTotal> lamps = LampLog::totals(content.runs, options.limitHours);
    out << (parser.isSet(QStringLiteral("json"))
                ? ReportText::lampJson(lamps)
                : ReportText::lampTable(lamps, options.limitHours));
    // Looked at only after the table is written: status 1 comes with a complete report.
    for (const LampTotal& t : lamps)
        if (t.overLimit)
            return 1;
    return 0;
}

int reportRuns(const QCommandLineParser& parser, const Options& options, LocalClock& clock,
               QTextStream& out, Complaints& complaints) {
    // One object for all the files, so files from the same folder share its Station.ini and
    // Events.log.
    Folders folders(options, clock, complaints);
    QList<Run> runs;
    bool failed = false;
    // A file that fails does not end the loop. One call so names every unusable file, though no
    // report follows when there was one.
    for (const QString& path : parser.positionalArguments()) {
        const Result<RunFileContent> read = RunFileReader::read(path, clock);
        if (!read) {
            complaints.fail(QStringLiteral("%1: %2").arg(path, read.why()));
            failed = true;
            continue;
        }
        const RunFileContent& content = read.value();
        complaints.badLines(path, content.badLines);
        if (content.records.isEmpty()) {
            complaints.fail(QStringLiteral("%1: no record").arg(path));
            failed = true;
            continue;
        }
        // Stability is judged on whole runs, before the window is applied. The rule looks back
        // over minutes of records, and a window cut first could take away just those it needs.
        const QList<Run> whole = folders.wholeRuns(content);
        if (options.window.fromStable)
            for (const Run& run : whole)
                if (!run.stableAt)
                    complaints.note(QStringLiteral("%1: the run from %2 never became stable")
                                        .arg(path, RunSummarise::wallTime(run.records.first())));
        // A file with nothing inside the window is only noted here; it becomes a failure further
        // down if no file has anything left.
        const QList<Run> found = RunSplit::window(whole, options.window);
        if (found.isEmpty())
            complaints.note(QStringLiteral("%1: no record inside --from and --to").arg(path));
        runs += found;
    }
    // Nothing has been written to the output yet, so a report that lacks some of the named files
    // is never mistaken for a full one.
    if (failed)
        return Failed;
    if (runs.isEmpty())
        return complaints.fail(QStringLiteral("no record inside --from and --to"));

    // The summaries, and the facts and additions filled below, keep the order of the runs: entry i
    // of each belongs to run i, and the writers are handed them on that footing.
    QList<RunSummary> summaries;
    for (const Run& run : runs)
        summaries.append(RunSummarise::summarise(run, options.bandFraction));
    // The calibration record of each run: a run file changed after its run shows in every
    // report of it.
    RecordGatherer gatherer(clock, [&](const QString& text) { complaints.note(text); });
    QList<RecordFacts> facts;
    QList<RunAdditions> additions;
    QStringList changed;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        const Run& run = runs[i];
        facts.append(gatherer.facts(run));
        // Changes the summary in place, so it has to come before the table and the pictures are
        // made from the summaries.
        RecordText::takeProgramFromSheet(summaries[i], facts.last());
        additions.append(RecordText::additions(facts.last()));
        // A file with three runs yields the same verdict three times; the list of files already
        // named cuts that to one note. The exit status is not changed by it: only --verify answers
        // with 1 for a changed file.
        if (facts.last().integrity.kind == SheetVerdict::Kind::Changed &&
            !changed.contains(run.file)) {
            changed << run.file;
            complaints.note(QStringLiteral("%1: %2").arg(run.file, facts.last().integrity.text()));
        }
    }
    out << (parser.isSet(QStringLiteral("json")) ? ReportText::runJson(summaries, additions)
                                                 : ReportText::runTable(summaries, additions));
    // The table is handed on before any picture is tried, so it is there even when a picture
    // cannot be written.
    out.flush();
    // PNG, PDF and record are written in this order, and the first that fails ends the command,
    // leaving the later ones unwritten.
    if (parser.isSet(QStringLiteral("png")))
        if (const Result<void> written =
                ReportPictures::writePngs(runs, summaries, options.bandFraction,
                                          parser.value(QStringLiteral("png")), additions);
            !written)
            return complaints.fail(written.why());
    if (parser.isSet(QStringLiteral("pdf")))
        if (const Result<void> written =
                ReportPictures::writePdf(runs, summaries, options.bandFraction,
                                         parser.value(QStringLiteral("pdf")), additions,
                                         [&](QPainter& painter, const QRect& page, qsizetype i) {
                                             // The index must be the run's place in the list of
                                             // runs, since the facts are looked up by it. The
                                             // lambda refers to the local lists and is good only
                                             // for the length of this call.
                                             RecordPage::drawCurrentPage(painter, page, facts[i]);
                                         });
            !written)
            return complaints.fail(written.why());
    if (parser.isSet(QStringLiteral("record")))
        if (const Result<void> written =
                RecordPage::write(runs, summaries, facts, options.bandFraction,
                                  parser.value(QStringLiteral("record")));
            !written)
            return complaints.fail(written.why());
    return 0;
}

// Files of a Data folder that are no run file by their name: the lamp test log, the event
// log, what the lab says of its lamps, and each run file's sheet.
bool otherFile(const QString& name) {
    // These names are compared without regard to case, while the sheet's suffix below must match
    // exactly.
    for (const char* known : {LampTestLog::FileName, EventLog::FileName, LampsIni::FileName})
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    // A run's sheet, and what is left of one being written or kept aside.
    return name.contains(QLatin1String(Sheet::Suffix) + u'.') ||
           name.endsWith(QLatin1String(Sheet::Suffix));
}

// Each run file against its sheet: the verdict alone for one file, each with its file for
// several. Exit 1 when any changed, else 2 when any cannot be verified.
int verifyRuns(const QCommandLineParser& parser, QTextStream& out) {
    // misfit() has made sure that there is at least one file; an empty list would come out as 0,
    // the status for unchanged.
    const QStringList files = parser.positionalArguments();
    int status = 0;
    for (const QString& file : files) {
        const SheetVerdict v = SheetCheck::verify(file);
        out << (files.size() == 1 ? v.text() : QStringLiteral("%1: %2").arg(file, v.text()))
            << '\n';
        // The worst status is not the highest number. Verdicts of 2, 1 and 0 give 1, because a
        // changed file outweighs one that cannot be verified; 0, 2 and 0 give 2. Once the status
        // is 1 it stays so, whereas the maximum alone would let a later 2 cover it.
        if (v.exitStatus() == 1 || status == 1)
            status = 1;
        else
            status = std::max(status, v.exitStatus());
    }
    return status;
}

// Files left out of a history, one line a kind however many: a Data folder may hold
// thousands.
class LeftOut {
public:
    // The kind is the full text of the reason, so files that failed for different reasons are told
    // on different lines.
    void add(const QString& kind, const QString& file) {
        if (!files_.contains(kind))
            kinds_.append(kind);
        files_[kind].append(file);
    }
    // One file is named in full; of 40 with the same reason the line gives the number and the
    // first name.
    void tell(Complaints& complaints) const {
        for (const QString& kind : kinds_) {
            const QStringList& files = files_.value(kind);
            complaints.note(files.size() == 1
                                ? QStringLiteral("%1: %2; left out").arg(files.first(), kind)
                                : QStringLiteral("%1 files (%2, ...): %3; left out")
                                      .arg(files.size())
                                      .arg(files.first(), kind));
        }
    }

private:
    // Keeps the order in which the kinds first turned up, which the map alone would lose because
    // it sorts by key.
    QStringList kinds_;
    QMap<QString, QStringList> files_;
};

// Why `dataFolder` cannot be the folder of a history; nothing when it can.
std::optional<QString> noDataFolder(const QString& dataFolder) {
    // Asked before the folder is listed, because QDir gives an empty list for a folder it cannot
    // read, and that would look like a folder without run files.
    const QFileInfo info(dataFolder);
    if (!info.exists())
        return QStringLiteral("%1: no such folder").arg(dataFolder);
    if (!info.isDir())
        return QStringLiteral("%1: a file, not a folder (give the Data folder that holds the run "
                              "files)")
            .arg(dataFolder);
    // For a folder, the right to execute is the right to reach the files inside it; with the right
    // to read alone the names could be listed but not the files opened.
    if (!info.isReadable() || !info.isExecutable())
        return QStringLiteral("%1: a folder that cannot be read").arg(dataFolder);
    return std::nullopt;
}

// Works in three steps: gather the whole runs of the folder, add what the lamp log, Lamps.ini and
// the shunt register say, then build, filter and write the history. Only the folder itself and its
// run files are indispensable; the other sources are noted when they are missing.
int reportHistory(const QCommandLineParser& parser, const Options& options, LocalClock& clock,
                  QTextStream& out, Complaints& complaints) {
    const QString dataFolder = parser.value(QStringLiteral("history"));
    if (const std::optional<QString> why = noDataFolder(dataFolder))
        return complaints.fail(*why);
    Folders folders(options, clock, complaints);

    QList<Run> runs;
    LeftOut leftOut;
    // Subfolders and hidden files are not listed. Sorting by name makes the order of the notes the
    // same from one call to the next.
    const QFileInfoList files = QDir(dataFolder).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& file : files) {
        if (otherFile(file.fileName()))
            continue;
        // Only the first line of a file of another kind is read, however large it is.
        const Result<bool> runFile = RunFileReader::startsAsRunFile(file.filePath());
        // Unlike a run file named on the command line, one that cannot be read here is left out
        // and the history goes on without it.
        if (!runFile) {
            leftOut.add(QStringLiteral("cannot be read (%1)").arg(runFile.why()), file.filePath());
            continue;
        }
        if (!runFile.value()) {
            leftOut.add(QStringLiteral("no run file (its first line is no run file's header)"),
                        file.filePath());
            continue;
        }
        // Opens the file a second time, now in full, so it can still fail after its first line was
        // read well.
        const Result<RunFileContent> read = RunFileReader::read(file.filePath(), clock);
        if (!read) {
            leftOut.add(QStringLiteral("cannot be read (%1)").arg(read.why()), file.filePath());
            continue;
        }
        const RunFileContent& content = read.value();
        complaints.badLines(file.filePath(), content.badLines);
        if (content.records.isEmpty()) {
            leftOut.add(QStringLiteral("a run file without a record"), file.filePath());
            continue;
        }
        // No window is applied: misfit() refuses --from and --to with a history.
        runs += folders.wholeRuns(content);
    }
    // Told before the check for an empty list, so that the reasons come ahead of the failure when
    // every file was left out.
    leftOut.tell(complaints);
    if (runs.isEmpty())
        return complaints.fail(QStringLiteral("%1: no run file").arg(dataFolder));

    std::optional<LampLogContent> log;
    const QString logPath = QDir(dataFolder).filePath(QString::fromLatin1(LampTestLog::FileName));
    // The result stays in scope in the else branch, which takes the reason from it. The log is
    // then left empty, and the history is built without it.
    if (const Result<LampLogContent> read = LampLog::read(logPath)) {
        complaints.badLines(logPath, read->badLines);
        log = read.value();
    } else {
        complaints.note(QStringLiteral("%1: %2; no lamp for a run whose file names none, and "
                                       "nothing to check the hours against")
                            .arg(logPath, read.why()));
    }
    QStringList problems;
    const QMap<QString, LampFacts> facts = LampsIni::read(dataFolder, &problems);
    for (const QString& p : problems)
        complaints.note(p);
    // The register lies in the program folder that holds the Data folder.
    const QString programFolder = QFileInfo(QDir(dataFolder).absolutePath()).path();
    // The program folder is taken from the absolute path because DATAFOLDER may be given as ".",
    // whose own parent would come out as "." again.
    const RunCurrent currents = RunCurrent::ofProgramFolder(programFolder);
    if (!currents.knowsAny())
        complaints.note(
            QStringLiteral("%1: no shunt register with a system; no run's current is "
                           "known, and runs are compared at their CalShuntVoltage")
                .arg(QDir(programFolder).filePath(QString::fromLatin1(ShuntRegister::FileName))));

    // Built from all the runs, even with --lamp; the choice of one lamp is made on the finished
    // history, so the notes below may speak of other lamps too.
    const LampHistoryReport history =
        LampHistory::build(runs, log, facts, currents, options.ageingPct);
    for (const QString& note : history.notes)
        complaints.note(note);
    // A copy, because the choice of one lamp replaces the list while the history itself is const.
    QList<LampHistoryEntry> lamps = history.lamps;
    if (parser.isSet(QStringLiteral("lamp"))) {
        const QString name = parser.value(QStringLiteral("lamp"));
        QList<LampHistoryEntry> kept;
        // The name must match exactly, case included. An entry without a name is never chosen, so
        // an empty --lamp ends in the failure below instead of picking the runs whose lamp is
        // unknown.
        for (const LampHistoryEntry& lamp : lamps)
            if (!lamp.lamp.isEmpty() && lamp.lamp == name)
                kept.append(lamp);
        if (kept.isEmpty())
            return complaints.fail(
                QStringLiteral("%1: no run of the lamp %2").arg(dataFolder, name));
        lamps = kept;
    }
    out << (parser.isSet(QStringLiteral("json"))
                ? ReportText::historyJson(lamps)
                : ReportText::historyTable(lamps, options.ageingPct));
    out.flush();

    const bool pictures =
        parser.isSet(QStringLiteral("png")) || parser.isSet(QStringLiteral("pdf"));
    // One lamp with a name and something to plot is enough. The table is already out when this is
    // found wanting, so status 2 can follow a printed table.
    bool drawable = false;
    for (const LampHistoryEntry& lamp : lamps)
        drawable =
            drawable || (!lamp.lamp.isEmpty() && !HistoryPlot(lamp, options.ageingPct).isEmpty());
    if (pictures && !drawable)
        return complaints.fail(QStringLiteral("no lamp has a stable run to draw"));
    // A picture that cannot be written ends with 2, even if a lamp is past the ageing limit, since
    // the limit is looked at last.
    if (parser.isSet(QStringLiteral("png")))
        if (const Result<void> written = ReportPictures::writeHistoryPngs(
                lamps, options.ageingPct, parser.value(QStringLiteral("png")));
            !written)
            return complaints.fail(written.why());
    if (parser.isSet(QStringLiteral("pdf")))
        if (const Result<void> written = ReportPictures::writeHistoryPdf(
                lamps, options.ageingPct, parser.value(QStringLiteral("pdf")));
            !written)
            return complaints.fail(written.why());
    // A lamp without a reference has no verdict: the table says why, and that is no failure.
    for (const LampHistoryEntry& lamp : lamps)
        if (lamp.overAgeing)
            return 1;
    // With --lamp only the chosen lamp counts; others past the limit do not change the status.
    return 0;
}

// Declares every option that readOptions() and misfit() later look up by its name as text. A name
// changed here must be changed there too, as the compiler cannot see the difference. The defaults
// in the help are plain text as well and have to follow the constants by hand.
void describeOptions(QCommandLineParser& parser) {
    // The two lines after Qt's usage line are the other two ways of calling it, each on one
    // line and led by "or:", which the manual page takes for its synopsis; the exit status is
    // a paragraph of its own.
    parser.setApplicationDescription(QStringLiteral(
        "  or:  tessaline-report RUNFILE... --verify\n"
        "  or:  tessaline-report --lamps DATAFOLDER [--limit HOURS] [--json]\n"
        "  or:  tessaline-report --history DATAFOLDER [--lamp NAME] [--ageing PCT] [options]\n"
        "\n"
        "How well a run held its current, from its run files; each lamp's burning hours, from "
        "LampInfo.csv; or each lamp's runs across a Data folder, with when it became stable "
        "and how its stable voltage changed.\n\n"
        "Times T are local times as the files write them: \"yyyy/mm/dd hh:mm:ss\". The lamp "
        "is stable once the least-squares slope of its voltage over the last MIN minutes is "
        "within PCT percent a minute; Station.ini ([lamp] stable_window_min, "
        "stable_drift_pct_per_min; /etc/tessaline/ first, then the program folder's, as the "
        "programs read it) sets the rule where these options do not (default 10 minutes, "
        "0.01 %/min; a value it cannot use keeps its default). The Events.log beside a run file "
        "splits it into its "
        "runs; --gap does where the log says nothing. Each run's current through the shunt and "
        "its expanded uncertainty (k = 2) come from the run's sheet (Data/RUNFILE.sheet) and "
        "Certificates.ini (/etc/tessaline/ first, then the program folder's); every report says "
        "whether the run file is unchanged since the run.\n\n"
        "Exit status: 0; 1 when a lamp is past --limit or --ageing; 2 when no report can be "
        "made. With --verify: 0 unchanged since the run, 1 changed after it, 2 cannot be "
        "verified."));
    // Declares the help and version options that run() asks for.
    CommandLine::addHelpAndVersion(parser);
    // Anything that is not an option counts as a run file, whichever report is asked for; misfit()
    // refuses such names where a folder is read.
    parser.addPositionalArgument(QStringLiteral("RUNFILE"), QStringLiteral("Run files to report."),
                                 QStringLiteral("RUNFILE..."));
    parser.addOption({QStringLiteral("from"),
                      QStringLiteral("Only records from this time on; \"stable\": from the moment "
                                     "each run's lamp became stable."),
                      QStringLiteral("T")});
    parser.addOption({QStringLiteral("to"), QStringLiteral("Only records up to this time."),
                      QStringLiteral("T")});
    parser.addOption({QStringLiteral("gap"),
                      QStringLiteral("More seconds than this between two records start a new run "
                                     "where Events.log says nothing (default 30)."),
                      QStringLiteral("SECONDS")});
    parser.addOption({QStringLiteral("band"),
                      QStringLiteral("The band to count passes in, in percent of the calibrated "
                                     "shunt voltage (default 0.0014, the regulation's own)."),
                      QStringLiteral("PERCENT")});
    parser.addOption({QStringLiteral("stable-window"),
                      QStringLiteral("Minutes of records the stability rule looks back over "
                                     "(default 10, or Station.ini's)."),
                      QStringLiteral("MIN")});
    parser.addOption({QStringLiteral("stable-drift"),
                      QStringLiteral("The most the lamp voltage may drift while stable, in "
                                     "percent a minute (default 0.01, or Station.ini's)."),
                      QStringLiteral("PCT")});
    parser.addOption({QStringLiteral("png"),
                      QStringLiteral("Draw each run, or with --history each lamp, into a PNG "
                                     "(FILE-1.png, FILE-2.png, ... for several)."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("pdf"),
                      QStringLiteral("A PDF with one page a run, or with --history a lamp."),
                      QStringLiteral("FILE")});
    parser.addOption({QStringLiteral("record"),
                      QStringLiteral("The calibration record of each run as a PDF: its sheet, its "
                                     "certificates, the current with its budget, its figures and "
                                     "plot, every deviation, the run file's integrity, lines to "
                                     "sign."),
                      QStringLiteral("FILE")});
    // No value name, so this is a plain switch, like --json; the other options here each take a
    // value.
    parser.addOption({QStringLiteral("verify"),
                      QStringLiteral("Whether each run file is unchanged since its run, against "
                                     "its sheet.")});
    parser.addOption(
        {QStringLiteral("json"), QStringLiteral("One JSON document instead of the table.")});
    parser.addOption({QStringLiteral("lamps"),
                      QStringLiteral("Burning hours of each lamp in DATAFOLDER's LampInfo.csv."),
                      QStringLiteral("DATAFOLDER")});
    parser.addOption({QStringLiteral("limit"),
                      QStringLiteral("Mark the lamps that have burned longer (exit status 1)."),
                      QStringLiteral("HOURS")});
    parser.addOption({QStringLiteral("history"),
                      QStringLiteral("Each lamp across the run files of DATAFOLDER, one row a run "
                                     "in time order (with LampInfo.csv, Events.log and Lamps.ini "
                                     "there)."),
                      QStringLiteral("DATAFOLDER")});
    parser.addOption({QStringLiteral("lamp"),
                      QStringLiteral("With --history: only the lamp of this name."),
                      QStringLiteral("NAME")});
    parser.addOption({QStringLiteral("ageing"),
                      QStringLiteral("With --history: mark the lamps whose stable voltage has "
                                     "changed by more than this, in percent (default 0.5; exit "
                                     "status 1)."),
                      QStringLiteral("PERCENT")});
}

// The options' values; fails with why one is not usable.
Result<Options> readOptions(const QCommandLineParser& parser, LocalClock& clock) {
    // Starts from the defaults and overwrites only what was given, stopping at the first value
    // that cannot be used. Whether the options go together is not asked here.
    Options options;
    const auto value = [&](const char* name) { return parser.value(QString::fromLatin1(name)); };
    if (parser.isSet(QStringLiteral("from"))) {
        // With "stable" the start time stays empty and the flag stands in for it, as each run has
        // its own moment. Otherwise the assignment inside the condition both stores the time and
        // tests it: an empty result means the text was no time.
        if (value("from").trimmed() == QLatin1String("stable"))
            options.window.fromStable = true;
        else if (!(options.window.from = wallInstant(value("from"), clock, false)))
            return Failure(
                QStringLiteral("--from takes a time \"yyyy/mm/dd hh:mm:ss\" or \"stable\""));
    }
    // An end in a repeated hour takes the later reading, so the window does not stop an hour
    // early.
    if (parser.isSet(QStringLiteral("to")) &&
        !(options.window.to = wallInstant(value("to"), clock, true)))
        return Failure(QStringLiteral("--to takes a time \"yyyy/mm/dd hh:mm:ss\""));
    if (parser.isSet(QStringLiteral("gap"))) {
        bool ok = false;
        // A failed conversion yields 0, which is itself an allowed gap, so only the flag tells
        // "abc" from "0".
        options.gapSeconds = value("gap").toLongLong(&ok);
        if (!ok || options.gapSeconds < 0)
            return Failure(QStringLiteral("--gap takes a whole number of seconds"));
    }
    if (parser.isSet(QStringLiteral("band"))) {
        const std::optional<double> percent = number(value("band"));
        // Written as "not above 0" so that a value that is not a number, for which each comparison
        // is false, would be refused as well.
        if (!percent || !(*percent > 0))
            return Failure(QStringLiteral("--band takes a percentage above 0"));
        // From percent to fraction: 0.0014 becomes 0.000014, the scale the default is held in.
        options.bandFraction = *percent / 100.0;
    }
    if (parser.isSet(QStringLiteral("limit"))) {
        options.limitHours = number(value("limit"));
        // A limit of 0 hours is accepted, unlike a band or an ageing limit of 0.
        if (!options.limitHours || *options.limitHours < 0)
            return Failure(QStringLiteral("--limit takes a number of hours"));
    }
    if (parser.isSet(QStringLiteral("stable-window"))) {
        options.stableWindowMinutes = number(value("stable-window"));
        // The rule's own check judges the window, with a drift of 0 put in as a filler. This works
        // only as long as usable() accepts a drift of 0.
        if (!options.stableWindowMinutes ||
            !StabilityRule{*options.stableWindowMinutes, 0}.usable())
            return Failure(QStringLiteral("--stable-window takes minutes from %1 (three passes) "
                                          "up to %2")
                               .arg(StabilityRule::ShortestWindowMinutes)
                               .arg(StabilityRule::LongestWindowMinutes));
    }
    if (parser.isSet(QStringLiteral("stable-drift"))) {
        options.stableDriftPct = number(value("stable-drift"));
        // The same check the other way round: one minute fills in for the window, so usable() must
        // go on accepting a window of one minute, or every drift would be refused here.
        if (!options.stableDriftPct || !StabilityRule{1, *options.stableDriftPct}.usable())
            return Failure(
                QStringLiteral("--stable-drift takes a percentage a minute of 0 or more"));
    }
    if (parser.isSet(QStringLiteral("ageing"))) {
        const std::optional<double> percent = number(value("ageing"));
        if (!percent || !(*percent > 0))
            return Failure(QStringLiteral("--ageing takes a percentage above 0"));
        // Stays in percent, since the history and its texts take it that way.
        options.ageingPct = *percent;
    }
    return options;
}

// Which options go with which way of reporting; fails with why they do not all fit.
Result<void> misfit(const QCommandLineParser& parser) {
    // The checks go from the broadest conflict to the narrowest, and the first one found is the
    // only one told.
    const auto given = [&](const char* name) { return parser.isSet(QString::fromLatin1(name)); };
    const bool lamps = given("lamps");
    const bool history = given("history");
    if (lamps && history)
        return Failure(QStringLiteral("--lamps and --history are two reports; ask for one"));
    if ((lamps || history) && !parser.positionalArguments().isEmpty())
        return Failure(QStringLiteral("--%1 reads a Data folder, no run file named")
                           .arg(lamps ? QStringLiteral("lamps") : QStringLiteral("history")));
    if (given("verify")) {
        // Names every other option apart from help and version. A new option has to be added to
        // this list, or it would be accepted with --verify and silently do nothing.
        for (const char* other :
             {"from", "to", "gap", "band", "png", "pdf", "record", "json", "stable-window",
              "stable-drift", "lamps", "history", "limit", "lamp", "ageing"})
            if (given(other))
                return Failure(
                    QStringLiteral("--%1 is not for --verify").arg(QLatin1String(other)));
        if (parser.positionalArguments().isEmpty())
            return Failure(QStringLiteral("no run file named"));
        // The checks that follow concern the other reports and need not be made.
        return {};
    }
    if (history && given("record"))
        return Failure(QStringLiteral("--record is for run files, not --history"));
    // Of the options that take part in a report, only --limit and --json are left to go with
    // --lamps.
    if (lamps) {
        for (const char* runOnly : {"from", "to", "gap", "band", "png", "pdf", "record"})
            if (given(runOnly))
                return Failure(QStringLiteral("--%1 is for run files, not --lamps")
                                   .arg(QLatin1String(runOnly)));
        for (const char* other : {"stable-window", "stable-drift", "lamp", "ageing"})
            if (given(other))
                return Failure(QStringLiteral("--%1 is not for --lamps").arg(QLatin1String(other)));
    }
    // The gap and the stability options remain allowed, because a history splits and judges its
    // runs as the report of run files does.
    if (history)
        for (const char* other : {"from", "to", "band", "limit"})
            if (given(other))
                return Failure(
                    QStringLiteral("--%1 is not for --history").arg(QLatin1String(other)));
    // With --history the limit has been refused just above, so this catches it with run files.
    if (!lamps && given("limit"))
        return Failure(QStringLiteral("--limit is for --lamps"));
    if (!history)
        for (const char* historyOnly : {"lamp", "ageing"})
            if (given(historyOnly))
                return Failure(
                    QStringLiteral("--%1 is for --history").arg(QLatin1String(historyOnly)));
    // Guarantees reportRuns() at least one file to work on.
    if (!lamps && !history && parser.positionalArguments().isEmpty())
        return Failure(QStringLiteral("no run file named"));
    return {};
}

} // namespace

namespace ReportCommand {

// Returns the exit status instead of ending the program, and writes only to the two streams it is
// given.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    Complaints complaints(err);
    QCommandLineParser parser;
    describeOptions(parser);
    if (const Result<void> parsed = CommandLine::parse(parser, arguments); !parsed)
        return complaints.usage(parsed.why());
    // Answered before values and combinations are checked, so --help works without a run file.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("version"))) {
        const QString text = parser.isSet(QStringLiteral("help"))
                                 ? CommandLine::helpText(parser, QStringLiteral("tessaline-report"))
                                 : BuildVersion::text(QStringLiteral("tessaline-report"));
        // Ends the text with exactly one added newline, and only if it has none.
        out << text << (text.endsWith(u'\n') ? "" : "\n");
        return 0;
    }
    // The parser's value() gives the last of several values, so the first of two --from times
    // would be dropped without a word. Switches have no values and may be repeated.
    for (const QString& name : parser.optionNames())
        if (parser.values(name).size() > 1)
            return complaints.usage(QStringLiteral("--%1 is given more than once").arg(name));

    // One clock serves the options and the files, so the edges of the window and the times of the
    // records are worked out alike.
    LocalClock clock;
    const Result<Options> read = readOptions(parser, clock);
    if (!read)
        return complaints.usage(read.why());
    // Refers into the result above, which lives until this function returns; the report functions
    // hold on to the reference meanwhile.
    const Options& options = read.value();
    // Comes after the values are read, so "--lamps DATAFOLDER --band abc" complains of the band's
    // value, not of its being out of place.
    if (const Result<void> fits = misfit(parser); !fits)
        return complaints.usage(fits.why());
    // misfit() lets at most one of the three report options through, so the order of these tests
    // does not decide anything.
    if (parser.isSet(QStringLiteral("verify")))
        return verifyRuns(parser, out);
    if (parser.isSet(QStringLiteral("lamps")))
        return reportLamps(parser, options, out, complaints);
    if (parser.isSet(QStringLiteral("history")))
        return reportHistory(parser, options, clock, out, complaints);
    return reportRuns(parser, options, clock, out, complaints);
}

} // namespace ReportCommand
