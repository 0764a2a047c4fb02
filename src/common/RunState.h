#pragma once

#include <QString>

// The state of a lamp run. The main window owns it and hands it to the code that
// measures, regulates and records, so that none of that code needs the window. Beside each
// member, who writes it; nobody else does.
struct RunState {
    // The last answer received: the button of a run-start retry box (RunQuestions), or the raw
    // text of the last DVM reply (RunController::ReadDvmAverage).
    QString LastAnswer;
    float DvmMean = 0.0f; // RunController::ReadDvmAverage
    float DvmStd = 0.0f;  // RunController::ReadDvmAverage
    // The current last programmed: 0 at the run start's initialisation, the ramp and the
    // corrections in the monitor, 0 again once LampOff has ramped down.
    float SupplyCurrent = 0.0f;
    // Set by "Turn Lamp Off" and a signal, and by LampOff around its ramp; the monitor takes a
    // request to end that came before its loop.
    bool StopRequested = false;
    float RampStep = 0.0f;        // the monitor
    QString OutputFileName;       // the release's run-start questions
    float CalShuntVoltage = 0.0f; // frmMain::takeCalShuntVoltage
    QString LampName;             // the release's run-start questions
    QString InstrumentNumber;     // the release's run-start questions (empty where none asks)
    QString ElapsedText;          // the monitor, each pass
    bool FirstRecord = false;     // the monitor
};
