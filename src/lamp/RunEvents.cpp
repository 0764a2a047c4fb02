/*
 * Writes the event log's texts on a run's start and end and on the serial line, and reads whole
 * log lines back into events. Names are escaped by quoted() on the way out and restored by
 * unquoted() on the way in, so the texts and the pattern in recognise() must change together.
 */
#include "lamp/RunEvents.h"

#include <QRegularExpression>

namespace {

// Backslashes go first; later, the ones added by the other replacements would be doubled as well.
QString quoted(QString text) {
    text.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\r', QStringLiteral("\\r"))
        .replace(u'\n', QStringLiteral("\\n"));
    return u'"' + text + u'"';
}

QString unquoted(const QString& inner) {
    QString out;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (inner[i] != u'\\' || i + 1 == inner.size()) {
            out += inner[i];
            continue;
        }
        // Taking both characters at once keeps an escaped backslash followed by n from being read
        // as a line end.
        const QChar next = inner[++i];
        out += next == u'r' ? QChar(u'\r') : next == u'n' ? QChar(u'\n') : next;
    }
    return out;
}

// The how of an end line is our own text, on one line and without a quote.
QString oneLine(QString text) {
    text.replace(u'\r', u' ').replace(u'\n', u' ').replace(u'"', u'\'');
    return text;
}

const QString Quoted = QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\"");

} // namespace

namespace RunEvents {

// Both names go into one arg() call, so a %2 inside the file name is not taken for the lamp's
// place.
QString begins(const QString& runFile, const QString& lamp) {
    return QStringLiteral("run begins: %1, lamp %2").arg(quoted(runFile), quoted(lamp));
}

QString ended(const QString& runFile, const QString& how) {
    return QStringLiteral("run ended by %1: %2").arg(oneLine(how), quoted(runFile));
}

QString lineFailed() {
    return QStringLiteral("serial line failed: readings repeat the last ones taken");
}

QString lineBack() {
    return QStringLiteral("serial line back: readings and corrections resumed");
}

bool claimsToBeOne(const QString& line) {
    static const QRegularExpression form(QStringLiteral(
        "^\\S+ \\S+ (?:Guard: )?(?:run begins|run ended by|serial line (?:failed|back))"));
    // A line dated 2026/13/05 has the beginning but no valid date, so it lands here.
    return form.match(line).hasMatch() && !recognise(line);
}

std::optional<Event> recognise(const QString& line) {
    // The line's explanation after "failed:" or "back:" may change; the words before it not.
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})/(\\d{2})/(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) (?:Guard: )?"
                       "(?:run begins: %1, lamp %1|run ended by ([^\"]*?): %1|"
                       "serial line (failed|back)(?:: [^\\r\\n]*)?)\\r?\\n?$")
            .arg(Quoted));
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    Event e;
    e.date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    e.time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // The pattern checks digits only; a 30 February or an hour of 25 is refused here.
    if (!e.date.isValid() || !e.time.isValid())
        return std::nullopt;
    // Groups 7 and 8 belong to the start line, 9 and 10 to the end line, 11 to the serial line. A
    // group that took no part starts at -1, which tells it from an empty name between quotes.
    if (m.capturedStart(11) >= 0) {
        e.kind = m.captured(11) == QLatin1String("failed") ? Event::Kind::LineFailed
                                                           : Event::Kind::LineBack;
    } else if (m.capturedStart(7) >= 0) {
        e.kind = Event::Kind::Begins;
        e.runFile = unquoted(m.captured(7));
        e.lamp = unquoted(m.captured(8));
    } else {
        e.kind = Event::Kind::Ended;
        // Not unquoted: oneLine() replaced characters instead of escaping them, so there is
        // nothing to undo.
        e.how = m.captured(9);
        e.runFile = unquoted(m.captured(10));
    }
    return e;
}

} // namespace RunEvents
