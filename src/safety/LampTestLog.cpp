/*
 * Appends three-field records to the log in the data folder and tells whether a given record is
 * the last one there. Both directions format the date with the same function, so endsWith() can
 * compare plain text with what append() wrote.
 */
#include "safety/LampTestLog.h"

#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/RecordStyle.h"

#include <QDir>

namespace LampTestLog {

Record header() {
    return {Field::ofText(QStringLiteral("Date")), Field::ofText(QStringLiteral("Lamp")),
            Field::ofText(QStringLiteral("Duration of Test"))};
}

Result<void> append(const QString& dataFolder, const QDate& date, const QString& lampName,
                    const QString& elapsedText) {
    const Record record{Field::ofText(NumberText::date(date)), Field::ofText(lampName),
                        Field::ofText(elapsedText)};
    return FileUtil::appendDurably(QDir(dataFolder).filePath(QString::fromLatin1(FileName)),
                                   RecordStyle::encodeLine(record),
                                   RecordStyle::encodeLine(header()));
}

bool endsWith(const QString& dataFolder, const QDate& date, const QString& lampName,
              const QString& elapsedText) {
    const Result<QByteArray> read =
        FileUtil::readAll(QDir(dataFolder).filePath(QString::fromLatin1(FileName)));
    // A log that cannot be read counts as not holding the record, which leads ensureRecord() to
    // append it.
    if (!read)
        return false;
    const QStringList lines = RecordStyle::splitLines(read.value());
    // Blank lines at the end are passed over; the first line with text decides, and earlier
    // records are not considered.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (lines[i].isEmpty())
            continue;
        const Record r = RecordStyle::parse(lines[i]);
        return r.size() == 3 && r[0].toText() == NumberText::date(date) &&
               r[1].toText() == lampName && r[2].toText() == elapsedText;
    }
    return false;
}

} // namespace LampTestLog
