/*
 * Takes a run from the click on the start button to the monitor, one step at a time, each able to
 * call it off. What has to be undone grows on the way: at first nothing, then the open port and
 * the disabled start button, and after runBegins() the supervised run as well. stop() undoes
 * these, told by its argument whether the run had begun. Requests to end are noticed between
 * steps, so a step under way finishes first.
 */
#include "app/RunStart.h"

#include "app/ReleaseDescription.h"
#include "app/RunQuestions.h"
#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/DvmReading.h"
#include "instruments/SerialLine.h"
#include "instruments/SupplyCommandSet.h"
#include "monitor/Monitor.h"
#include "monitor/MonitorHost.h"
#include "monitor/RunSupervision.h"
#include "platform/Platform.h"
#include "platform/Surface.h"

#include <cmath>

void RunStart::run() {
    if (!systemChosen())
        return;
    if (!openPort())
        return;
    // Disabled only now, so that failures of the two steps above can simply return.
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
        return stop(false);

    // Comes before the first initialisation command, so the run is already supervised when the
    // supply is set up. On refusal nothing has begun, hence stop(false), and the port is closed
    // before the box waits for the operator.
    if (const Result<void> begun = w_.supervision().runBegins(); !begun) {
        stop(false);
        w_.platform().messageBox(begun.why(), Platform::Buttons::Ok, QString(),
                                 Platform::Icon::Warning);
        return;
    }
    initialiseInstruments();
    if (w_.endRequested())
        return stop(true);
    baseline(1, QStringLiteral("DVM Ch. 1 (Lamp Volt) : avg(5) "));
    if (w_.endRequested())
        return stop(true);
    baseline(2, QStringLiteral("DVM Ch. 2 (Shunt Volt): avg(5) "));
    if (w_.endRequested())
        return stop(true);

    Monitor(w_, w_.state().CalShuntVoltage);
}

void RunStart::stop(bool begun) {
    w_.link().line().close();
    if (begun)
        w_.supervision().runEnds();
    w_.setStartEnabled(true);
}

bool RunStart::systemChosen() {
    const float v = w_.state().CalShuntVoltage;
    // NaN compares unequal to 0, so the finite check is needed to keep it out.
    if (v != 0.0f && std::isfinite(v))
        return true;
    // Regulating towards 0 V would drive the lamp as far as the supply goes.
    w_.platform().messageBox(QStringLiteral("No measuring system has been chosen yet.\r\n"
                                            "Please choose one first with System, Set System."),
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
            stop(false);
            return false;
        }
        link.sendAndWait({"SYST:REM", Ending::CrLf}, 400);
        link.sendAndWait({"*IDN?", Ending::CrLf}, 400);
        // Fresh for each try, so pieces of two replies are not joined into one.
        QByteArray reply;
        link.line().read(&reply);
        link.wait(400);
        if (reply.startsWith(DvmReading::Identification))
            return true;
        panel.clear();
        panel.print(QStringLiteral("Trying to communicate...") + QString::number(attempt));
        w_.platform().processEvents();
        // Does the work of stop(false) with the box in between: the port is free while the
        // operator reads, and the start button returns only afterwards.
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
    // Reset after runBegins(), which therefore still met the earlier value.
    w_.state().SupplyCurrent = 0.0f;
}

void RunStart::baseline(int channel, const QString& prefix) {
    // The average comes back through the shared state, so it is printed before another channel is
    // read. The 5 must agree with the "avg(5)" in the callers' captions.
    w_.ReadDvmAverage(channel, 5);
    w_.Picture1().print(prefix + NumberText::fixed(w_.state().DvmMean, 6) +
                        QStringLiteral("  std ") + NumberText::generalSingle(w_.state().DvmStd));
}
