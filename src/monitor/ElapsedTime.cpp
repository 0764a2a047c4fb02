/*
 * Turns second counts into clock text and joins ready-made texts into the status line, keeping no
 * state between calls.
 */
#include "monitor/ElapsedTime.h"

#include "common/NumberText.h"

namespace ElapsedTime {

QString text(qint64 seconds) {
    if (seconds < 0)
        seconds = 0;
    // 3725 splits into 1, 2 and 5, giving 01:02:05; hours never wrap into days.
    return NumberText::zeroPadded(seconds / 3600, 2) + u':' +
           NumberText::zeroPadded((seconds % 3600) / 60, 2) + u':' +
           NumberText::zeroPadded(seconds % 60, 2);
}

QString between(const QDateTime& start, const QDateTime& now) {
    // Fractions drop before subtracting: 0.9 s to 1.1 s counts as 1.
    return text(now.toSecsSinceEpoch() - start.toSecsSinceEpoch());
}

QString statusText(const QString& elapsedText, const QString& runFileProblem, bool lineFailed) {
    QString s = QStringLiteral("Time Elapsed: ") + elapsedText;
    if (!runFileProblem.isEmpty())
        s += QStringLiteral(" \u2014 run file not written: ") + runFileProblem;
    if (lineFailed)
        s += QStringLiteral(" \u2014 serial line failed: readings repeat the last ones taken");
    return s;
}

} // namespace ElapsedTime
