#pragma once

#include "instruments/DvmReading.h"

#include <QString>

#include <optional>

class Link;

// Whether current still flows after a ramp-down: one averaged reading of the shunt voltage on
// channel 2, judged against the run's own readings rather than the configured calibrated
// voltage (which a resistance typed in the wrong unit can make a hundred times too large):
// the supply is off when the reading is back at the run's baseline (channel 2 with the supply
// at 0, before the ramp), within a fraction of the step from there to the run's lit reading.
namespace OffCheck {

inline constexpr double MaxFraction = 0.01;
inline constexpr int Readings = 5;
// Five counts of the 10 V range's resolution: a step smaller than this is no current to
// speak of, and a reading this close to the baseline is the baseline.
inline constexpr double FloorVolts = 5e-5;

// What a reading after the ramp-down is judged by.
struct Reference {
    std::optional<float> baseline; // channel 2 before the ramp; 0 V where unknown
    std::optional<float> lit;      // channel 2 with the lamp lit (the last pass's reading)
};

// Not a failure: the reading is shown whether or not it confirms the supply off.
struct Verdict {
    bool confirmed = false;
    QString reading; // what the DVM showed, for the event log and the operator
};

// The one averaged reading of channel 2; no window handler runs meanwhile.
DvmReading::Outcome read(Link& link);
Verdict judge(const DvmReading::Outcome& outcome, const Reference& reference);
Verdict afterRampDown(Link& link, const Reference& reference);

} // namespace OffCheck
