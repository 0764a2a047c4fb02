#include "report/RunFileReader.h"

#include "common/FileUtil.h"
#include "common/NumberParse.h"
#include "common/RecordStyle.h"
#include "common/Rounding.h"
#include "record/RunFile.h"

#include <QFile>

#include <optional>

namespace {

const Record RunFileHeader = RunFile::header();

// The digits of `text` from `from`, `count` of them; -1 when any is no digit.
int digits(const QString& text, qsizetype from, qsizetype count) {
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// A number a single can hold, read from a field's text.
std::optional<double> singleValue(const QString& text) {
    const std::optional<double> number = NumberText::parseNumber(text);
    if (!number)
        return std::nullopt;
    const double value = *number;
    bool fits = false;
    NumberText::toSingle(value, &fits);
    if (!fits)
        return std::nullopt;
    return value;
}

// Whether `line` has the text fields `fields` written in their quotes, one after the other,
// each followed by a comma (`from` the line's start), or each after one (to its end).
bool quotedAt(QStringView line, const Record& fields, std::initializer_list<int> which,
              bool fromStart) {
    qsizetype length = 0;
    for (const int i : which)
        length += fields[i].text.size() + 3;
    if (line.size() < length)
        return false;
    qsizetype at = fromStart ? 0 : line.size() - length;
    for (const int i : which) {
        if (!fromStart && line[at++] != u',')
            return false;
        const QString& text = fields[i].text;
        if (line[at] != u'"' || line.mid(at + 1, text.size()) != text ||
            line[at + 1 + text.size()] != u'"')
            return false;
        at += text.size() + 2;
        if (fromStart && line[at++] != u',')
            return false;
    }
    return true;
}

// Why `line` is no record, or an empty text when `record` holds one.
QString readRecord(const QString& line, RunRecord* record, LocalClock& clock,
                   std::optional<qint64> previous) {
    if (QStringView(line).trimmed().isEmpty())
        return QStringLiteral("blank line");
    const Record fields = RecordStyle::parse(line);
    if (fields == RunFileHeader)
        return QStringLiteral("a second header");
    if (fields.size() != RunFileHeader.size())
        return QStringLiteral("%1 fields, not 6").arg(fields.size());
    for (const int i : {0, 1, 2, 4, 5})
        if (fields[i].isNumber())
            return QStringLiteral("%1 is not in quotes").arg(RunFileHeader[i].text);
    if (!fields[3].isNumber())
        return QStringLiteral("CalShuntVoltage is no number");
    // The reader closes a quote the line never closes and drops what follows a closing
    // quote: only a line that is exactly its quoted fields around the one bare number is
    // whole, so no figure comes from a torn or patched line.
    if (!quotedAt(line, fields, {0, 1, 2}, true) || !quotedAt(line, fields, {4, 5}, false) ||
        line.size() < fields[0].text.size() + fields[1].text.size() + fields[2].text.size() +
                          fields[4].text.size() + fields[5].text.size() + 15)
        return QStringLiteral("damaged quotes");

    const QDate date = RunFileReader::dateOf(fields[0].text);
    if (!date.isValid())
        return QStringLiteral("no date: \"%1\"").arg(fields[0].text);
    const QTime time = RunFileReader::timeOf(fields[1].text);
    if (!time.isValid())
        return QStringLiteral("no time: \"%1\"").arg(fields[1].text);

    const std::optional<double> lamp = singleValue(fields[2].text);
    if (!lamp)
        return QStringLiteral("AvgLampVoltage \"%1\" is no reading").arg(fields[2].text);
    bool fits = false;
    NumberText::toSingle(fields[3].number, &fits);
    if (!fits || !(fields[3].number > 0))
        return QStringLiteral("CalShuntVoltage %1 is no calibrated voltage")
            .arg(fields[3].toText());
    const std::optional<double> shunt = singleValue(fields[4].text);
    if (!shunt)
        return QStringLiteral("AvgShuntVoltage \"%1\" is no reading").arg(fields[4].text);
    const std::optional<double> percent = singleValue(fields[5].text);
    if (!percent)
        return QStringLiteral("Percent Difference \"%1\" is no reading").arg(fields[5].text);

    record->date = date;
    record->time = time;
    record->at = clock.instantAfter(date, time, previous);
    record->lampVoltage = *lamp;
    const qsizetype point = fields[2].text.indexOf(u'.');
    record->lampDecimals = point < 0 ? 0 : static_cast<int>(fields[2].text.size() - point - 1);
    record->calShuntVoltage = fields[3].number;
    record->avgShuntVoltage = *shunt;
    record->percentDifference = *percent;
    return {};
}

} // namespace

namespace RunFileReader {

// Read by hand: a run of 50,000 records would spend most of its reading in Qt's general
// date parser.
QDate dateOf(const QString& text) {
    if (text.size() != 10 || text[4] != u'/' || text[7] != u'/')
        return {};
    const int y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
    return y < 0 || m < 0 || d < 0 ? QDate() : QDate(y, m, d);
}

QTime timeOf(const QString& text) {
    if (text.size() != 8 || text[2] != u':' || text[5] != u':')
        return {};
    const int h = digits(text, 0, 2), m = digits(text, 3, 2), s = digits(text, 6, 2);
    return h < 0 || m < 0 || s < 0 ? QTime() : QTime(h, m, s);
}

RunFileContent parse(const QString& path, const QByteArray& bytes, LocalClock& clock) {
    RunFileContent content;
    content.path = path;
    const QStringList lines = RecordStyle::splitLines(bytes);
    content.records.reserve(lines.size());
    std::optional<qint64> previous;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        if (i == 0 && RecordStyle::parse(lines[i]) == RunFileHeader)
            continue;
        RunRecord record;
        const QString why = readRecord(lines[i], &record, clock, previous);
        if (!why.isEmpty()) {
            content.badLines.append({number, why});
            continue;
        }
        record.line = number;
        previous = record.at;
        content.records.append(record);
    }
    return content;
}

Result<bool> startsAsRunFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure(file.exists() ? file.errorString() : QStringLiteral("no such file"));
    // The header and its line end, and room for a line end of another style.
    const qint64 longest = RecordStyle::format(RunFileHeader).toUtf8().size() + 4;
    const QByteArray first = file.readLine(longest);
    if (file.error() != QFileDevice::NoError)
        return Failure(file.errorString());
    const QStringList lines = RecordStyle::splitLines(first);
    return !lines.isEmpty() && RecordStyle::parse(lines.first()) == RunFileHeader &&
           (first.endsWith('\n') || file.atEnd());
}

Result<RunFileContent> read(const QString& path, LocalClock& clock) {
    const Result<QByteArray> read = FileUtil::readAll(path);
    if (!read)
        return Failure(read.missing() ? QStringLiteral("no such file") : read.why(),
                       read.failure().kind());
    return parse(path, read.value(), clock);
}

} // namespace RunFileReader
