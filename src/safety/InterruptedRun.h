#pragma once

#include "common/FileUtil.h"

#include <QDate>
#include <QDateTime>
#include <QString>

struct RunJournal;

// A run that ended without its ramp-down by the program — the program died and its guard
// ramped down, or the next start found its journal — still gets its lamp test log record:
// the date of the run file's last record, the lamp, and the duration from the run's first
// record to its last, as the journal's clock that does not jump measured it (the records'
// times where the journal has none; 00:00:00, dated the run's start, when it wrote none).
namespace InterruptedRun {

struct Record {
    QDate date;
    QString lampName;
    QString duration;     // hh:mm:ss, the hours with as many digits as they need
    QDateTime lastRecord; // invalid when the run wrote none
};
Record recordOf(const QString& programFolder, const RunJournal& journal);

// The run's one record: none when the journal says it was written; the one that was about to
// be written when the program died, unless the log ends with it already; otherwise the
// interrupted run's. Marks the journal (not on disk) as written when done.
Result<void> ensureRecord(const QString& programFolder, RunJournal& journal);

} // namespace InterruptedRun
