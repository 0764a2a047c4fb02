#pragma once

#include "common/FileUtil.h"
#include "common/RecordStyle.h"

#include <QDateTime>
#include <QString>

// The run file in the Data folder: a header record in a file this program creates, then one
// record per monitoring pass, only ever appended.
namespace RunFile {

// What one pass records.
struct Values {
    QDateTime at;
    float avgLampVoltage = 0;
    float calShuntVoltage = 0;
    float avgShuntVoltage = 0;
    float percentDifference = 0;
};

Record header();
// The lamp voltage with `lampVoltageDecimals` decimals (4, or 6 in the earlier release).
Record record(const Values& v, int lampVoltageDecimals);

// Appends `data` to `fileName` in `dataFolder`, after the header when the file does not
// exist yet, and syncs it to the disk before returning. A Data folder that has vanished is
// made again.
Result<void> append(const QString& dataFolder, const QString& fileName, const Record& data);

} // namespace RunFile
