/*
 * Turns the event log of a Data folder into one RunLog per run file: when its runs began and with
 * which lamp, when they ended, and when runs of other files began. One pass over the lines sorts
 * begins and ends by file; a second hands each begin to the other files.
 */
#include "report/RunLogReader.h"

#include "common/FileUtil.h"
#include "common/RecordStyle.h"
#include "lamp/RunEvents.h"
#include "safety/EventLog.h"

#include <QDir>

namespace RunLogReader {

QMap<QString, RunLog> parse(const QByteArray& bytes, LocalClock& clock) {
    QMap<QString, RunLog> logs;
    // Kept aside until the whole log is read: a file first named further down must also get the
    // begins logged before it.
    QList<QPair<QString, qint64>> begins;
    std::optional<qint64> previous;
    for (const QString& line : RecordStyle::splitLines(bytes)) {
        const std::optional<RunEvents::Event> e = RunEvents::recognise(line);
        if (!e)
            continue;
        // Resolved against the run line before it, so lines must go through in log order.
        const qint64 at = clock.instantAfter(e->date, e->time, previous);
        previous = at;
        RunLog& log = logs[e->runFile];
        if (e->kind == RunEvents::Event::Kind::Begins) {
            log.begins.append({at, e->lamp});
            begins.append({e->runFile, at});
        } else {
            log.ends.append(at);
        }
    }
    // A program runs one lamp at a time: a run of another file beginning ends any run in
    // progress, whether or not its end was written.
    for (auto it = logs.begin(); it != logs.end(); ++it)
        for (const auto& [file, at] : begins)
            if (file != it.key())
                it.value().othersBegin.append(at);
    return logs;
}

Result<QMap<QString, RunLog>> read(const QString& dataFolder, LocalClock& clock) {
    const Result<QByteArray> read =
        FileUtil::readAll(QDir(dataFolder).filePath(QString::fromLatin1(EventLog::FileName)));
    if (!read) {
        if (read.missing())
            return QMap<QString, RunLog>();
        return read.failure();
    }
    return parse(read.value(), clock);
}

} // namespace RunLogReader
