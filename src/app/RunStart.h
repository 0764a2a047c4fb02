#pragma once

#include <QString>

class MonitorHost;
class ReleaseDescription;
class RunSupervisor;

// A click on "&Turn Lamp On and Monitor": open the port, make sure the DVM answers, ask for
// the run's names, bring both instruments into a known state, show a baseline of both
// channels and hand over to the monitor. Returns when the run has ended.
class RunStart {
public:
    static constexpr int HandshakeTries = 10;

    RunStart(MonitorHost& host, const ReleaseDescription& release, RunSupervisor& supervisor)
        : w_(host), release_(release), supervisor_(supervisor) {}
    void run();

private:
    bool systemChosen();
    // The calibrated voltage is one the register's systems give at its target current.
    bool systemInRegister();
    // The program folder can be written: the run's journal can be kept.
    bool folderWritable();
    bool openPort();
    bool handshake();
    void initialiseInstruments();
    void baseline(int channel, const QString& prefix);
    // The run start stops short: the port closed, the start button back; `begun` when the
    // run's journal stands already.
    void stop(bool begun);

    MonitorHost& w_;
    const ReleaseDescription& release_;
    RunSupervisor& supervisor_;
};
