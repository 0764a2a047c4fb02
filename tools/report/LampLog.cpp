/*
 * Reads the lamp test log into runs and adds them up per lamp. read() fetches the file and hands
 * its bytes to parse(), which keeps each sound record with its line number and lists damaged lines
 * with a reason, so that one of them does not cost the rest of the log. totals() works on the
 * parsed runs and their dates.
 */
#include "report/LampLog.h"

#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RecordStyle.h"
#include "safety/LampTestLog.h"

#include <QDateTime>
#include <QMap>
#include <QRegularExpression>

namespace LampLog {

// 01:02:03 gives 3723. Nothing is returned for a single digit of hours or for minutes or seconds
// above 59.
std::optional<qint64> durationSeconds(const QString& text) {
    // Seven digits of hours are more than any lamp burns and keep the sums far from overflow.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{2,7}):([0-5][0-9]):([0-5][0-9])$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toLongLong() * 3600 + m.captured(2).toLongLong() * 60 +
           m.captured(3).toLongLong();
}

// The record has no time of day, so the run is taken to end at its day's last second, which gives
// the latest day it can have begun: 86399 seconds stay on that day, 86400 reach the one before.
// UTC keeps clock changes out of the sum.
QDate startDate(const LampRun& run) {
    return QDateTime(run.date, QTime(23, 59, 59), Qt::UTC).addSecs(-run.seconds).date();
}

QString durationText(qint64 seconds) {
    return NumberText::zeroPadded(seconds / 3600, 2) + u':' +
           NumberText::zeroPadded(seconds % 3600 / 60, 2) + u':' +
           NumberText::zeroPadded(seconds % 60, 2);
}

LampLogContent parse(const QString& path, const QByteArray& bytes) {
    LampLogContent content;
    content.path = path;
    const QStringList lines = RecordStyle::splitLines(bytes);
    const Record header = LampTestLog::header();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const QString& line = lines[i];
        const Record fields = RecordStyle::parse(line);
        // A log that begins with a record instead of the header is read too.
        if (fields == header) {
            if (i != 0)
                content.badLines.append({number, QStringLiteral("a second header")});
            continue;
        }
        auto bad = [&](const QString& why) { content.badLines.append({number, why}); };
        if (line.trimmed().isEmpty()) {
            bad(QStringLiteral("blank line"));
            continue;
        }
        if (fields.size() != 3) {
            bad(QStringLiteral("%1 fields, not 3").arg(fields.size()));
            continue;
        }
        // Writing the fields out again must give the very same line, which catches quoting that
        // parses but differs from the log's own style.
        if (fields[0].isNumber() || fields[1].isNumber() || fields[2].isNumber() ||
            line != RecordStyle::format(fields)) {
            bad(QStringLiteral("damaged quotes"));
            continue;
        }
        const QDate date = QDate::fromString(fields[0].text, QStringLiteral("yyyy/MM/dd"));
        if (!date.isValid()) {
            bad(QStringLiteral("no date: \"%1\"").arg(fields[0].text));
            continue;
        }
        // A stop before the run's first pass logs an empty duration: a run, but no time.
        std::optional<qint64> seconds = 0;
        if (!fields[2].text.isEmpty())
            seconds = durationSeconds(fields[2].text);
        if (!seconds) {
            bad(QStringLiteral("no duration: \"%1\"").arg(fields[2].text));
            continue;
        }
        content.runs.append({number, date, fields[1].text, *seconds});
    }
    return content;
}

Result<LampLogContent> read(const QString& path) {
    const Result<QByteArray> read = FileUtil::readAll(path);
    if (!read)
        return Failure(read.missing() ? QStringLiteral("no such file") : read.why(),
                       read.failure().kind());
    return parse(path, read.value());
}

QList<LampTotal> totals(const QList<LampRun>& runs, std::optional<double> limitHours) {
    QMap<QString, LampTotal> byName;
    for (const LampRun& run : runs) {
        LampTotal& t = byName[run.lamp];
        // The dates start from the lamp's first record, so that min and max below do not meet an
        // unset one.
        if (t.runs == 0) {
            t.lamp = run.lamp;
            t.first = startDate(run);
            t.last = run.date;
        }
        ++t.runs;
        t.seconds += run.seconds;
        t.first = std::min(t.first, startDate(run));
        t.last = std::max(t.last, run.date);
    }
    QList<LampTotal> out;
    for (LampTotal& t : byName) {
        // Without a limit no lamp is over, nor is one whose total exactly equals it.
        t.overLimit = limitHours && t.hours() > *limitHours;
        out.append(t);
    }
    return out;
}

} // namespace LampLog
