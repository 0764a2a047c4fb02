/*
 * Logs what differs between one pass and the one before. passDone compares the pass's three
 * problem texts with the copies kept from the last pass, logs a line where something changed, then
 * stores the new texts; the line lost and line back flags arrive as changes already and need no
 * copy. runBegins empties the copies, so a problem present at a run's first pass counts as new.
 */
#include "app/PassEvents.h"

#include "app/StationReport.h"
#include "common/NumberFormat.h"
#include "lamp/RunEvents.h"

Result<void> PassEvents::runBegins(const QDateTime&) {
    refusedWhy_.clear();
    recordProblem_.clear();
    otherInstruments_.clear();
    return Result<void>::done();
}

void PassEvents::passDone(const PassReport& pass) {
    if (pass.lineLost)
        station_.logEvent(EventKind::LineFailed, RunEvents::lineFailed());
    if (pass.lineBack)
        station_.logEvent(EventKind::LineBack, RunEvents::lineBack());
    // Compared as text: a refusal whose reason changes is logged again with the new reason.
    if (pass.refusedWhy != refusedWhy_) {
        if (!pass.refusedWhy.isEmpty())
            station_.logEvent(EventKind::CorrectionsRefused,
                              QStringLiteral("corrections refused: ") + pass.refusedWhy);
        else
            station_.logEvent(EventKind::CorrectionsResumed,
                              QStringLiteral("corrections resumed at %1 %")
                                  .arg(NumberText::fixed(pass.percentDifference, 4)));
        refusedWhy_ = pass.refusedWhy;
    }
    // Here just the step between empty and not empty counts: another reason while records still
    // fail adds no line.
    if (pass.recordProblem.isEmpty() != recordProblem_.isEmpty())
        station_.logEvent(pass.recordProblem.isEmpty() ? EventKind::RecordBack
                                                       : EventKind::RecordFailed,
                          pass.recordProblem.isEmpty()
                              ? QStringLiteral("records written again")
                              : QStringLiteral("record not written: ") + pass.recordProblem);
    recordProblem_ = pass.recordProblem;
    if (pass.otherInstruments != otherInstruments_ && !pass.otherInstruments.isEmpty())
        station_.logEvent(EventKind::OtherInstrument,
                          QStringLiteral("the port, opened again, leads to other instruments "
                                         "than the run's (%1): nothing is sent to the supply "
                                         "while it does")
                              .arg(pass.otherInstruments));
    // Stored even when empty, so that the same instruments turning up again later are logged
    // again.
    otherInstruments_ = pass.otherInstruments;
}
