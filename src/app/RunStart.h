#pragma once

#include <QString>

class frmMain;

// A click on "&Turn Lamp On and Monitor": open the port, make sure the DVM answers, ask for
// the run's names, bring both instruments into a known state, show a baseline of both
// channels and hand over to the monitor. Returns when the run has ended.
class RunStart {
public:
    static constexpr int HandshakeTries = 10;

    explicit RunStart(frmMain& window) : w_(window) {}
    void run();

    // Why a text typed for a run file's name cannot be used, or an empty text.
    static QString fileNameRefusal(const QString& text);

private:
    bool systemChosen();
    bool openPort();
    bool handshake();
    void initialiseInstruments();
    void baseline(int channel, const QString& prefix);

    frmMain& w_;
};
