#pragma once

#include "common/Result.h"
#include "report/LocalClock.h"
#include "report/RunFileReader.h"
#include "report/RunSplit.h"

#include <QByteArray>
#include <QMap>
#include <QString>

// The run lines of the Events.log in a Data folder: the runs' beginnings and ends by the run
// file they name, and the spells of the serial line being down, which belong to whichever run
// was going on.
struct RunLogs {
    QMap<QString, RunLog> files;
    // Every run's beginning, with the file it names.
    QList<QPair<QString, qint64>> begins;
    QList<RunLog::LineDown> lineDown;
    // Lines that begin like a run line but cannot be read as one, with their numbers.
    QList<BadLine> badLines;

    // What the log says of the run file named `fileName` (in the Data folder).
    RunLog of(const QString& fileName) const;
};

namespace RunLogReader {

// Reads `dataFolder`/Events.log: no run lines when there is none. Fails, with the reason,
// when it is there but cannot be read.
Result<RunLogs> read(const QString& dataFolder, LocalClock& clock);
RunLogs parse(const QByteArray& bytes, LocalClock& clock);

} // namespace RunLogReader
