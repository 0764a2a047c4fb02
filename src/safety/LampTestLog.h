#pragma once

#include "common/FileUtil.h"
#include "common/RecordStyle.h"

#include <QDate>
#include <QString>

// LampInfo.csv in the Data folder: one record per lamp run ("Turn Lamp Off", or a run ended
// some other way), under a header written only when the file is created.
namespace LampTestLog {

inline constexpr auto FileName = "LampInfo.csv";

// The header record at the top of the file.
Record header();

Result<void> append(const QString& dataFolder, const QDate& date, const QString& lampName,
                    const QString& elapsedText);

// Whether the last record of the log is exactly this one.
bool endsWith(const QString& dataFolder, const QDate& date, const QString& lampName,
              const QString& elapsedText);

} // namespace LampTestLog
