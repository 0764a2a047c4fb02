#pragma once

#include <QString>

// The state of a lamp run. The main window owns it and hands it to the code that
// measures, regulates and records, so that none of that code needs the window.
struct RunState {
    QString LastAnswer; // last button of a retry box, or the raw text of the last DVM reply
    float DvmMean = 0.0f;
    float DvmStd = 0.0f;
    float SupplyCurrent = 0.0f;
    bool StopRequested = false;
    float RampStep = 0.0f;
    QString OutputFileName;
    float CalShuntVoltage = 0.0f;
    QString LampName;
    QString ElapsedText;
    bool FirstRecord = false;
};
