/*
 * Sorts records into measurements and the rest, holding each reading against the one before it and
 * against a floor drawn from the run's median. The median comes from a histogram of logarithmic
 * bands, and a reading is tested before it joins.
 */
#include "lamp/MeasurementRule.h"

#include <algorithm>
#include <cmath>
#include <utility>

int MeasurementRule::bandOf(double volts) {
    const double band = std::floor((std::log2(volts) - LowestOctave) * BandsPerOctave);
    return static_cast<int>(std::clamp(band, 0.0, static_cast<double>(Bands - 1)));
}

double MeasurementRule::lowerEdge(int band) {
    return std::exp2(static_cast<double>(band) / BandsPerOctave + LowestOctave);
}

double MeasurementRule::floorVolts() const {
    if (count_ == 0)
        return FloorVolts;
    return std::max(FloorVolts, DarkFraction * lowerEdge(median_));
}

bool MeasurementRule::belowFloor(double volts) const {
    return volts <= FloorVolts || (count_ > 0 && volts < floorVolts());
}

RecordKind MeasurementRule::classify(const LampRecord& record) {
    if (record.lineDown)
        return RecordKind::LineDown;
    if (!std::isfinite(record.volts) || std::fabs(record.volts) >= OverloadVolts)
        return RecordKind::Overload;
    // Dark readings replace previous_ too: after 100 V, a reading of 80 V is dark, but a second 80
    // V is a measurement.
    const std::optional<double> previous = std::exchange(previous_, record.volts);
    if (belowFloor(record.volts) ||
        (previous && std::fabs(record.volts - *previous) > LargestStep * std::fabs(*previous)))
        return RecordKind::Dark;

    const int band = bandOf(record.volts);
    if (count_ == 0)
        median_ = band;
    ++counts_[band];
    ++count_;
    if (band < median_)
        ++below_;
    // The lower median is the record of rank (count - 1) / 2 from below.
    const qint64 rank = (count_ - 1) / 2;
    // below_ must stay the count under median_, so the index moves before the subtraction here and
    // after the addition below.
    while (rank < below_)
        below_ -= counts_[--median_];
    while (rank >= below_ + counts_[median_])
        below_ += counts_[median_++];
    return RecordKind::Measurement;
}
