#include "safety/InterruptedRun.h"

#include "common/NumberFormat.h"
#include "common/RecordStyle.h"
#include "safety/LampTestLog.h"
#include "safety/RunJournal.h"

#include <QDir>

namespace {

// The date and time of the last whole record of a run file; invalid when there is none.
QDateTime lastRecordOf(const QString& file) {
    const Result<QByteArray> read = FileUtil::readAll(file);
    if (!read)
        return {};
    const QStringList lines = RecordStyle::splitLines(read.value());
    // Searched from the end, so that a last line cut short, with under six fields or no valid
    // date, gives way to the one before it.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const Record r = RecordStyle::parse(lines[i]);
        if (r.size() < 6)
            continue;
        const QDateTime at = QDateTime::fromString(r[0].toText() + QLatin1Char(' ') + r[1].toText(),
                                                   QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        if (at.isValid())
            return at;
    }
    return {};
}

QString durationText(qint64 seconds) {
    if (seconds < 0)
        seconds = 0;
    // Hours do not wrap at a day: 90061 seconds give 25:01:01.
    return NumberText::zeroPadded(seconds / 3600, 2) + QLatin1Char(':') +
           NumberText::zeroPadded((seconds % 3600) / 60, 2) + QLatin1Char(':') +
           NumberText::zeroPadded(seconds % 60, 2);
}

} // namespace

namespace InterruptedRun {

Record recordOf(const QString& programFolder, const RunJournal& journal) {
    Record out;
    out.lampName = journal.lampName;
    out.date = journal.start.date();
    out.duration = durationText(0);
    if (!journal.firstRecord.isValid() || journal.runFile.isEmpty())
        return out;
    const QDateTime last =
        lastRecordOf(QDir(FileUtil::dataFolder(programFolder)).filePath(journal.runFile));
    // A file whose last record is older than this run's first holds none of this run's.
    if (!last.isValid() || last < journal.firstRecord) {
        out.date = journal.firstRecord.date();
        return out;
    }
    out.lastRecord = last;
    out.date = last.date();
    // The run's own clock, where the journal kept it: a wall clock set back or forward in the
    // middle of the run says nothing of how long the lamp burned.
    out.duration = durationText(journal.elapsedMs >= 0 ? journal.elapsedMs / 1000
                                                       : journal.firstRecord.secsTo(last));
    return out;
}

Result<void> ensureRecord(const QString& programFolder, RunJournal& journal) {
    const QString data = FileUtil::dataFolder(programFolder);
    if (journal.recordWritten && !journal.recordPending)
        return Result<void>::done();
    Result<void> r = Result<void>::done();
    if (journal.recordWritten) {
        if (!LampTestLog::endsWith(data, journal.recordDate, journal.lampName,
                                   journal.recordDuration))
            r = LampTestLog::append(data, journal.recordDate, journal.lampName,
                                    journal.recordDuration);
    } else if (!journal.recordDuration.isEmpty() && journal.recordDate.isValid()) {
        // The record the run's own stop could not write, with the duration it had then.
        r = LampTestLog::append(data, journal.recordDate, journal.lampName, journal.recordDuration);
    } else {
        const Record rec = recordOf(programFolder, journal);
        r = LampTestLog::append(data, rec.date, rec.lampName, rec.duration);
        journal.recordDate = rec.date;
        journal.recordDuration = rec.duration;
    }
    if (r) {
        journal.recordWritten = true;
        journal.recordPending = false;
    }
    return r;
}

} // namespace InterruptedRun
