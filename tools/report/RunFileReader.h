#pragma once

#include "common/Result.h"
#include "lamp/LampRecord.h"
#include "report/LocalClock.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QTime>

// A line of a file that is not a record, with its number (from 1) and why.
struct BadLine {
    int line = 0;
    QString why;
};

// One record of a run file, read as the monitor wrote it.
struct RunRecord {
    int line = 0;  // its line number in the file, from 1
    qint64 at = 0; // the instant, seconds since the epoch
    QDate date;    // the wall time as written
    QTime time;
    double lampVoltage = 0;
    int lampDecimals = 0; // 4 from the current release, 6 from the earlier one
    double calShuntVoltage = 0;
    double avgShuntVoltage = 0;
    double percentDifference = 0;
    // Written while the serial line was down, as the event log says (RunSplit).
    bool lineDown = false;
    // What the record says of the lamp, and whether the lamp was stable at it, judged over
    // its whole run (RunSplit).
    RecordKind kind = RecordKind::Measurement;
    bool stable = false;
    bool driftedOut = false; // the lamp drifted out of its stable state at this record

    bool measured() const { return kind == RecordKind::Measurement; }
    LampRecord lampRecord() const { return {at, lampVoltage, lineDown}; }
};

// A run file's records and the lines that are none. Both releases' files read alike: the
// lamp voltage with four or six decimals, one run or several appended under one header.
struct RunFileContent {
    QString path;
    QList<RunRecord> records;
    QList<BadLine> badLines;
};

namespace RunFileReader {

// "yyyy/mm/dd" and "hh:mm:ss" as the files write them; an invalid date or time otherwise.
QDate dateOf(const QString& text);
QTime timeOf(const QString& text);

// Whether `path` begins with a run file's header line, looking at that line only, so that a
// large file of another kind costs nothing. Fails, with the reason, when it cannot be read.
Result<bool> startsAsRunFile(const QString& path);

// Reads `path`. Fails, with the reason, when the file cannot be read; a file that reads but
// holds no record is left for the caller to judge.
Result<RunFileContent> read(const QString& path, LocalClock& clock);
// The same, from a file's bytes already in memory.
RunFileContent parse(const QString& path, const QByteArray& bytes, LocalClock& clock);

} // namespace RunFileReader
