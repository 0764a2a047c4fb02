#pragma once

#include "common/FileUtil.h"
#include "common/RecordStyle.h"

#include <QString>

#include <optional>

// LampCal.ini in the program folder: two records, the port ("Comm") and the calibrated
// shunt voltage ("CalShuntVoltage"), read by position. Found whatever the letter case of
// its name, always written as LampCal.ini, and always replaced whole in one step.
namespace SettingsFile {

inline constexpr auto FileName = "LampCal.ini";

QString path(const QString& programFolder);

struct StartupValues {
    Field port;           // record 1's second field as read; empty text when missing
    double voltage = 0.0; // record 2's second field as a number; 0 on any failure
};
// The start-up read: never fails, gives defaults for whatever is missing.
StartupValues startupRead(const QString& programFolder);

// The system dialog's read: record 2's second field as read, or nothing.
std::optional<Field> dialogRead(const QString& programFolder);

// Written at exit: both second fields as quoted texts.
Result<void> SaveLampCal(const QString& programFolder, int portNumber, float calShuntVoltage);

// Written by the system dialog: record 1 and record 2's key as they were read, the new
// voltage bare. A missing or short file gets "Comm","1" and "CalShuntVoltage".
Result<void> StoreCalShuntVoltage(const QString& programFolder, double voltage);

} // namespace SettingsFile
