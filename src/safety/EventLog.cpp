#include "safety/EventLog.h"

#include "common/DateText.h"

#include <QDir>

#include <cstdio>

#include <syslog.h>

namespace {

// The last place an event can go: the system log (journalctl shows it) and standard error.
void elsewhere(const QString& dataFolder, EventKind kind, const QString& line, const QString& why) {
    // One arg() call fills all four places in a single pass, so a "%1" inside the event text or
    // the reason is left as it stands.
    const QByteArray text =
        QStringLiteral("%1 cannot be written (%2): %3: %4")
            .arg(QDir::toNativeSeparators(
                     QDir(dataFolder).filePath(QString::fromLatin1(EventLog::FileName))),
                 why, eventKindName(kind), line)
            .toUtf8();
    ::syslog(LOG_USER | LOG_WARNING, "%s", text.constData());
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

} // namespace

namespace EventLog {

Result<void> append(const QString& dataFolder, const QDateTime& at, EventKind kind,
                    const QString& text) {
    // One event, one line, whatever the text held.
    QString line = text;
    // Each character is replaced by itself, so a CR LF pair becomes two spaces.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = NumberText::date(at.date()) + QLatin1Char(' ') + NumberText::time(at.time()) +
           QLatin1Char(' ') + line;
    Result<void> result = Result<void>::done();
    // mkpath() also makes missing parent folders; if it fails, the append is not tried.
    if (!QDir(dataFolder).exists() && !QDir().mkpath(dataFolder))
        result = Failure(QStringLiteral("the folder %1 cannot be made")
                             .arg(QDir::toNativeSeparators(dataFolder)));
    else
        result = FileUtil::appendDurably(QDir(dataFolder).filePath(QString::fromLatin1(FileName)),
                                         line.toUtf8() + "\r\n");
    // The line already carries its date and time here, so the fallback shows when the event
    // happened.
    if (!result)
        elsewhere(dataFolder, kind, line, result.why());
    return result;
}

} // namespace EventLog
