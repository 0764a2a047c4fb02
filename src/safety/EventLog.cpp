#include "safety/EventLog.h"

#include "common/DateText.h"

#include <QDir>

#include <cstdio>

#include <syslog.h>

QString eventKindName(EventKind kind) {
    switch (kind) {
    case EventKind::LineFailed:
        return QStringLiteral("line-failed");
    case EventKind::LineBack:
        return QStringLiteral("line-back");
    case EventKind::CorrectionsRefused:
        return QStringLiteral("corrections-refused");
    case EventKind::CorrectionsResumed:
        return QStringLiteral("corrections-resumed");
    case EventKind::RecordFailed:
        return QStringLiteral("record-failed");
    case EventKind::RecordBack:
        return QStringLiteral("record-back");
    case EventKind::Signal:
        return QStringLiteral("signal");
    case EventKind::NoGuard:
        return QStringLiteral("no-guard");
    case EventKind::GuardBack:
        return QStringLiteral("guard-back");
    case EventKind::GuardRampDown:
        return QStringLiteral("guard-ramp-down");
    case EventKind::Recovery:
        return QStringLiteral("recovery");
    case EventKind::NotConfirmedOff:
        return QStringLiteral("not-confirmed-off");
    case EventKind::RampDownFailed:
        return QStringLiteral("ramp-down-failed");
    case EventKind::JournalFailed:
        return QStringLiteral("journal-failed");
    case EventKind::LampLogFailed:
        return QStringLiteral("lamp-log-failed");
    case EventKind::LockHeld:
        return QStringLiteral("lock-held");
    case EventKind::RunBegins:
        return QStringLiteral("run-begins");
    case EventKind::RunEnded:
        return QStringLiteral("run-ended");
    case EventKind::ProgramSilent:
        return QStringLiteral("program-silent");
    case EventKind::OtherInstrument:
        return QStringLiteral("other-instrument");
    case EventKind::RampHeld:
        return QStringLiteral("ramp-held");
    case EventKind::BoxOpen:
        return QStringLiteral("box-open");
    case EventKind::RecordOwed:
        return QStringLiteral("record-owed");
    case EventKind::LampDark:
        return QStringLiteral("lamp-dark");
    case EventKind::LampLit:
        return QStringLiteral("lamp-lit");
    case EventKind::LampStable:
        return QStringLiteral("lamp-stable");
    case EventKind::LampDrifting:
        return QStringLiteral("lamp-drifting");
    case EventKind::StationProblem:
        return QStringLiteral("station-settings");
    case EventKind::FiguresFailed:
        return QStringLiteral("figures-failed");
    case EventKind::EventCommandFailed:
        return QStringLiteral("event-command-failed");
    case EventKind::EventCommandRefused:
        return QStringLiteral("event-command-refused");
    case EventKind::EventCommandsDropped:
        return QStringLiteral("event-commands-dropped");
    }
    return QStringLiteral("event");
}

std::optional<EventKind> eventKindNamed(const QString& name) {
    for (int k = 0; k <= static_cast<int>(EventKind::EventCommandsDropped); ++k)
        if (eventKindName(static_cast<EventKind>(k)) == name)
            return static_cast<EventKind>(k);
    return std::nullopt;
}

namespace {

// The last place an event can go: the system log (journalctl shows it) and standard error.
void elsewhere(const QString& dataFolder, EventKind kind, const QString& line, const QString& why) {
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
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    line = NumberText::date(at.date()) + QLatin1Char(' ') + NumberText::time(at.time()) +
           QLatin1Char(' ') + line;
    Result<void> result = Result<void>::done();
    if (!QDir(dataFolder).exists() && !QDir().mkpath(dataFolder))
        result = Failure(QStringLiteral("the folder %1 cannot be made")
                             .arg(QDir::toNativeSeparators(dataFolder)));
    else
        result = FileUtil::appendDurably(QDir(dataFolder).filePath(QString::fromLatin1(FileName)),
                                         line.toUtf8() + "\r\n");
    if (!result)
        elsewhere(dataFolder, kind, line, result.why());
    return result;
}

} // namespace EventLog
