/*
 * Builds and reads the one-line messages between a program and its guard: each builder puts a word
 * before its value and a line feed after it, and parse tells the kinds apart by that word.
 */
#include "safety/GuardProtocol.h"

namespace GuardProtocol {

namespace {
const QByteArray HelloWord = "hello ";
const QByteArray JournalWord = "journal ";
const QByteArray BeatWord = "beat ";
const QByteArray EndWord = "end";
} // namespace

QByteArray helloLine(const ProcessIdentity& program) {
    return HelloWord + program.text() + '\n';
}

QByteArray journalLine(const RunJournal& journal) {
    // The journal's text has many lines; Base64 packs it into one, so that the line feed still
    // ends the message.
    return JournalWord + journal.encode().toBase64() + '\n';
}

QByteArray beatLine(qint64 clockMs) {
    return BeatWord + QByteArray::number(clockMs) + '\n';
}

QByteArray endLine() {
    return EndWord + '\n';
}

Message parse(const QByteArray& line) {
    Message m;
    const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
    if (text == EndWord) {
        m.kind = Message::Kind::End;
    } else if (text.startsWith(BeatWord)) {
        bool ok = false;
        m.clockMs = text.mid(BeatWord.size()).toLongLong(&ok);
        // The kind leaves Unknown only once the value has been read: "beat x" stays Unknown.
        if (ok)
            m.kind = Message::Kind::Beat;
    } else if (text.startsWith(HelloWord)) {
        m.sender = ProcessIdentity::fromText(text.mid(HelloWord.size()));
        if (m.sender)
            m.kind = Message::Kind::Hello;
    } else if (text.startsWith(JournalWord)) {
        // Strict decoding: one damaged character makes the message Unknown rather than a journal
        // with a piece missing.
        const auto decoded = QByteArray::fromBase64Encoding(
            text.mid(JournalWord.size()), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return m;
        if (const Result<RunJournal> j = RunJournal::decode(*decoded)) {
            m.kind = Message::Kind::Journal;
            m.journal = *j;
        }
    }
    return m;
}

} // namespace GuardProtocol
