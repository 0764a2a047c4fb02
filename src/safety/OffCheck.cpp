/*
 * Takes one averaged shunt reading and decides whether it is back at the run's baseline;
 * afterRampDown joins the two steps, and judge alone needs no link.
 */
#include "safety/OffCheck.h"

#include "common/NumberFormat.h"

#include <algorithm>
#include <cmath>

namespace OffCheck {

DvmReading::Outcome read(Link& link) {
    return DvmReading::ReadDvmAverage(link, 2, Readings, DvmReading::Events::None);
}

Verdict judge(const DvmReading::Outcome& outcome, const Reference& reference) {
    Verdict r;
    // Without a usable mean the verdict keeps its default, unconfirmed.
    if (!outcome.trustworthy()) {
        r.reading = QStringLiteral("the DVM gave no usable shunt reading");
        return r;
    }
    const double mean = outcome.mean.value_or(0.0f);
    const double baseline = reference.baseline.value_or(0.0f);
    // Without a lit reading the step is 0, which leaves FloorVolts as the whole tolerance.
    const double lit = reference.lit.value_or(static_cast<float>(baseline));
    const double step = std::fabs(lit - baseline);
    const double off = std::fabs(mean - baseline);
    // With a baseline of 0 V and 0.2 V lit the tolerance is 0.002 V: 0.0015 V confirms, 0.003 V
    // does not.
    r.confirmed = off <= std::max(MaxFraction * step, FloorVolts);
    r.reading = QStringLiteral("shunt reading %1 V against its baseline of %2 V")
                    .arg(NumberText::generalSingle(static_cast<float>(mean)),
                         NumberText::generalSingle(static_cast<float>(baseline)));
    // Keeps a step of 0 out of the division.
    if (step > FloorVolts)
        r.reading += QStringLiteral(", %1 % of the run's step to %2 V")
                         .arg(NumberText::fixed(static_cast<float>(off / step * 100), 1),
                              NumberText::generalSingle(static_cast<float>(lit)));
    return r;
}

Verdict afterRampDown(Link& link, const Reference& reference) {
    return judge(read(link), reference);
}

} // namespace OffCheck
