// The record reader and writer on any file content: every line a reader takes from a file
// can be written back, and what is written reads back as the same record.
#include "FuzzCheck.h"
#include "common/RecordStyle.h"

#include <QByteArray>
#include <QStringList>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

QString shown(const QString& text) {
    return text.left(200).toHtmlEscaped();
}

bool carriesEveryText(const Record& record) {
    for (const Field& f : record)
        if (!f.isNumber() && !RecordStyle::canCarry(f.text))
            return false;
    return true;
}

void checkRecord(const QString& line) {
    const Record record = RecordStyle::parse(line);
    FUZZ_CHECK(!record.isEmpty(), "a line gave no field: " + shown(line));
    for (const Field& f : record) {
        FUZZ_CHECK(!f.text.contains(u'\r') && !f.text.contains(u'\n'),
                   "a field holds a line end: " + shown(line));
        if (f.isNumber())
            FUZZ_CHECK(std::isfinite(f.number), "a number field that is no number: " + shown(line));
        const std::optional<double> value = f.toNumber();
        FUZZ_CHECK(!value || std::isfinite(*value), "toNumber gave no number: " + shown(line));
        static_cast<void>(f.toText()); // only that it does not crash
    }

    const QString written = RecordStyle::format(record);
    // A file's first line loses a byte-order mark on reading; a record written after
    // another one must come back exactly as it was written.
    const QByteArray file = QByteArray("x\r\n") + RecordStyle::encodeLine(record);
    const QStringList back = RecordStyle::splitLines(file);
    FUZZ_CHECK(back.size() == 2 && back[1] == written,
               "a written record does not read back as one line: " + shown(written));

    // A record whose texts a quoted field can carry survives any number of rewrites: the
    // second writing is the first one again, field by field and kind by kind.
    if (carriesEveryText(record)) {
        const Record again = RecordStyle::parse(written);
        FUZZ_CHECK(again.size() == record.size(), "a rewrite changed the number of fields: " +
                                                      shown(line) + " -> " + shown(written));
        for (qsizetype i = 0; i < record.size(); ++i)
            FUZZ_CHECK(again[i].kind == record[i].kind,
                       "a rewrite changed a field's kind: " + shown(line));
        FUZZ_CHECK(RecordStyle::format(again) == written,
                   "a second rewrite differs from the first: " + shown(written));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QStringList lines = RecordStyle::splitLines(content);
    qsizetype ends = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\n' || (c == '\r' && (i + 1 == content.size() || content[i + 1] != '\n')))
            ++ends;
    }
    // Every line end ends one line, and text after the last one makes one more.
    FUZZ_CHECK(lines.size() == ends || lines.size() == ends + 1, "lines miscounted");
    for (const QString& line : lines) {
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n'), "a line holds a line end");
        checkRecord(line);
    }
    return 0;
}
