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
// The same for two readings of a clock in milliseconds that does not jump.
QString between(qint64 startMs, qint64 nowMs);
// What else the first panel says about the last pass.
struct Conditions {
    QString runFileProblem;  // why its record was not written
    bool lineFailed = false; // its readings ended early
    bool lineBack = false;   // the line answered again after failing
    QString noCorrection;    // why a correction it needed was not made
    QString noGuard;         // why the run has no guard, while it has none
    bool guardBack = false;  // a guard watches the run again since this pass
    QString lamp;            // the lamp warming up, stable since when, or dark
    // The port leads to other instruments than the run's (what answers there).
    QString otherInstruments;
    QString sheetProblem;  // why the run's sheet could not be written
    bool lampDark = false; // `lamp` says the lamp has gone dark
};
// The first panel of the status bar: "Time Elapsed: " and the elapsed text, then what else
// there is to say, most urgent first: why the run file is not being written, when it is not,
// and why its sheet is not;
// that the serial line failed (or came back); that the run has no guard (or has one again),
// as urgent as a failed line; that the lamp has gone dark; and why corrections are refused
// while they are. Only when none of these has anything to say, how the lamp's warm-up
// stands. The one place that ranks the status texts.
QString statusText(const QString& elapsedText, const Conditions& c);

} // namespace ElapsedTime
