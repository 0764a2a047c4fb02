#pragma once

#include "report/LocalClock.h"
#include "report/RunFileReader.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// Run files written in the tests the way the monitor writes them, line by line.
namespace ReportFixtures {

inline const QByteArray Header = "\"Date\",\"Time\",\"AvgLampVoltage\",\"CalShuntVoltage\","
                                 "\"AvgShuntVoltage\",\"Percent Difference\"\r\n";

// A time of day on the day the fixtures' runs take place.
QDateTime wall(int h, int m, int s);

// One record line with its CR LF; the numbers' texts as the file holds them.
QByteArray line(const QString& date, const QString& time, const QString& lamp, const QString& cal,
                const QString& shunt, const QString& percent);
// The same at a wall time.
QByteArray lineAt(const QDateTime& wall, const QString& lamp, const QString& cal,
                  const QString& shunt, const QString& percent);
// A quiet record (96.5000 V at 0.8 V, no difference) at a wall time.
QByteArray quietAt(const QDateTime& wall);

// A record every 6 s for `minutes` from `start`, the lamp at 96.5 V changed by
// `percent(minutes since start)` percent, written with four decimals.
QByteArray lampRun(int minutes, const std::function<double(double)>& percent,
                   const QDateTime& start = wall(10, 0, 0));
// 0.05 %/min for 15 minutes, then flat: stable at 1332 s by the default rule (the window
// holds a fifth of the climb's slope, 0.01 %/min, 428 s after it ended: the record after
// 900 + 428 s), at 1074 s with a five-minute window and 0.02 %/min.
double climbThenFlat(double minutes);

// A file's content read as the report reads it, in the machine's zone.
RunFileContent read(const QByteArray& content, const QString& name = QStringLiteral("run.csv"));
// Its runs, cut at more than `gap` seconds.
QList<::Run> runs(const QByteArray& content, qint64 gap = RunSplit::DefaultGapSeconds);
// The figures of a file that holds one run.
RunSummary onlyRun(const QByteArray& content, double bandFraction = 1.4e-5);

} // namespace ReportFixtures
