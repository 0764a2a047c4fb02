#pragma once

#include "common/Result.h"
#include "report/LocalClock.h"
#include "report/RunSplit.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// The run lines of the Events.log in a Data folder, by the run file they name.
namespace RunLogReader {

// Reads `dataFolder`/Events.log: no run lines when there is none. Fails, with the reason,
// when it is there but cannot be read.
Result<QMap<QString, RunLog>> read(const QString& dataFolder, LocalClock& clock);
QMap<QString, RunLog> parse(const QByteArray& bytes, LocalClock& clock);

} // namespace RunLogReader
