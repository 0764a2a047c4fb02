/*
 * Plays a serial line from memory: write() records the bytes, looks for an answer and appends it
 * to pending_, and read() hands over all that is pending at once. Scripted replies go before the
 * responder.
 */
#include "support/ScriptedLine.h"

#include "virtual/VirtualPlatform.h"

void ScriptedLine::reply(const QByteArray& command, const QByteArray& text) {
    replies_.emplace_back(command, text);
}

QString ScriptedLine::shown(const QByteArray& bytes) {
    QString t = QString::fromLatin1(bytes);
    t.replace(u'\r', QStringLiteral("<CR>"));
    t.replace(u'\n', QStringLiteral("<LF>"));
    return t;
}

QStringList ScriptedLine::writtenTexts() const {
    QStringList out;
    for (const Written& w : written_)
        out << shown(w.bytes);
    return out;
}

Result<void> ScriptedLine::open() {
    if (!openError.isEmpty())
        return Failure(openError);
    open_ = true;
    ++opens_;
    return {};
}

bool ScriptedLine::write(const QByteArray& bytes) {
    const qint64 now = clock_ ? clock_->elapsedMs() : 0;
    // With failWritesAfter at 2 the third write is refused. Refused writes are kept apart and do
    // not count towards that limit.
    if (!open_ || dead || (failWritesAfter >= 0 && written_.size() >= failWritesAfter) ||
        (refuseWrite && refuseWrite(bytes))) {
        refused_.append({now, bytes});
        return false;
    }
    written_.append({now, bytes});
    QByteArray command = bytes;
    while (command.endsWith('\n') || command.endsWith('\r'))
        command.chop(1);
    // The first match in script order is used once and erased, so repeated commands get their
    // replies in turn.
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
        if (it->first == command) {
            pending_ += it->second;
            replies_.erase(it);
            return true;
        }
    }
    if (responder)
        pending_ += responder(command);
    return true;
}

// An open line with nothing pending gives true and an empty text; false means closed or dead.
bool ScriptedLine::read(QByteArray* text) {
    text->clear();
    if (!open_ || dead)
        return false;
    *text = pending_;
    pending_.clear();
    return true;
}
