#pragma once

#include "common/Result.h"
#include "report/RunFileReader.h"

#include <QDate>
#include <QList>
#include <QString>

#include <optional>

// One record of the lamp test log: a run ended with "Turn Lamp Off".
struct LampRun {
    int line = 0;
    QDate date;
    QString lamp;
    qint64 seconds = 0; // the duration; an empty one (a stop before the first pass) is 0
};

struct LampLogContent {
    QString path;
    QList<LampRun> runs;
    QList<BadLine> badLines;
};

// A lamp's burning time over all its runs in the log.
struct LampTotal {
    QString lamp;
    int runs = 0;
    qint64 seconds = 0;
    QDate first; // the day its first run began
    QDate last;  // the day its last run ended
    bool overLimit = false;

    double hours() const { return static_cast<double>(seconds) / 3600.0; }
};

namespace LampLog {

// Reads a lamp test log; fails, with the reason, when it cannot be read.
Result<LampLogContent> read(const QString& path);
LampLogContent parse(const QString& path, const QByteArray& bytes);
// The day a run began: its record's date less its duration. The log keeps no time of day;
// a record is written at the end of its run, so the run is taken to have ended late on that
// day, which names the right day unless the run began before midnight and ended after it.
QDate startDate(const LampRun& run);
// "hh:mm:ss" with two or more digits of hours, in seconds; nothing when it is no duration.
std::optional<qint64> durationSeconds(const QString& text);
// One total per lamp name, in the order of the names; `limitHours` marks the lamps that
// have burned longer.
QList<LampTotal> totals(const QList<LampRun>& runs, std::optional<double> limitHours);
// A number of seconds as the log writes a duration: 102:03:07.
QString durationText(qint64 seconds);

} // namespace LampLog
