#include "report/RunSplit.h"

#include "report/RunName.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 Never = std::numeric_limits<qint64>::max() / 2;

// A stretch of the file's time that the log says is one run: from its "run begins" line to
// its "run ended" line, or to the next run's beginning when its end was never written.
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
        const qint64 next = i + 1 < begins.size() ? begins[i + 1].at : Never;
        const auto end = std::lower_bound(ends.begin(), ends.end(), begins[i].at);
        const qint64 to = end != ends.end() && *end < next ? *end : next;
        out.append({begins[i].at - RunSplit::LogSlackSeconds, to + RunSplit::LogSlackSeconds,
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
    QList<qint64> ends = log.ends;
    std::sort(ends.begin(), ends.end());
    // A begin line claims the record written with it, the first one within the slack.
    QList<qint64> claimed;
    for (const LoggedSpan& span : logged) {
        const qint64 begin = span.from + LogSlackSeconds;
        for (const RunRecord& r : content.records) {
            if (r.at >= begin - LogSlackSeconds && r.at <= begin + LogSlackSeconds) {
                claimed.append(r.line);
                break;
            }
        }
    }
    const auto spanOf = [&](qint64 at) -> const LoggedSpan* {
        for (const LoggedSpan& s : logged)
            if (s.from <= at && at <= s.to)
                return &s;
        return nullptr;
    };

    QList<Run> runs;
    const RunRecord* previous = nullptr;
    for (const RunRecord& r : content.records) {
        bool startNew = previous == nullptr || r.at < previous->at ||
                        r.calShuntVoltage != previous->calShuntVoltage || claimed.contains(r.line);
        if (!startNew) {
            // A run that has ended takes no more records.
            const auto end = std::lower_bound(ends.begin(), ends.end(), previous->at);
            startNew = end != ends.end() && *end + LogSlackSeconds < r.at;
            const LoggedSpan* span = spanOf(previous->at);
            if (!startNew && r.at - previous->at > gapSeconds)
                startNew = span == nullptr || r.at > span->to;
        }
        if (startNew) {
            const LoggedSpan* span = spanOf(r.at);
            Run run;
            run.file = content.path;
            run.lamp = span && !span->lamp.isEmpty() ? span->lamp : fileLamp;
            run.started = r.at;
            runs.append(run);
        }
        runs.last().records.append(r);
        previous = &r;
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
        lamp.add(r.at, r.lampVoltage);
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
