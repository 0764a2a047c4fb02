#pragma once

#include "lamp/LampStability.h"
#include "report/RunFileReader.h"

#include <QList>
#include <QString>

#include <optional>

// What Events.log beside a run file says of the runs in it, as instants: when each one's
// first record was written (with its lamp), when runs ended, and when runs of other files
// began, which ends any run of this one, since a program runs one lamp at a time.
struct RunLog {
    struct Begin {
        qint64 at = 0;
        QString lamp;
    };
    QList<Begin> begins;
    QList<qint64> ends;
    QList<qint64> othersBegin;
};

// One run: records of one file that follow each other without a break.
struct Run {
    QString file;
    QString lamp; // as Events.log or the file's name gives it; empty when neither does
    QList<RunRecord> records;
    QList<int> badLines; // lines of the file that are no record, counted to this run
    // The instant of the run's first record, and of the first at which the lamp was stable,
    // whatever a window of records later keeps of it.
    qint64 started = 0;
    std::optional<qint64> stableAt;
    StabilityRule rule;
};

namespace RunSplit {

// A restart leaves about 49 s between two runs' records; a pass never takes more than
// about 7 s.
inline constexpr qint64 DefaultGapSeconds = 30;
// How far a record's time may lie from the Events.log line written with it.
inline constexpr qint64 LogSlackSeconds = 3;

// The whole runs of one file. A new run starts where the time goes backwards, where the
// calibrated voltage changes (a new system is only chosen between runs), at the record a
// "run begins" line of `log` was written with, at the first record after a "run ended"
// line or another file's run beginning, and where more than `gapSeconds` pass between two
// records that no logged run, from its beginning to its end, holds both of: the log knows a
// run whose passes waited on an open box. Every bad line goes to the run it stands in or
// after, those before the first run to that run.
QList<Run> wholeRuns(const RunFileContent& content, qint64 gapSeconds, const RunLog& log = {});

// Judges each record of `run` by `rule`, its window restarting with the run.
void markStable(Run& run, const StabilityRule& rule);

// Which records of each run the report keeps: from `from` (or, with `fromStable`, from the
// run's first stable record) to `to`, both included. Runs left without any are dropped, and
// their bad lines go to the kept run they stand in or after, those before the first kept
// run to that run.
struct Window {
    std::optional<qint64> from;
    std::optional<qint64> to;
    bool fromStable = false;
};
QList<Run> window(const QList<Run>& runs, const Window& window);

// The runs of one file, split by the time between records alone, then cut to `from`-`to`.
QList<Run> split(const RunFileContent& content, qint64 gapSeconds,
                 std::optional<qint64> from = std::nullopt,
                 std::optional<qint64> to = std::nullopt);

} // namespace RunSplit
