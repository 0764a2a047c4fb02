#pragma once

#include "report/RunFileReader.h"

#include <QList>
#include <QString>

#include <optional>

// One run: records of one file that follow each other without a break.
struct Run {
    QString file;
    QString lamp; // as the file's name gives it; empty when it gives none
    QList<RunRecord> records;
    QList<int> badLines; // lines of the file that are no record, counted to this run
};

namespace RunSplit {

// A restart leaves about 49 s between two runs' records; a pass never takes more than
// about 7 s.
inline constexpr qint64 DefaultGapSeconds = 30;

// The runs of one file. A new run starts where the time goes backwards, where more than
// `gapSeconds` pass between two records, and where the calibrated voltage changes (a new
// system is only chosen between runs). Then only the records from `from` to `to` (instants,
// both included) are kept, and runs left without any are dropped. Every bad line of the file
// goes to the kept run it stands in or after, those before the first kept run to that run.
QList<Run> split(const RunFileContent& content, qint64 gapSeconds,
                 std::optional<qint64> from = std::nullopt,
                 std::optional<qint64> to = std::nullopt);

} // namespace RunSplit
