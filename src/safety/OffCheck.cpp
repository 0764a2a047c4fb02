#include "safety/OffCheck.h"

#include "common/NumberFormat.h"
#include "common/RunState.h"
#include "instruments/DvmReading.h"

#include <cmath>

namespace OffCheck {

Result afterRampDown(Link& link, float calShuntVoltage) {
    RunState reading;
    const DvmReading::Outcome outcome = DvmReading::ReadDvmAverage(link, reading, 2, Readings);
    Result r;
    if (!outcome.trustworthy()) {
        r.reading = QStringLiteral("the DVM gave no usable shunt reading");
        return r;
    }
    const double fraction = std::fabs(reading.DvmMean) / calShuntVoltage;
    r.confirmed = fraction <= MaxFraction;
    r.reading = QStringLiteral("shunt reading %1 V, %2 % of its calibrated %3 V")
                    .arg(NumberText::generalSingle(reading.DvmMean),
                         NumberText::fixed(static_cast<float>(fraction * 100), 1),
                         NumberText::generalSingle(calShuntVoltage));
    return r;
}

} // namespace OffCheck
