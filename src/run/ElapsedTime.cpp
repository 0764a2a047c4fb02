#include "run/ElapsedTime.h"

#include "common/NumberFormat.h"

namespace ElapsedTime {

QString text(qint64 seconds) {
    if (seconds < 0)
        seconds = 0;
    return NumberText::zeroPadded(seconds / 3600, 2) + u':' +
           NumberText::zeroPadded((seconds % 3600) / 60, 2) + u':' +
           NumberText::zeroPadded(seconds % 60, 2);
}

QString between(const QDateTime& start, const QDateTime& now) {
    return text(now.toSecsSinceEpoch() - start.toSecsSinceEpoch());
}

QString between(qint64 startMs, qint64 nowMs) {
    // Whole seconds of each, as the wall clock's seconds would give them.
    return text(nowMs / 1000 - startMs / 1000);
}

QString statusText(const QString& elapsedText, const Conditions& c) {
    const QString elapsed = QStringLiteral("Time Elapsed: ") + elapsedText;
    QString s = elapsed;
    if (!c.runFileProblem.isEmpty())
        s += QStringLiteral(" \u2014 run file not written: ") + c.runFileProblem;
    if (!c.sheetProblem.isEmpty())
        s += QStringLiteral(" \u2014 run sheet not written: ") + c.sheetProblem;
    if (c.lineFailed && !c.otherInstruments.isEmpty())
        s += QStringLiteral(" \u2014 the port leads to other instruments (%1): nothing is sent "
                            "to the supply")
                 .arg(c.otherInstruments);
    else if (c.lineFailed)
        s += QStringLiteral(" \u2014 serial line failed: readings repeat the last ones taken");
    else if (c.lineBack)
        s += QStringLiteral(" \u2014 serial line back: readings and corrections resumed");
    if (!c.noGuard.isEmpty())
        s += QStringLiteral(" \u2014 no guard: ") + c.noGuard;
    else if (c.guardBack)
        s += QStringLiteral(" \u2014 guard back: a new guard watches the run");
    // A lamp gone dark comes before a refused correction: the refusal follows from it (a dark
    // lamp draws no current through the shunt), and it is the lamp the operator must go to.
    const bool lampDark = c.lampDark && !c.lamp.isEmpty();
    if (lampDark)
        s += QStringLiteral(" \u2014 ") + c.lamp;
    if (!c.noCorrection.isEmpty())
        s += QStringLiteral(" \u2014 no correction: ") + c.noCorrection;
    // The lamp's warm-up is news only while nothing needs the operator more.
    if (!lampDark && s == elapsed && !c.lamp.isEmpty())
        s += QStringLiteral(" \u2014 ") + c.lamp;
    return s;
}

} // namespace ElapsedTime
