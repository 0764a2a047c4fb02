#pragma once

#include "instruments/SupplyRamp.h"
#include "settings/ShuntRegister.h"

#include <QList>

// The arithmetic that holds the lamp current: the ramp, the band, the correction and the
// percent difference. Pure functions, so that every rule can be checked without a line, and
// no widget: the report and the soak tool judge a run by the same rules as the loop.
namespace Regulation {

// Current step of the ramps up and down, in amperes.
inline constexpr float RampStep = SupplyRamp::Step;
// The band is this fraction of the calibrated shunt voltage either side of it.
inline constexpr double BandFactor = 1.4e-5;
inline constexpr double Gain = 1.5;
// A shunt reading this far off (as a fraction of the calibrated voltage) cannot come from
// a supply in regulation: it is a stray value and no correction is made from it.
inline constexpr double PlausibleFraction = 0.02;
// The percent difference at the top edge of the window's trend plot (and, negative, at its
// bottom edge): the scale a run's deviation is shown on, which the report's in-scale share
// and its own plot's narrowest scale follow.
inline constexpr double PercentScale = 0.004;

// The regulation band in volts around `calShuntVoltage`.
double band(float calShuntVoltage);

// Whether a shunt reading lies inside the band that the loop leaves alone: |shunt - cal|
// below `bandFraction` x cal. With BandFactor this is the loop's own rule; the soak tool and
// the report count passes with it.
bool insideBand(float avgShuntVoltage, float calShuntVoltage, double bandFraction = BandFactor);
// The share, in percent, of `avgShuntVoltages` inside that band; 0 when there are none.
double inBandPercent(const QList<float>& avgShuntVoltages, float calShuntVoltage,
                     double bandFraction = BandFactor);

// Whether the lamp may be run at `target` amperes: above 0 and at most the register's
// maximum.
bool isAllowedTarget(float target);

// The next current of the ramp-up: one step on, or the target when the step would reach
// or pass it. Summed in single precision: the supply is sent what that sum gives (7.800004).
float nextRampCurrent(float current, float step, float target);

// (shunt - cal) / cal * 100, kept in single precision. Positive: the current is high.
float percentDifference(float avgShuntVoltage, float calShuntVoltage);

struct Inputs {
    float supplyCurrent = 0;     // the current last sent
    float avgShuntVoltage = 0;   // this pass's channel-2 mean
    float calShuntVoltage = 0;   // what channel 2 reads at the target current
    double band = 0;             // from band()
    float targetCurrent = 0;     // the register's current
    double gCalShuntVoltage = 0; // the double-precision calibrated voltage
    bool readingTrustworthy = true;
    float step = RampStep; // the most one correction may move the current
    float maxCurrent = ShuntRegister::MaxCurrent;
};

struct Decision {
    enum class Kind {
        InBand,      // nothing to correct
        Correct,     // send `current`
        Untrusted,   // the reading failed: no correction
        Implausible, // the reading is too far off to be real: no correction
        NotFinite,   // the correction is no number: nothing sent
    };
    Kind kind = Kind::InBand;
    float current = 0; // the current to send when kind is Correct
    float shuntError = 0;
};

// The regulation of one pass. Outside the band (equality included) the current moves by
// 1.5 times the current error, at most one step, and never beyond 0 and the maximum.
Decision decide(const Inputs& in);

} // namespace Regulation
