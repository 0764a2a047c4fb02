#include "report/RunSplit.h"

#include "report/RunName.h"

#include <QMap>

#include <algorithm>
#include <iterator>

namespace {

// A run the log knows from its "run begins" line to its "run ended" line: its records hang
// together whatever the time between them. A run whose end was never written (the computer
// lost its power) has no span: gaps split it as they split runs the log never saw.
struct LoggedSpan {
    qint64 from;
    qint64 to;
    QString lamp;
    int line;
};

QList<LoggedSpan> spans(const RunLog& log) {
    QList<RunLog::Begin> begins = log.begins;
    std::sort(begins.begin(), begins.end(),
              [](const RunLog::Begin& a, const RunLog::Begin& b) { return a.at < b.at; });
    QList<qint64> ends = log.ends;
    std::sort(ends.begin(), ends.end());
    QList<LoggedSpan> out;
    for (qsizetype i = 0; i < begins.size(); ++i) {
        const auto end = std::lower_bound(ends.begin(), ends.end(), begins[i].at);
        if (end == ends.end() || (i + 1 < begins.size() && *end >= begins[i + 1].at))
            continue;
        out.append({begins[i].at - RunSplit::LogSlackSeconds, *end + RunSplit::LogSlackSeconds,
                    begins[i].lamp, begins[i].line});
    }
    return out;
}

// The failed line is written with the record of the pass that found it, the back line with
// the record of the first pass whose readings are new again: the records from the one up to
// the one before the other repeat old readings.
// The spells come in time's order (RunLogReader).
bool lineWasDown(const RunLog& log, qint64 at) {
    const auto after = std::upper_bound(
        log.lineDown.cbegin(), log.lineDown.cend(), at,
        [](qint64 t, const RunLog::LineDown& d) { return t < d.from - RunSplit::LogSlackSeconds; });
    if (after == log.lineDown.cbegin())
        return false;
    const RunLog::LineDown& down = *std::prev(after);
    return !down.until || at < *down.until - RunSplit::LogSlackSeconds;
}

// The bad lines go to the run they stand in or after, those before the first run to it.
void handOutBadLines(QList<Run>& runs, QList<int> badLines) {
    if (runs.isEmpty())
        return;
    std::sort(badLines.begin(), badLines.end());
    qsizetype owner = 0;
    for (const int bad : badLines) {
        while (owner + 1 < runs.size() && runs[owner + 1].records.first().line < bad)
            ++owner;
        runs[owner].badLines.append(bad);
    }
}

} // namespace

namespace RunSplit {

QList<Run> wholeRuns(const RunFileContent& content, qint64 gapSeconds, const RunLog& log) {
    const QStringList fileLamps =
        content.records.isEmpty() ? QStringList()
                                  : RunName::lampNames(content.path, content.records.first().date);
    const QList<LoggedSpan> logged = spans(log);
    // After these no record belongs to the run before: its end, or another file's run began.
    QList<qint64> stops = log.ends + log.othersBegin;
    std::sort(stops.begin(), stops.end());
    // A begin line claims the record written with it, the first one within the slack.
    QMap<int, RunLog::Begin> claimed;
    for (const RunLog::Begin& begin : log.begins) {
        for (const RunRecord& r : content.records) {
            if (r.at >= begin.at - LogSlackSeconds && r.at <= begin.at + LogSlackSeconds) {
                claimed.insert(r.line, begin);
                break;
            }
        }
    }
    // The latest logged run that holds an instant: a run's span reaches a little past its
    // end line, over the next one's first record.
    const auto spanOf = [&](qint64 at) -> const LoggedSpan* {
        for (auto s = logged.crbegin(); s != logged.crend(); ++s)
            if (s->from <= at && at <= s->to)
                return &*s;
        return nullptr;
    };

    QList<Run> runs;
    const RunRecord* previous = nullptr;
    QList<qsizetype> firsts; // where each run begins among the records
    for (qsizetype i = 0; i < content.records.size(); ++i) {
        const RunRecord& r = content.records[i];
        const auto claim = claimed.constFind(r.line);
        bool startNew = previous == nullptr || r.at < previous->at ||
                        r.calShuntVoltage != previous->calShuntVoltage || claim != claimed.cend();
        if (!startNew) {
            // A stop with the run's own first record is its beginning, written to another
            // file's name: this file is a copy.
            const qint64 from = std::max(previous->at, runs.last().started + LogSlackSeconds + 1);
            const auto stop = std::lower_bound(stops.begin(), stops.end(), from);
            startNew = stop != stops.end() && *stop + LogSlackSeconds < r.at;
        }
        if (!startNew && r.at - previous->at > gapSeconds) {
            const LoggedSpan* span = spanOf(previous->at);
            startNew = span == nullptr || r.at > span->to;
        }
        if (startNew) {
            Run run;
            run.file = content.path;
            run.started = r.at;
            const LoggedSpan* span = spanOf(r.at);
            const QString logLamp = claim != claimed.cend() ? claim->lamp
                                    : span                  ? span->lamp
                                                            : QString();
            if (fileLamps.size() == 1 && !logLamp.isEmpty() && logLamp != fileLamps.first()) {
                // The file's name is the run's own; the log line may have come from elsewhere.
                run.conflict =
                    Run::LampConflict{logLamp, span ? span->line : claim->line, fileLamps.first()};
                run.lamp = fileLamps.first();
            } else if (!logLamp.isEmpty()) {
                run.lamp = logLamp;
            } else if (fileLamps.size() == 1) {
                run.lamp = fileLamps.first();
            } else {
                run.lampCandidates = fileLamps;
            }
            runs.append(run);
            firsts.append(i);
        }
        previous = &r;
    }
    firsts.append(content.records.size());
    for (qsizetype k = 0; k < runs.size(); ++k) {
        runs[k].records = content.records.mid(firsts[k], firsts[k + 1] - firsts[k]);
        for (RunRecord& r : runs[k].records)
            r.lineDown = lineWasDown(log, r.at);
    }
    QList<int> bad;
    for (const BadLine& b : content.badLines)
        bad.append(b.line);
    handOutBadLines(runs, bad);
    return runs;
}

void markStable(Run& run, const StabilityRule& rule) {
    LampStability lamp(rule);
    for (RunRecord& r : run.records) {
        r.driftedOut = lamp.add(r.lampRecord()) == LampStability::Change::DriftedOut;
        r.kind = lamp.latestKind();
        r.stable = lamp.stable();
    }
    run.rule = lamp.rule();
    run.stableAt = lamp.firstStable();
}

QList<Run> window(const QList<Run>& runs, const Window& window) {
    QList<Run> kept;
    QList<int> bad;
    for (const Run& run : runs) {
        bad += run.badLines;
        std::optional<qint64> from = window.from;
        if (window.fromStable) {
            if (!run.stableAt)
                continue;
            from = run.stableAt;
        }
        Run cut = run;
        cut.records.clear();
        cut.badLines.clear();
        for (const RunRecord& r : run.records)
            if ((!from || r.at >= *from) && (!window.to || r.at <= *window.to))
                cut.records.append(r);
        if (!cut.records.isEmpty())
            kept.append(cut);
    }
    handOutBadLines(kept, bad);
    return kept;
}

QList<Run> split(const RunFileContent& content, qint64 gapSeconds, std::optional<qint64> from,
                 std::optional<qint64> to) {
    return window(wholeRuns(content, gapSeconds), {from, to, false});
}

} // namespace RunSplit
