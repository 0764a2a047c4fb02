/*
 * Builds the text records of a run file and hands each to FileUtil for a durable append, with the
 * header passed along every time for the case of a new file.
 */
#include "record/RunFile.h"

#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"

#include <QDir>

namespace RunFile {

Record header() {
    Record r;
    for (const char* name : {"Date", "Time", "AvgLampVoltage", "CalShuntVoltage", "AvgShuntVoltage",
                             "Percent Difference"})
        r << Field::ofText(QString::fromLatin1(name));
    return r;
}

Record record(const Values& v, int lampVoltageDecimals) {
    // Fields are tied to the names in header() by position alone: a column added, dropped or moved
    // here must be changed there too.
    return {Field::ofText(NumberText::date(v.at.date())),
            Field::ofText(NumberText::time(v.at.time())),
            Field::ofText(NumberText::fixed(v.avgLampVoltage, lampVoltageDecimals)),
            Field::ofSingle(v.calShuntVoltage),
            Field::ofText(NumberText::fixed(v.avgShuntVoltage, 6)),
            Field::ofText(NumberText::fixed(v.percentDifference, 4))};
}

Result<void> append(const QString& dataFolder, const QString& fileName, const Record& data) {
    // mkpath makes missing parent folders as well; when it fails, nothing is appended.
    if (!QFileInfo::exists(dataFolder) && !QDir().mkpath(dataFolder))
        return Failure(QStringLiteral("the folder %1 cannot be made")
                           .arg(QDir::toNativeSeparators(dataFolder)));
    return FileUtil::appendDurably(QDir(dataFolder).filePath(fileName),
                                   RecordStyle::encodeLine(data),
                                   RecordStyle::encodeLine(header()));
}

} // namespace RunFile
