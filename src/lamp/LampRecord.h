#pragma once

#include <QtGlobal>

// One record of a run as the lamp's judges take it, the running program and the report alike.
struct LampRecord {
    qint64 at = 0;         // seconds since the epoch, or any fixed origin
    double volts = 0;      // the lamp voltage the record holds
    bool lineDown = false; // written while the serial line was down: it repeats old readings
};

// What a record says of the lamp. Only a measurement says anything about its voltage: the
// others never make or keep it stable, and never enter a mean, a share or a statistic.
enum class RecordKind {
    Measurement, // lit and measured
    Dark,        // at or below the floor: the lamp is out (or reversed, or a lead is off)
    Overload,    // the DVM's overload, or no number at all
    LineDown,    // the line was down: the readings are the last ones taken before
};
