/*
 * Judges from the DVM's averaged shunt voltage whether the lamp current is gone after a ramp-down,
 * and words the reading for a report.
 */
#include "safety/OffCheck.h"

#include "common/NumberFormat.h"
#include "instruments/DvmReading.h"

#include <cmath>

namespace OffCheck {

Verdict afterRampDown(Link& link, float calShuntVoltage) {
    const DvmReading::Outcome outcome = DvmReading::ReadDvmAverage(link, 2, Readings);
    Verdict r;
    if (!outcome.trustworthy()) {
        r.reading = QStringLiteral("the DVM gave no usable shunt reading");
        return r;
    }
    const float mean = outcome.mean.value_or(0.0f);
    // The sign is dropped, so a small negative offset counts like a positive one: -0.002 V against
    // 0.1 V gives 0.02, reported as 2 %.
    const double fraction = std::fabs(mean) / calShuntVoltage;
    r.confirmed = fraction <= MaxFraction;
    r.reading = QStringLiteral("shunt reading %1 V, %2 % of its calibrated %3 V")
                    .arg(NumberText::generalSingle(mean),
                         NumberText::fixed(static_cast<float>(fraction * 100), 1),
                         NumberText::generalSingle(calShuntVoltage));
    return r;
}

} // namespace OffCheck
