#include "safety/LampTestLog.h"

#include "common/FileUtil.h"
#include "common/NumberText.h"
#include "common/RecordStyle.h"

#include <QDir>

namespace LampTestLog {

Record header() {
    return {Field::ofText(QStringLiteral("Date")), Field::ofText(QStringLiteral("Lamp")),
            Field::ofText(QStringLiteral("Duration of Test"))};
}

FileUtil::Result append(const QString& dataFolder, const QDate& date, const QString& lampName,
                        const QString& elapsedText) {
    const Record record{Field::ofText(NumberText::date(date)), Field::ofText(lampName),
                        Field::ofText(elapsedText)};
    return FileUtil::appendDurably(QDir(dataFolder).filePath(QString::fromLatin1(FileName)),
                                   RecordStyle::encodeLine(record),
                                   RecordStyle::encodeLine(header()));
}

} // namespace LampTestLog
