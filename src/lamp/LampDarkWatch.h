#pragma once

#include "lamp/LampRecord.h"
#include "lamp/MeasurementRule.h"

#include <optional>

// Whether a run's lamp has gone out, fed the run's records one at a time as they are written,
// by the floor of MeasurementRule: once the run has had a lit measurement, the first record
// at or below the floor says the lamp went out (the lamp failed, a lead came off, the
// supply's output was switched off), and the first measurement after says it is lit again.
// A step alone, however large, says neither while the reading stays above the floor: the
// alarm it raises is critical. A record written while the line was down, or an overload,
// says neither either.
class LampDarkWatch {
public:
    enum class Change { None, WentDark, LitAgain };

    Change add(const LampRecord& record);
    void restart() { *this = LampDarkWatch(); }

    bool dark() const { return darkSince_.has_value(); }
    // The time of the record that found the lamp dark; nothing while it is lit.
    std::optional<qint64> darkSince() const { return darkSince_; }
    // The floor the last record was held against, in volts.
    double floorVolts() const { return floor_; }

private:
    MeasurementRule measurements_;
    bool litOnce_ = false;
    std::optional<qint64> darkSince_;
    double floor_ = MeasurementRule::FloorVolts;
};
