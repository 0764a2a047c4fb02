#pragma once

#include "common/EventKind.h"
#include "common/FileUtil.h"

#include <QDateTime>
#include <QString>

// Data/Events.log: what happened to a run while nobody watched — the line failed and came
// back, corrections refused and resumed, records not written, a signal, a guard's ramp-down,
// a recovery at start-up. One line each, "yyyy/mm/dd hh:mm:ss text", synced like a record.
namespace EventLog {

inline constexpr auto FileName = "Events.log";

// Appends the event. One that cannot be written (a full or read-only disk) goes to the system
// log and to standard error instead, so that it is never lost without a trace.
Result<void> append(const QString& dataFolder, const QDateTime& at, EventKind kind,
                    const QString& text);

} // namespace EventLog
