#pragma once

#include <QString>

class MonitorHost;
class ReleaseDescription;

// A click on "&Turn Lamp On and Monitor": open the port, make sure the DVM answers, ask for
// the run's names, bring both instruments into a known state, show a baseline of both
// channels and hand over to the monitor. Returns when the run has ended.
class RunStart {
public:
    static constexpr int HandshakeTries = 10;

    RunStart(MonitorHost& host, const ReleaseDescription& release) : w_(host), release_(release) {}
    void run();

private:
    bool systemChosen();
    bool openPort();
    bool handshake();
    void initialiseInstruments();
    void baseline(int channel, const QString& prefix);
    // The run start stops short: the port closed, the start button back; `begun` when the
    // run's journal stands already.
    void stop(bool begun);

    MonitorHost& w_;
    const ReleaseDescription& release_;
};
