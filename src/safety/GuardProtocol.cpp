/*
 * Turns journals and the closing word into lines for the guard's pipe and reads such lines back;
 * base64 keeps line breaks in a journal's text from splitting its line.
 */
#include "safety/GuardProtocol.h"

namespace GuardProtocol {

namespace {
const QByteArray JournalWord = "journal ";
const QByteArray EndWord = "end";
} // namespace

QByteArray journalLine(const RunJournal& journal) {
    return JournalWord + journal.encode().toBase64() + '\n';
}

QByteArray endLine() {
    return EndWord + '\n';
}

Message parse(const QByteArray& line) {
    Message m;
    const QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
    if (text == EndWord) {
        m.kind = Message::Kind::End;
    } else if (text.startsWith(JournalWord)) {
        // Decoding is strict: one bad character leaves the message Unknown instead of yielding a
        // damaged journal.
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
