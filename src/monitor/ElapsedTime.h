#pragma once

#include <QDateTime>
#include <QString>

// The run's elapsed time as the status bar shows it and the lamp test log keeps it.
namespace ElapsedTime {

// hh:mm:ss; the hours take as many digits as they need (100:00:00).
QString text(qint64 seconds);
// The text of the time from `start` to `now`, both to the whole second. A clock set back
// below the start shows 00:00:00 rather than negative figures.
QString between(const QDateTime& start, const QDateTime& now);
// The first panel of the status bar: "Time Elapsed: " and the elapsed text, then why the
// run file is not being written, when it is not, and that the serial line failed, when the
// readings of the last pass did.
QString statusText(const QString& elapsedText, const QString& runFileProblem,
                   bool lineFailed = false);

} // namespace ElapsedTime
