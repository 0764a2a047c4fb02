#pragma once

#include "lamp/LampStability.h"
#include "report/RunFileReader.h"

#include <QList>
#include <QString>

#include <optional>

// What Events.log beside a run file says of the runs in it, as instants: when each one's
// first record was written (with its lamp), when runs ended, when runs of other files began,
// which ends any run of this one, since a program runs one lamp at a time, and when the
// serial line was down.
struct RunLog {
    struct Begin {
        qint64 at = 0;
        QString lamp;
        int line = 0; // its line in Events.log
    };
    // The records written from `from` on, up to (not including) `until`, repeat the last
    // readings taken: the line failed, and came back at `until` (nothing: it did not while
    // the log kept count).
    struct LineDown {
        qint64 from = 0;
        std::optional<qint64> until;
    };
    QList<Begin> begins;
    QList<qint64> ends;
    QList<qint64> othersBegin;
    QList<LineDown> lineDown;
};

// One run: records of one file that follow each other without a break.
struct Run {
    QString file;
    QString lamp; // as Events.log or the file's name gives it; empty when neither does
    // Where the file's name could be split more than one way: the lamps it could name.
    QStringList lampCandidates;
    // Where Events.log names another lamp than the file's name: both, and the log's line.
    struct LampConflict {
        QString logLamp;
        int logLine = 0;
        QString fileLamp;
    };
    std::optional<LampConflict> conflict;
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
// after, those before the first run to that run. The records the log says were written
// while the line was down are marked so.
QList<Run> wholeRuns(const RunFileContent& content, qint64 gapSeconds, const RunLog& log = {});

// Judges each record of `run` by `rule` (what it is, and whether the lamp was stable at it),
// its window restarting with the run.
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
