#pragma once

#include <QString>

class ReleaseDescription;
class RunController;
class RunSafety;
class frmMain;

// A click on "&Turn Lamp On and Monitor": open the port, make sure the DVM answers, ask for
// the run's names, bring both instruments into a known state, show a baseline of both
// channels and hand the run over to the monitor. Returns when the run has ended.
class RunStart {
public:
    static constexpr int HandshakeTries = 10;

    RunStart(frmMain& window, const ReleaseDescription& release, RunController& run,
             RunSafety& safety)
        : w_(window), release_(release), run_(run), safety_(safety) {}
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
    // The run start stops short: the port closed, the start button back (and the run over,
    // when it has begun).
    void stop();

    frmMain& w_;
    const ReleaseDescription& release_;
    RunController& run_;
    RunSafety& safety_;
};
