/*
 * Works out what holds the lamp at its target current, keeping no state between calls. decide()
 * judges one pass from its Inputs alone: the checks run in a fixed order and the first that
 * applies settles the result. The in-band share uses the same strict comparison, so a reading
 * exactly on the band's edge counts as outside in both.
 */
#include "regulation/Regulation.h"

#include "common/Rounding.h"

#include <cmath>

namespace Regulation {

double band(float calShuntVoltage) {
    return BandFactor * static_cast<double>(calShuntVoltage);
}

bool insideBand(float avgShuntVoltage, float calShuntVoltage, double bandFraction) {
    const float error = avgShuntVoltage - calShuntVoltage;
    return std::fabs(static_cast<double>(error)) <
           bandFraction * static_cast<double>(calShuntVoltage);
}

double inBandPercent(const QList<float>& avgShuntVoltages, float calShuntVoltage,
                     double bandFraction) {
    // An empty list would otherwise divide 0 by 0 and give NaN.
    if (avgShuntVoltages.isEmpty())
        return 0.0;
    qsizetype inside = 0;
    for (const float shunt : avgShuntVoltages)
        inside += insideBand(shunt, calShuntVoltage, bandFraction) ? 1 : 0;
    return 100.0 * static_cast<double>(inside) / static_cast<double>(avgShuntVoltages.size());
}

bool isAllowedTarget(float target) {
    return std::isfinite(target) && target > 0.0f && target <= ShuntRegister::MaxCurrent;
}

float nextRampCurrent(float current, float step, float target) {
    const float next = current + step;
    // Returning the target itself lets the ramp-up loop, which runs while the supply current is
    // below the target, come to its end.
    return next < target ? next : target;
}

float percentDifference(float avgShuntVoltage, float calShuntVoltage) {
    const double shunt = avgShuntVoltage;
    const double cal = calShuntVoltage;
    return NumberText::toSingle((shunt - cal) / cal * 100.0);
}

Decision decide(const Inputs& in) {
    Decision d;
    d.shuntError = in.avgShuntVoltage - in.calShuntVoltage;
    const double error = std::fabs(static_cast<double>(d.shuntError));
    // Tested before trust: a failed reading whose kept average lies in the band gives InBand, not
    // Untrusted.
    if (error < in.band) {
        d.kind = Decision::Kind::InBand;
        return d;
    }
    if (!in.readingTrustworthy) {
        d.kind = Decision::Kind::Untrusted;
        return d;
    }
    // Also true for a NaN reading, which is no better than a stray one.
    if (!(error <= PlausibleFraction * std::fabs(static_cast<double>(in.calShuntVoltage)))) {
        d.kind = Decision::Kind::Implausible;
        return d;
    }
    // With 0.1 V calibrated, 8 A target and an error of 0.00001 V, this gives 0.00001 * 1.5 * 8 /
    // 0.1 = 0.0012 A.
    double correction = error * Gain * static_cast<double>(in.targetCurrent) / in.gCalShuntVoltage;
    // Must precede fmin, which drops a NaN and would return a full step.
    if (!std::isfinite(correction)) {
        d.kind = Decision::Kind::NotFinite;
        return d;
    }
    correction = std::fmin(correction, static_cast<double>(in.step));
    const double supply = in.supplyCurrent;
    float current =
        static_cast<float>(d.shuntError < 0 ? supply + correction : supply - correction);
    if (current > in.maxCurrent)
        current = in.maxCurrent;
    if (current < 0.0f)
        current = 0.0f;
    d.kind = Decision::Kind::Correct;
    d.current = current;
    return d;
}

} // namespace Regulation
