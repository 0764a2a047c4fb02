#include "report/RunLogReader.h"

#include "common/FileUtil.h"
#include "common/RecordStyle.h"
#include "lamp/RunEvents.h"
#include "safety/EventLog.h"

#include <QDir>

#include <algorithm>

RunLog RunLogs::of(const QString& fileName) const {
    RunLog log = files.value(fileName);
    // A program runs one lamp at a time: a run of another file beginning ends any run in
    // progress, whether or not its end was written.
    for (const auto& [file, at] : begins)
        if (file != fileName)
            log.othersBegin.append(at);
    log.lineDown = lineDown;
    return log;
}

namespace RunLogReader {

RunLogs parse(const QByteArray& bytes, LocalClock& clock) {
    RunLogs logs;
    std::optional<qint64> previous;
    bool down = false;
    qint64 failedAt = 0;
    const QStringList lines = RecordStyle::splitLines(bytes);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const std::optional<RunEvents::Event> e = RunEvents::recognise(lines[i]);
        if (!e) {
            if (RunEvents::claimsToBeOne(lines[i]))
                logs.badLines.append(
                    {number, QStringLiteral("begins like a run line but is none")});
            continue;
        }
        const qint64 at = clock.instantAfter(e->date, e->time, previous);
        previous = at;
        // A line down ends where it came back, or where the next run began.
        const auto lineUpAt = [&](qint64 until) {
            if (down)
                logs.lineDown.append({failedAt, until});
            down = false;
        };
        switch (e->kind) {
        case RunEvents::Event::Kind::Begins:
            lineUpAt(at);
            logs.files[e->runFile].begins.append({at, e->lamp, number});
            logs.begins.append({e->runFile, at});
            break;
        case RunEvents::Event::Kind::Ended:
            logs.files[e->runFile].ends.append(at);
            break;
        case RunEvents::Event::Kind::LineFailed:
            if (!down)
                failedAt = at;
            down = true;
            break;
        case RunEvents::Event::Kind::LineBack:
            lineUpAt(at);
            break;
        }
    }
    if (down)
        logs.lineDown.append({failedAt, std::nullopt});
    // In time's order, whatever a clock set back made of the lines'.
    std::stable_sort(
        logs.lineDown.begin(), logs.lineDown.end(),
        [](const RunLog::LineDown& a, const RunLog::LineDown& b) { return a.from < b.from; });
    return logs;
}

Result<RunLogs> read(const QString& dataFolder, LocalClock& clock) {
    const Result<QByteArray> read =
        FileUtil::readAll(QDir(dataFolder).filePath(QString::fromLatin1(EventLog::FileName)));
    if (!read) {
        if (read.missing())
            return RunLogs();
        return read.failure();
    }
    return parse(read.value(), clock);
}

} // namespace RunLogReader
