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
// What else the first panel says about the last pass.
struct Conditions {
    QString runFileProblem;  // why its record was not written
    bool lineFailed = false; // its readings ended early
    bool lineBack = false;   // the line answered again after failing
    QString noCorrection;    // why a correction it needed was not made
};
// The first panel of the status bar: "Time Elapsed: " and the elapsed text, then why the
// run file is not being written, when it is not, that the serial line failed or came back,
// and why corrections are refused while they are.
QString statusText(const QString& elapsedText, const Conditions& c);

} // namespace ElapsedTime
