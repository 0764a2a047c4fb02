/*
 * Converts file bytes to records and back. On the way in, splitLines decodes the bytes and cuts
 * them into lines, and parse turns one line into typed fields; on the way out, encodeLine wraps
 * format and adds the line end. Each field's kind and precision decide how it is written again.
 * Quotes are not escaped on writing, so texts must pass canCarry first if they are to read back
 * unchanged.
 */
#include "common/RecordStyle.h"

#include "common/NumberFormat.h"
#include "common/NumberParse.h"

#include <QStringDecoder>

Field Field::ofText(const QString& text) {
    Field f;
    f.kind = Kind::Text;
    f.text = text;
    return f;
}

Field Field::ofSingle(float value) {
    Field f;
    f.kind = Kind::Number;
    // A float widens to double exactly, so the cast back in toText recovers the same single.
    f.number = value;
    f.precision = Precision::Single;
    return f;
}

Field Field::ofDouble(double value) {
    Field f;
    f.kind = Kind::Number;
    f.number = value;
    f.precision = Precision::Double;
    return f;
}

std::optional<double> Field::toNumber() const {
    if (kind == Kind::Number)
        return number;
    return NumberText::parseNumber(text);
}

QString Field::toText() const {
    if (kind == Kind::Text)
        return text;
    return precision == Precision::Single ? NumberText::plainSingle(static_cast<float>(number))
                                          : NumberText::plainDouble(number);
}

namespace RecordStyle {

Record parse(const QString& line) {
    Record record;
    const qsizetype n = line.size();
    qsizetype i = 0;
    // Each pass appends one field, so an empty line still gives one field and a trailing comma
    // gives one more.
    while (true) {
        while (i < n && (line[i] == u' ' || line[i] == u'\t'))
            ++i;
        if (i < n && line[i] == u'"') {
            const qsizetype close = line.indexOf(u'"', i + 1);
            // Without a closing quote the rest of the line is the text. For "ab",5 the closing
            // quote is at 3, the text is ab, and the next field starts at 5.
            const qsizetype end = close < 0 ? n : close;
            record.append(Field::ofText(line.mid(i + 1, end - i - 1)));
            i = close < 0 ? n : close + 1;
            // Anything between the closing quote and the next comma is not part of the field.
            const qsizetype comma = line.indexOf(u',', i);
            if (comma < 0)
                break;
            i = comma + 1;
            continue;
        }
        const qsizetype comma = line.indexOf(u',', i);
        const QString raw = line.mid(i, (comma < 0 ? n : comma) - i).trimmed();
        if (const std::optional<double> value = NumberText::parseNumber(raw)) {
            Field f;
            f.kind = Field::Kind::Number;
            f.number = *value;
            // The line does not say which precision a number was written in; Double keeps up to 15
            // digits, so a single such as 7.800004 loses none.
            f.precision = Field::Precision::Double;
            record.append(f);
        } else {
            record.append(Field::ofText(raw));
        }
        if (comma < 0)
            break;
        i = comma + 1;
    }
    return record;
}

QString format(const Record& record) {
    QStringList parts;
    parts.reserve(record.size());
    for (const Field& f : record) {
        if (f.kind == Field::Kind::Text)
            parts.append(u'"' + f.text + u'"');
        else
            parts.append(f.toText());
    }
    return parts.join(u',');
}

QStringList splitLines(const QByteArray& content) {
    QStringList lines;
    // Files are written as UTF-8; one copied from an older system may be in Latin-1, whose
    // accented names must survive a rewrite rather than turn into replacement characters.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8(content);
    if (utf8.hasError())
        text = QString::fromLatin1(content);
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // CR LF must count as one end, or every such line would be followed by an empty one.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // A last line without a line end is kept, while an end at the very end of the file adds no
    // empty line.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QByteArray encodeLine(const Record& record) {
    return format(record).toUtf8() + "\r\n";
}

bool canCarry(const QString& text) {
    for (const QChar c : text) {
        if (c == u'"' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

} // namespace RecordStyle
