/*
 * Turns phase changes and run events into a short status field, a tooltip and a closing sentence
 * for the first panel. shown_ and run_ hold what is displayed, and refresh() builds the field and
 * tooltip from them, so a handler changes these first and refreshes afterwards. A new run fills
 * run_ from the program's state at Starting and gets its target later; a settled run fills it from
 * its journal. Both kinds of ending fill an Ending and share endText().
 */
#include "app/RunStatusField.h"

#include "app/RunSheetWriter.h"
#include "app/frmMain.h"
#include "common/DateText.h"
#include "common/FileUtil.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/SerialLine.h"
#include "platform/Platform.h"
#include "run/ElapsedTime.h"
#include "safety/RunJournal.h"
#include "settings/ShuntRegister.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

// The target is 0 until it has been read, so ramping up leaves the current out rather than show 0
// A. With port 2 and LampOff the result is "Comm 2: lamp off".
QString RunStatusField::fieldText(Shown shown, int port, float target) {
    const QString amperes = NumberText::plainSingle(target);
    QString state;
    switch (shown) {
    case Shown::Idle:
        state = QStringLiteral("idle");
        break;
    case Shown::Starting:
        state = QStringLiteral("starting");
        break;
    case Shown::RampingUp:
        state = target > 0 ? QStringLiteral("ramping up to %1 A").arg(amperes)
                           : QStringLiteral("ramping up");
        break;
    case Shown::Monitoring:
        state = QStringLiteral("monitoring at %1 A").arg(amperes);
        break;
    case Shown::RampingDown:
        state = QStringLiteral("ramping down");
        break;
    case Shown::LampOff:
        state = QStringLiteral("lamp off");
        break;
    case Shown::LeftOn:
        state = QStringLiteral("left on (switch off by hand)");
        break;
    }
    return QStringLiteral("Comm %1: %2").arg(port).arg(state);
}

// Builds the sentence in three parts: how the lamp was left, what became of the run file, and the
// sheet's problem if there is one. The parts are independent, so a lamp that may still be on can
// go with a run that was saved.
QString RunStatusField::endText(const Ending& e) {
    const QString at = NumberText::time(e.at);
    QString s;
    switch (e.lamp) {
    case Ending::Lamp::Off:
        s = QStringLiteral("Lamp off at ") + at;
        break;
    case Ending::Lamp::NotReached:
        s = QStringLiteral("Lamp may still be on: the ramp-down at %1 did not reach the supply "
                           "(switch it off by hand)")
                .arg(at);
        break;
    case Ending::Lamp::NotConfirmedOff:
        s = QStringLiteral("Lamp may still be on: the supply did not follow the ramp-down at %1 "
                           "(switch it off by hand)")
                .arg(at);
        break;
    case Ending::Lamp::LeftStanding:
        s = QStringLiteral("Lamp may still be on: the run that did not end was left standing "
                           "(switch it off by hand)");
        break;
    }
    // Carries its own leading space and brackets, so an unknown duration adds nothing to the text.
    const QString duration =
        e.duration.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(e.duration);
    // The order matters: an empty file name means nothing is known of the run, so it is tested
    // before recorded, and a record problem counts only once a first record exists. The three
    // texts go into one arg() call, which fills all places at once, so a "%1" inside a file name
    // or reason is not replaced in turn.
    if (e.runFile.isEmpty())
        s += QStringLiteral(" \u2014 the run's journal could not be read");
    else if (!e.recorded)
        s += QStringLiteral(" \u2014 the run ended before its first record");
    else if (!e.recordProblem.isEmpty())
        s += QStringLiteral(" \u2014 the run's last record could not be written to %1: %2%3")
                 .arg(e.runFile, e.recordProblem, duration);
    else
        s += QStringLiteral(" \u2014 run saved to ") + e.runFile + duration;
    // The sheet's failure is no longer said at a pass once the run has ended.
    if (!e.sheetProblem.isEmpty())
        s += QStringLiteral(" \u2014 run sheet not written: ") + e.sheetProblem;
    return s;
}

// The field shows the port the line has now, while the tooltip keeps the port the known run was
// started on; the two can differ after a change of port.
void RunStatusField::refresh() {
    w_.setRunField(fieldText(shown_, w_.link().line().portNumber(), run_.target), toolTip());
}

// Starting must come before targetRead and the first record, because it replaces run_ and clears
// what the last run left in recorded_ and recordProblem_.
void RunStatusField::phaseChanged(RunPhase from, RunPhase to) {
    switch (to) {
    case RunPhase::Starting:
        takeRunIdentity();
        recorded_ = false;
        recordProblem_.clear();
        shown_ = Shown::Starting;
        break;
    case RunPhase::RampingUp:
        shown_ = Shown::RampingUp;
        break;
    case RunPhase::Monitoring:
        shown_ = Shown::Monitoring;
        break;
    case RunPhase::RampingDown:
        // Shown once the view has taken the lamp's warm-up off the first panel (the ramp-down
        // processes no events: what is shown then stays until it has ended).
        return;
    case RunPhase::LeftOn:
        shown_ = Shown::LeftOn;
        break;
    // Only Idle needs the phase before it: from RampingDown it means the lamp was put out, from
    // Starting that it was never lit.
    case RunPhase::Idle:
        // A run that stopped before the lamp was lit leaves nothing to call off.
        shown_ = from == RunPhase::RampingDown ? Shown::LampOff : Shown::Idle;
        break;
    }
    refresh();
}

void RunStatusField::targetRead(float current) {
    // The loop driven on its own (no run begun) names no run.
    if (shown_ != Shown::Starting)
        return;
    // findShunt needs both the target and the calibrated voltage; the voltage was taken at
    // Starting, so the shunt can be looked up only now.
    run_.target = current;
    findShunt();
    refresh();
}

void RunStatusField::firstRecordWritten(const QDateTime&) {
    recorded_ = true;
}

// Each pass overwrites the last one's problem, so a pass that reports none clears it, and at the
// end only the final pass counts.
void RunStatusField::passDone(const PassReport& pass) {
    recordProblem_ = pass.recordProblem;
}

// Sets the field here because phaseChanged returns early for RampingDown.
void RunStatusField::rampDownBegins(const EndRequest&, bool inRun) {
    if (!inRun)
        return;
    shown_ = Shown::RampingDown;
    refresh();
}

// Writes only the first panel's sentence; the field itself changes with the phase that follows.
void RunStatusField::rampDownEnded(const RampDownEnd& end) {
    if (!end.inRun)
        return;
    Ending e;
    e.at = w_.platform().now().time();
    // "Lamp off" only on a reading that confirmed it.
    if (!end.reached)
        e.lamp = Ending::Lamp::NotReached;
    else if (!end.off || !end.off->confirmed)
        e.lamp = Ending::Lamp::NotConfirmedOff;
    e.runFile = run_.runFile;
    e.recorded = recorded_;
    e.duration = w_.state().ElapsedText;
    e.recordProblem = recordProblem_;
    // Read as it stands at this moment: a failure to complete the sheet at this same ramp-down is
    // included only if the sheet writer has handled rampDownEnded before this object.
    e.sheetProblem = sheet_.problem();
    w_.setStatusText(endText(e));
}

// Without a journal in the outcome run_ keeps the identity it had, and the empty run file makes
// endText say that the journal could not be read.
void RunStatusField::settled(const RunRecovery::Outcome& outcome) {
    using Kind = RunRecovery::Outcome::Kind;
    if (outcome.kind == Kind::NoJournal)
        return refresh();
    Ending e;
    e.at = w_.platform().now().time();
    if (outcome.journal) {
        const RunJournal& j = *outcome.journal;
        // Emptied first, so that no field of an earlier run survives; the instrument is not filled
        // in below, and the tooltip then leaves its line out.
        run_ = {};
        run_.known = true;
        run_.lamp = j.lampName;
        run_.target = j.targetCurrent;
        run_.calShuntVoltage = j.calShuntVoltage;
        run_.runFile = j.runFile;
        run_.runFilePath = runFilePath(j.runFile);
        run_.port = j.port;
        run_.device = j.device;
        findShunt();
        e.runFile = run_.runFile;
        e.recorded = j.firstRecord.isValid();
        // The run file's span, as a run that ends by its own ramp-down shows it.
        e.duration = j.elapsedMs >= 0 ? ElapsedTime::text(j.elapsedMs / 1000) : j.recordDuration;
    }
    // NoJournal has already returned above and stands here only so that the switch names every
    // kind. The first group leaves e.lamp at its default, Off.
    switch (outcome.kind) {
    case Kind::NoJournal:
    case Kind::Ended:
    case Kind::RecordOwed:
        shown_ = Shown::LampOff;
        break;
    case Kind::Left:
        e.lamp = Ending::Lamp::LeftStanding;
        shown_ = Shown::LeftOn;
        break;
    case Kind::NotReached:
        e.lamp = Ending::Lamp::NotReached;
        shown_ = Shown::LeftOn;
        break;
    case Kind::NotConfirmedOff:
        e.lamp = Ending::Lamp::NotConfirmedOff;
        shown_ = Shown::LeftOn;
        break;
    }
    w_.setStatusText(endText(e));
    refresh();
}

void RunStatusField::takeRunIdentity() {
    const RunState& s = w_.state();
    const SerialLine& line = w_.link().line();
    run_ = {};
    run_.known = true;
    run_.lamp = s.LampName;
    run_.instrument = s.InstrumentNumber;
    run_.calShuntVoltage = s.CalShuntVoltage;
    run_.runFile = s.OutputFileName;
    run_.runFilePath = runFilePath(s.OutputFileName);
    run_.port = line.portNumber();
    run_.device = line.keptDevice().isEmpty() ? line.device() : line.keptDevice();
}

// The system whose calibrated voltage at the target is the run's, as the run start checked it.
void RunStatusField::findShunt() {
    // Written as "not above 0" so that NaN is turned away too. The shunt text then stays empty and
    // the tooltip omits its line.
    if (!(run_.target > 0) || !(run_.calShuntVoltage > 0))
        return;
    const ShuntRegister::Contents reg = ShuntRegister::read(w_.programFolder());
    for (const ShuntRegister::System& system : ShuntRegister::systemsOf(reg).systems) {
        const QString ohms = system.resistance.toText();
        // The run's voltage is a float, so the computed one is narrowed before the exact
        // comparison; as a double, 0.8 would not equal the float 0.8. The first system that
        // matches is taken.
        if (static_cast<float>(ShuntRegister::ComputeCalShuntVoltage(ohms, run_.target)) ==
            run_.calShuntVoltage) {
            run_.shunt = QStringLiteral("%1, %2 ohm").arg(system.name, ohms);
            return;
        }
    }
    // Reached only when no system matched, or the register gave none; the tooltip then shows this
    // reason in the shunt's place.
    run_.shunt = QStringLiteral("none of the register's systems gives %1 V at %2 A")
                     .arg(NumberText::plainSingle(run_.calShuntVoltage),
                          NumberText::plainSingle(run_.target));
}

// Made absolute because the program folder may be a relative path, which would tell the reader
// little in a tooltip.
QString RunStatusField::runFilePath(const QString& name) const {
    return QDir::toNativeSeparators(
        QFileInfo(QDir(FileUtil::dataFolder(w_.programFolder())).filePath(name))
            .absoluteFilePath());
}

QString RunStatusField::portText(int port, const QString& device) const {
    return device.isEmpty() ? QStringLiteral("Comm %1").arg(port)
                            : QStringLiteral("Comm %1 (%2)").arg(port).arg(device);
}

// Before any run has begun or been settled, only the present port is shown; afterwards the lines
// describe the run in run_, even once it has ended.
QString RunStatusField::toolTip() const {
    QStringList lines;
    if (!run_.known) {
        const SerialLine& line = w_.link().line();
        lines << QStringLiteral("No run since the program started")
              << QStringLiteral("Port: ") + portText(line.portNumber(), line.device());
    } else {
        lines << QStringLiteral("Lamp: ") + run_.lamp;
        if (!run_.instrument.isEmpty())
            lines << QStringLiteral("Instrument: ") + run_.instrument;
        lines << QStringLiteral("Target current: ") +
                     (run_.target > 0 ? NumberText::plainSingle(run_.target) + QStringLiteral(" A")
                                      : QStringLiteral("not read yet"));
        if (!run_.shunt.isEmpty())
            lines << QStringLiteral("Shunt: ") + run_.shunt;
        lines << QStringLiteral("CalShuntVoltage: ") +
                     NumberText::plainSingle(run_.calShuntVoltage) + QStringLiteral(" V")
              << QStringLiteral("Run file: ") + run_.runFilePath
              << QStringLiteral("Port: ") + portText(run_.port, run_.device);
    }
    // Lamp names and folders are the operator's text, never read as markup; a whole path is
    // not broken at its slashes.
    for (QString& line : lines)
        line = line.toHtmlEscaped();
    // The tags are added after the escaping above; escaping the joined text instead would show the
    // line breaks as literal markup.
    return QStringLiteral("<p style='white-space:nowrap'>") + lines.join(QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}
