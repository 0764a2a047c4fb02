/*
 * Puts together what a run's record holds beyond its figures, from the run file, its sheet, the
 * folder's event log and the program's certificates. What is read is kept in maps, so runs that
 * share a file or folder share one reading, and complaints about a sheet or a certificate book are
 * passed on once. The sheet's entry for the run names the shunt and the DVM, these pick the
 * certificates, and the certificates feed the budget, so the sheet is matched first. Deviations
 * come last, as they need the matched entry, and are merged into one list by time.
 */
#include "report/RecordFacts.h"

#include "common/NumberParse.h"
#include "common/RecordStyle.h"
#include "lamp/RunEvents.h"
#include "record/RegularFile.h"
#include "report/RunSummary.h"
#include "safety/EventLog.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// How far an event line may lie before the run's first record, and how long after its last
// the run's ramp-down and end may still be logged.
constexpr qint64 BeforeFirstS = 3;
constexpr qint64 AfterLastS = 300;
// A pass that read less than this share of the calibrated shunt voltage ran without current.
constexpr double DarkShare = RunSummarise::NoCurrentShare;

// Gives the parent of the folder "Data", in any case of letters, that holds the run file:
// /lab/prog/Data/run.txt gives /lab/prog. A run file kept elsewhere gives an empty string, which
// is then both the folder asked for and the key it is cached under.
QString programFolderOf(const QString& runFile) {
    const QDir data = QFileInfo(runFile).absoluteDir();
    if (data.dirName().compare(QLatin1String("Data"), Qt::CaseInsensitive) != 0)
        return {};
    return QFileInfo(data.absolutePath()).path();
}

QString isoDate(const QDate& d) {
    return d.isValid() ? d.toString(Qt::ISODate) : QStringLiteral("-");
}

// `absent` is used only when there is no source, and then number and dates stay empty. Otherwise
// the order of the tests decides: a calibration later than the run is reported before the interval
// is looked at, since such a certificate says nothing of that day. An invalid `day` skips the
// first test.
RecordFacts::Certificate certificateLine(const QString& what, const CertificateSource* c,
                                         const QDate& day, const QString& absent) {
    RecordFacts::Certificate line;
    line.what = what;
    if (!c) {
        line.state = absent;
        return line;
    }
    line.number = c->certificate.isEmpty() ? QStringLiteral("(no number)") : c->certificate;
    line.calibrated = isoDate(c->calibrated);
    line.due = c->due().isValid() ? isoDate(c->due()) : QStringLiteral("no interval given");
    if (day.isValid() && c->calibrated > day)
        line.state = QStringLiteral("calibrated after the run: not used");
    else if (c->pastInterval(day))
        line.state = QStringLiteral("PAST ITS INTERVAL on the run's day");
    else
        line.state = QStringLiteral("in force on the run's day");
    return line;
}

} // namespace

// The clock is held by reference and must outlive the gatherer.
RecordGatherer::RecordGatherer(LocalClock& clock, std::function<void(const QString&)> note)
    : clock_(clock), note_(std::move(note)) {}

SheetVerdict RecordGatherer::integrity(const QString& runFile) {
    // The absolute path is the key, so one file reached by two relative paths is hashed once. The
    // verdict stands for the gatherer's life, even if the file changes meanwhile.
    const QString key = QFileInfo(runFile).absoluteFilePath();
    if (!verdicts_.contains(key))
        verdicts_.insert(key, SheetCheck::verify(key));
    return verdicts_.value(key);
}

const std::optional<Sheet>& RecordGatherer::sheet(const QString& runFile) {
    const QString key = QFileInfo(runFile).absoluteFilePath();
    if (!sheets_.contains(key)) {
        const Result<Sheet> read = Sheet::read(Sheet::pathFor(key));
        // A run without a sheet is ordinary and passes in silence; a sheet that is there but
        // cannot be read is reported.
        if (!read && !read.missing())
            note_(QStringLiteral("%1: %2; the run's sheet says nothing")
                      .arg(Sheet::pathFor(key), read.why()));
        // A failed reading is stored as an empty optional, so that it is neither tried nor
        // reported again.
        sheets_.insert(key, read ? std::optional<Sheet>(*read) : std::nullopt);
    }
    return sheets_[key];
}

const Certificates& RecordGatherer::certificates(const QString& runFile) {
    const QString folder = programFolderOf(runFile);
    if (!books_.contains(folder)) {
        const Certificates book = Certificates::read(folder);
        // Passed on only at the first reading of the book, so several runs under one program
        // folder do not repeat its problems.
        for (const QString& p : book.problems)
            note_(p);
        books_.insert(folder, book);
    }
    return books_[folder];
}

const QList<RecordGatherer::LogLine>& RecordGatherer::log(const QString& runFile) {
    const QString folder = QFileInfo(runFile).absolutePath();
    if (!logs_.contains(folder)) {
        QList<LogLine> lines;
        const Result<RegularFile::Content> read =
            RegularFile::read(QDir(folder).filePath(QString::fromLatin1(EventLog::FileName)));
        // Carries the last instant from line to line, so the lines must be taken in file order. In
        // the hour the clock shows twice, a line of 02:10 after one of 02:50 is thereby read as
        // the second 02:10.
        std::optional<qint64> previous;
        // A log that cannot be read counts as one without lines, and no note is given.
        for (const QString& line : read ? RecordStyle::splitLines(read->bytes) : QStringList()) {
            // "yyyy/mm/dd hh:mm:ss text"
            const QDate date = QDate::fromString(line.left(10), QStringLiteral("yyyy/MM/dd"));
            const QTime time = QTime::fromString(line.mid(11, 8), QStringLiteral("HH:mm:ss"));
            // The stamp takes characters 0 to 18 and a blank follows, so the text starts at 20 and
            // a usable line has at least 21 characters. Other lines are dropped and leave
            // `previous` as it was.
            if (!date.isValid() || !time.isValid() || line.size() < 21)
                continue;
            const qint64 at = clock_.instantAfter(date, time, previous);
            previous = at;
            lines.append({at, line.left(19), line.mid(20)});
        }
        logs_.insert(folder, lines);
    }
    return logs_[folder];
}

// The run must hold at least one record: the first and last are taken without a check.
RecordFacts RecordGatherer::facts(const Run& run) {
    RecordFacts f;
    f.integrity = integrity(run.file);
    const RunRecord& first = run.records.first();

    if (const std::optional<Sheet>& s = sheet(run.file)) {
        f.sheetNotes = s->notes;
        for (const SheetRun& r : s->runs)
            if (r.firstLine <= first.line && (!r.atEnd || r.atEnd->line >= first.line))
                f.sheetRun = r;
    }

    // The stable span: from the first record at which the lamp was stable to the run's end,
    // its measurements of the current alone, as in the run's figures: a dark spell's readings,
    // a line down's repeated ones and the pass in which the supply went off say nothing of
    // the current the lamp was held at.
    auto from = std::find_if(run.records.begin(), run.records.end(),
                             [](const RunRecord& r) { return r.stable; });
    // Remembered before `from` falls back to the first record, as the two cases look alike
    // afterwards.
    f.stableSpan = from != run.records.end();
    if (!f.stableSpan)
        from = run.records.begin();
    f.spanFrom = RunSummarise::wallTime(*from);

    CurrentBudget::Facts facts;
    for (auto r = from; r != run.records.end(); ++r)
        if (RunSummarise::measuresTheCurrent(*r))
            facts.shuntReadings.append(r->avgShuntVoltage);
    // The day the certificates are judged by is that of the span's first record, which for a run
    // over midnight may be the day after its start.
    facts.day = from->date;
    facts.calShuntVoltage = first.calShuntVoltage;
    const Certificates& book = certificates(run.file);
    facts.environment = book.environment;
    if (f.sheetRun) {
        const RunSheetStart& s = f.sheetRun->start;
        // A target of zero or below is left unset, so the budget is given no target.
        if (s.targetCurrent > 0)
            facts.targetCurrent = s.targetCurrent;
        facts.shuntName = s.shuntName;
        facts.registerResistance = NumberText::parseNumber(s.shuntResistance);
        facts.dvmIdentification = s.dvmIdentification;
        facts.shunt = book.shuntNamed(s.shuntName);
        facts.dvm = book.dvmFor(s.dvmIdentification);
    }
    f.budget = CurrentBudget::make(facts);

    const QString noSheet = QStringLiteral("no sheet names it");
    // The last argument separates two reasons for a missing certificate: no name to look for, or a
    // name the book does not hold.
    f.certificates << certificateLine(
        facts.shuntName.isEmpty() ? QStringLiteral("shunt")
                                  : QStringLiteral("shunt %1").arg(facts.shuntName),
        facts.shunt, facts.day,
        facts.shuntName.isEmpty() ? noSheet : QStringLiteral("not in Certificates.ini"));
    f.certificates << certificateLine(
        facts.dvmIdentification.isEmpty()
            ? QStringLiteral("DVM")
            : QStringLiteral("DVM %1").arg(Certificates::identificationOf(facts.dvmIdentification)),
        facts.dvm, facts.day,
        facts.dvmIdentification.isEmpty() ? noSheet : QStringLiteral("not in Certificates.ini"));
    // The environment has no number or dates; it borrows the certificate's row and fills only the
    // state, for instance "23 °C ±2 °C".
    RecordFacts::Certificate lab{QStringLiteral("environment"), {}, {}, {}, {}};
    if (book.environment && book.environment->temperatureC)
        lab.state = QStringLiteral("%1 \u00b0C").arg(*book.environment->temperatureC);
    if (book.environment && book.environment->temperatureLimitsC)
        lab.state += QStringLiteral(" \u00b1%1 \u00b0C").arg(*book.environment->temperatureLimitsC);
    if (lab.state.isEmpty())
        lab.state = QStringLiteral("not in Certificates.ini");
    f.certificates << lab;

    addDeviations(run, f);
    return f;
}

void RecordGatherer::addDeviations(const Run& run, RecordFacts& f) {
    // Each entry carries its instant beside the time and text to show, since the three sources
    // below are merged by that instant.
    QList<std::pair<qint64, QPair<QString, QString>>> found;
    const RunRecord& first = run.records.first();
    const RunRecord& last = run.records.last();

    // The event log's lines while the run lasted, up to its end line or the next run's start.
    const QString name = QFileInfo(run.file).fileName();
    for (const LogLine& line : log(run.file)) {
        if (line.at < first.at - BeforeFirstS || line.at > last.at + AfterLastS)
            continue;
        // The stamp and text were split when the log was read; the event is recognised from the
        // whole line, so they are joined again.
        const std::optional<RunEvents::Event> e =
            RunEvents::recognise(line.when + u' ' + line.text);
        // A beginning after the last record belongs to the next run and ends the search. This
        // run's own beginning is no deviation and is left out, while the beginning of another run
        // file within the span is listed.
        if (e && e->kind == RunEvents::Event::Kind::Begins) {
            if (line.at > last.at)
                break; // the next run's
            if (e->runFile == name)
                continue; // this run's own beginning
        }
        found.append({line.at, {line.when, line.text}});
        // The end line itself is listed, then the search stops. An end logged before the last
        // record does not stop it.
        if (e && e->kind == RunEvents::Event::Kind::Ended && line.at >= last.at)
            break;
    }

    // The passes that did not come: a box held them up, or the program.
    const double limit = 1.5 * RunSummarise::medianPeriod(run.records);
    const double dark = DarkShare * first.calShuntVoltage;
    std::optional<qsizetype> darkFrom;
    for (qsizetype i = 0; i < run.records.size(); ++i) {
        const RunRecord& r = run.records[i];
        // With a median period of 10 s the limit is 15 s: a step of 15 s passes and one of 16 s is
        // listed, under the time of the record before the gap.
        if (i > 0 && static_cast<double>(r.at - run.records[i - 1].at) > limit)
            found.append({run.records[i - 1].at,
                          {RunSummarise::wallTime(run.records[i - 1]),
                           QStringLiteral("no record for %1 s, up to %2: the passes were held up")
                               .arg(r.at - run.records[i - 1].at)
                               .arg(RunSummarise::wallTime(r))}});
        // Magnitudes are compared, so a shunt wired the other way round, with negative readings,
        // is judged alike.
        const bool isDark = std::abs(r.avgShuntVoltage) < std::abs(dark);
        if (isDark && !darkFrom)
            darkFrom = i;
        // A spell closes at the first record with current again, or at the run's last record if it
        // is still dark there. Without the second case a run that ends dark would not show it.
        if (darkFrom && (!isDark || i + 1 == run.records.size())) {
            // The last dark record. With records 4 to 6 dark and 7 lit, i is 7, `to` is 6 and the
            // count is 3; if the run ends dark at 9, `to` is 9 itself.
            const qsizetype to = isDark ? i : i - 1;
            found.append({run.records[*darkFrom].at,
                          {RunSummarise::wallTime(run.records[*darkFrom]),
                           QStringLiteral("no current through the shunt (under %1 % of "
                                          "CalShuntVoltage) in %2 records, up to %3")
                               .arg(DarkShare * 100)
                               .arg(to - *darkFrom + 1)
                               .arg(RunSummarise::wallTime(run.records[to]))}});
            darkFrom.reset();
        }
    }
    if (f.sheetRun && f.sheetRun->end) {
        const RunSheetEnd& end = *f.sheetRun->end;
        found.append({end.at.toSecsSinceEpoch(),
                      {end.at.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")),
                       QStringLiteral("the sheet: the run ended by %1; its lamp test log record %2")
                           .arg(end.how, end.lampTestLogRecordWritten
                                             ? QStringLiteral("was written")
                                             : QStringLiteral("was not written"))}});
    }
    // Stable, so that entries of the same second keep the order they were added in, with the log's
    // lines ahead of those made from the records and the sheet's end last.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& item : found)
        f.deviations.append(item.second);
}
