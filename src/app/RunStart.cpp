#include "app/RunStart.h"

#include "app/Module1.h"
#include "app/ProgramFolderChoice.h"
#include "app/ReleaseDescription.h"
#include "app/RunQuestions.h"
#include "app/RunSafety.h"
#include "app/frmMain.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/DvmIdentity.h"
#include "instruments/DvmReading.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "monitor/Monitor.h"
#include "platform/Platform.h"
#include "platform/Surface.h"
#include "run/RunController.h"
#include "settings/ShuntRegister.h"

#include <QDir>
#include <QFile>

#include <cmath>

#include <unistd.h>

void RunStart::run() {
    if (!systemChosen() || !systemInRegister() || !folderWritable())
        return;
    // A run that stands in the folder (left on, not confirmed off, owing its record) is
    // settled first: a new journal must never be written over it.
    if (!safety_.settleStandingRun(release_.supply()))
        return;
    if (!openPort())
        return;
    w_.setStartEnabled(false);
    if (!handshake())
        return;

    Surface& panel = w_.Picture1();
    panel.print(QStringLiteral("Communicating successfully with DVM"));
    panel.print(QStringLiteral("Proceeding..."));

    // Asked to end (a signal) before the monitor: the run start stops at its next step and
    // nothing more goes to the supply.
    RunQuestions questions(w_.platform(), w_.state(), [this] { return w_.endRequested(); });
    if (!release_.askRunNames(questions, w_.state()) || w_.endRequested())
        return stop();

    if (const Result<void> begun = run_.begin(); !begun) {
        stop();
        w_.platform().messageBox(begun.why(), Platform::Buttons::Ok, QString(),
                                 Platform::Icon::Warning);
        return;
    }
    initialiseInstruments();
    if (w_.endRequested())
        return stop();
    baseline(1, QStringLiteral("DVM Ch. 1 (Lamp Volt) : avg(5) "));
    if (w_.endRequested())
        return stop();
    baseline(2, QStringLiteral("DVM Ch. 2 (Shunt Volt): avg(5) "));
    if (w_.endRequested())
        return stop();

    Monitor(run_, w_.module().gCalShuntVoltage);
}

void RunStart::stop() {
    run_.stopBeforeTheLamp();
    w_.setStartEnabled(true);
}

bool RunStart::systemChosen() {
    const float v = w_.state().CalShuntVoltage;
    if (v > 0.0f && std::isfinite(v))
        return true;
    // Regulating towards 0 V (or below) would drive the lamp as far as the supply goes.
    w_.platform().messageBox(
        v == 0.0f ? QStringLiteral("No measuring system has been chosen yet.\r\n"
                                   "Please choose one first with System, Set System.")
                  : QStringLiteral("The calibrated shunt voltage in the settings is %1 V, which no "
                                   "measuring system gives: a run needs one above 0 V.\r\n"
                                   "Please choose the system again with System, Set System.")
                        .arg(NumberText::generalSingle(v)),
        Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    return false;
}

bool RunStart::folderWritable() {
    // A run rests on its journal, its run file and its lamp test log: where they cannot be
    // written no run starts, and the operator is told before anything is asked of him.
    const Result<void> writable = ProgramFolderChoice::checkWritable(w_.programFolder());
    if (writable)
        return true;
    w_.platform().messageBox(
        QStringLiteral("No run can start: %1.\r\nA run keeps its journal, its records and its "
                       "lamp test log record in this folder, so that it is found again should the "
                       "program stop. Please ask whoever looks after the stand to let you write "
                       "there.")
            .arg(writable.why()),
        Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    return false;
}

bool RunStart::systemInRegister() {
    // A register that cannot serve (or a target the lamp does not take) is the monitor's to
    // report, as it always has been.
    const ShuntRegister::Contents reg = ShuntRegister::read(w_.programFolder());
    const std::optional<float> target = reg.headerCurrent();
    if (reg.state != ShuntRegister::Contents::State::Read || !target ||
        !ShuntRegister::isValidCurrent(*target))
        return true;
    const float cal = w_.state().CalShuntVoltage;
    const ShuntRegister::Systems systems = ShuntRegister::systemsOf(reg);
    if (ShuntRegister::systemGiving(systems, *target, cal))
        return true;
    QStringList given;
    for (const ShuntRegister::System& system : systems.systems)
        given << QStringLiteral("%1 (%2 ohm): %3 V")
                     .arg(system.name, system.resistance.toText(),
                          NumberText::plainDouble(ShuntRegister::ComputeCalShuntVoltage(
                              system.resistance.toText(), *target)));
    // Settings and register that disagree (another copy of the program changed one of them)
    // would hold the lamp at one current while refusing every correction towards another.
    w_.platform().messageBox(
        QStringLiteral("The calibrated shunt voltage in the settings, %1 V, is not what any "
                       "measuring system of the register %2 gives at its target current of %3 A%4"
                       ".\r\nPlease choose the current and the system again with System, Set "
                       "System.")
            .arg(NumberText::generalSingle(cal),
                 QDir::toNativeSeparators(ShuntRegister::path(w_.programFolder())),
                 NumberText::plainSingle(*target),
                 given.isEmpty()
                     ? QStringLiteral(", which holds no system")
                     : QStringLiteral(" (") + given.join(QStringLiteral("; ")) + QLatin1Char(')')),
        Platform::Buttons::Ok, QString(), Platform::Icon::Warning);
    return false;
}

bool RunStart::openPort() {
    const Result<void> opened = w_.link().line().open();
    // The pause is taken whether or not the port opened.
    w_.platform().sleepMs(200);
    if (opened)
        return true;
    w_.platform().messageBox(opened.why(), Platform::Buttons::Ok, QString());
    return false;
}

bool RunStart::handshake() {
    Link& link = w_.link();
    Surface& panel = w_.Picture1();
    for (int attempt = 1; attempt <= HandshakeTries; ++attempt) {
        if (w_.endRequested()) {
            stop();
            return false;
        }
        link.sendAndWait({"SYST:REM", Ending::CrLf}, 400);
        link.sendAndWait({"*IDN?", Ending::CrLf}, 400);
        QByteArray reply;
        link.line().read(&reply);
        link.wait(400);
        if (reply.startsWith(DvmIdentity::Maker)) {
            // The whole reply, and the adapter behind the port: what every later open of the
            // port for this run must find again.
            run_.identified(DvmIdentity::replyText(reply), link.line().adapterIdentity().text());
            return true;
        }
        panel.clear();
        panel.print(QStringLiteral("Trying to communicate...") + QString::number(attempt));
        w_.platform().processEvents();
        if (attempt == HandshakeTries) {
            link.line().close();
            w_.platform().messageBox(
                QStringLiteral("Communication failure!\r\n"
                               "Please check that the instruments are on and the correct Comm "
                               "port is selected.\r\n"
                               "If all selections are correct, please try again !"),
                Platform::Buttons::Ok, QString());
            w_.setStartEnabled(true);
            panel.clear();
        }
    }
    return false;
}

void RunStart::initialiseInstruments() {
    for (const Command& command : w_.supply().initialisation())
        w_.link().sendAndWait(command, 200);
    w_.state().SupplyCurrent = 0.0f;
    run_.alive();
}

void RunStart::baseline(int channel, const QString& prefix) {
    const DvmReading::Outcome outcome = run_.ReadDvmAverage(channel, 5);
    run_.alive();
    // With the supply at 0: what "off" reads for this run.
    if (channel == 2 && outcome.trustworthy() && outcome.mean)
        run_.shuntBaseline(*outcome.mean);
    w_.Picture1().print(prefix + NumberText::fixed(w_.state().DvmMean, 6) +
                        QStringLiteral("  std ") + NumberText::generalSingle(w_.state().DvmStd));
}
