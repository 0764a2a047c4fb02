#include "safety/EventLog.h"

#include "common/NumberText.h"

#include <QDir>

namespace EventLog {

FileUtil::Result append(const QString& dataFolder, const QDateTime& at, const QString& text) {
    // One event, one line, whatever the text held.
    QString line = text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = (NumberText::date(at.date()) + QLatin1Char(' ') +
                              NumberText::time(at.time()) + QLatin1Char(' ') + line)
                                 .toUtf8() +
                             "\r\n";
    if (!QDir(dataFolder).exists() && !QDir().mkpath(dataFolder))
        return FileUtil::Result::failed(QStringLiteral("the folder %1 cannot be made")
                                            .arg(QDir::toNativeSeparators(dataFolder)));
    return FileUtil::appendDurably(QDir(dataFolder).filePath(QString::fromLatin1(FileName)), bytes);
}

} // namespace EventLog
