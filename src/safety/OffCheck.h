#pragma once

#include <QString>

class Link;

// Whether current still flows after a ramp-down that happened outside a normal run (the
// guard's, or a start's recovery): one averaged reading of the shunt voltage on channel 2.
// The supply is confirmed off only when the DVM answered with readings that average at most
// 1 % of the calibrated shunt voltage.
namespace OffCheck {

inline constexpr double MaxFraction = 0.01;
inline constexpr int Readings = 5;

// Not a failure: the reading is shown whether or not it confirms the supply off.
struct Verdict {
    bool confirmed = false;
    QString reading; // what the DVM showed, for the event log and the operator
};

Verdict afterRampDown(Link& link, float calShuntVoltage);

} // namespace OffCheck
