#pragma once

#include "report/LocalClock.h"
#include "report/RunSplit.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// The run lines of the Events.log in a Data folder, by the run file they name.
namespace RunLogReader {

// Reads `dataFolder`/Events.log: nothing when there is none. False, with the reason in
// `error`, when it is there but cannot be read.
bool read(const QString& dataFolder, LocalClock& clock, QMap<QString, RunLog>* logs,
          QString* error);
QMap<QString, RunLog> parse(const QByteArray& bytes, LocalClock& clock);

} // namespace RunLogReader
