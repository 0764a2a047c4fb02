/*
 * Appends one finished lamp test to the log in the data folder as a styled line, with a heading
 * line in front of the first.
 */
#include "LampTestLog.h"

#include "FileUtil.h"
#include "NumberText.h"
#include "RecordStyle.h"

#include <QDir>
#include <QFileInfo>

namespace LampTestLog {

bool append(const QString& dataFolder, const QDate& date, const QString& lampName,
            const QString& elapsedText, QString* error) {
    const QString path = QDir(dataFolder).filePath(QString::fromLatin1(FileName));
    QByteArray content;
    QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link itself is asked about
    // too: only a name with nothing behind it gets headings.
    if (!info.exists() && !info.isSymLink()) {
        content += RecordStyle::encodeLine({Field::ofText(QStringLiteral("Date")),
                                            Field::ofText(QStringLiteral("Lamp")),
                                            Field::ofText(QStringLiteral("Duration of Test"))});
    }
    content += RecordStyle::encodeLine({Field::ofText(NumberText::date(date)),
                                        Field::ofText(lampName), Field::ofText(elapsedText)});
    return FileUtil::appendDurably(path, content, error);
}

} // namespace LampTestLog
