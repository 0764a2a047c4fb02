#pragma once

#include <QDateTime>
#include <QString>

// What one monitoring pass found and did, as the run controller tells its observers.
struct PassReport {
    enum class Correction {
        None,    // the reading lay in the band
        Sent,    // a correction went out
        Failed,  // a correction was due and its write failed
        Refused, // a correction was due and refused (see refusedWhy)
    };

    int pass = 0; // from 1
    QDateTime at; // when its record was written
    float lampVoltage = 0;
    float shuntVoltage = 0;
    float percentDifference = 0;
    float calShuntVoltage = 0; // what the shunt voltage was held to
    float supplyCurrent = 0;   // the current the supply has been sent
    Correction correction = Correction::None;
    // Why corrections are refused, while they are; kept across the passes whose readings
    // failed, which neither begin nor end a refusal.
    QString refusedWhy;
    bool lineFailed = false; // its readings ended early, or the line is lost
    bool lineLost = false;   // ... and the pass before had them all: the line failed now
    bool lineBack = false;   // the line answered again after a pass whose readings failed
    QString recordProblem;   // why its record was not written; empty when it was
    // The port, opened again, led to instruments other than the run's: what answered. Nothing
    // goes to the supply while it does.
    QString otherInstruments;
    // How long the run has been recording, on the clock that does not jump.
    qint64 elapsedMs = 0;
    QString elapsedText; // the same, as ElapsedText shows it
};
