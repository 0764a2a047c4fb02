#include "report/RunSplit.h"

#include "report/RunName.h"

#include <QMap>

#include <algorithm>

namespace {

// A run the log knows from its "run begins" line to its "run ended" line: its records hang
// together whatever the time between them. A run whose end was never written (the computer
// lost its power) has no span: gaps split it as they split runs the log never saw.
struct LoggedSpan {
    qint64 from;
    qint64 to;
    QString lamp;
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
                    begins[i].lamp});
    }
    return out;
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
    const QString fileLamp = content.records.isEmpty()
                                 ? QString()
                                 : RunName::lampName(content.path, content.records.first().date);
    const QList<LoggedSpan> logged = spans(log);
    // After these no record belongs to the run before: its end, or another file's run began.
    QList<qint64> stops = log.ends + log.othersBegin;
    std::sort(stops.begin(), stops.end());
    // A begin line claims the record written with it, the first one within the slack.
    QMap<int, QString> claimed;
    for (const RunLog::Begin& begin : log.begins) {
        for (const RunRecord& r : content.records) {
            if (r.at >= begin.at - LogSlackSeconds && r.at <= begin.at + LogSlackSeconds) {
                claimed.insert(r.line, begin.lamp);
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
            const auto stop = std::lower_bound(stops.begin(), stops.end(), previous->at);
            startNew = stop != stops.end() && *stop + LogSlackSeconds < r.at;
        }
        if (!startNew && r.at - previous->at > gapSeconds) {
            const LoggedSpan* span = spanOf(previous->at);
            startNew = span == nullptr || r.at > span->to;
        }
        if (startNew) {
            const LoggedSpan* span = spanOf(r.at);
            const QString lamp = claim != claimed.cend() ? *claim : span ? span->lamp : QString();
            Run run;
            run.file = content.path;
            run.lamp = lamp.isEmpty() ? fileLamp : lamp;
            run.started = r.at;
            runs.append(run);
            firsts.append(i);
        }
        previous = &r;
    }
    firsts.append(content.records.size());
    for (qsizetype k = 0; k < runs.size(); ++k)
        runs[k].records = content.records.mid(firsts[k], firsts[k + 1] - firsts[k]);
    QList<int> bad;
    for (const BadLine& b : content.badLines)
        bad.append(b.line);
    handOutBadLines(runs, bad);
    return runs;
}

void markStable(Run& run, const StabilityRule& rule) {
    LampStability lamp(rule);
    for (RunRecord& r : run.records) {
        lamp.add({r.at, r.lampVoltage, false});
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
