/*
 * Fits a least-squares line to the voltages of a sliding time window and judges from its slope,
 * record by record, whether the lamp is stable. add() turns the caller's clock into a run time
 * that never falls, puts the record into running sums, drops what has aged out, moves the time
 * origin to the oldest record and then judges. The sums are integers, so taking a record out again
 * leaves no rounding error behind.
 */
#include "lamp/LampStability.h"

#include <algorithm>
#include <cmath>

namespace {

// Volts are kept in whole microvolts: finer than either release writes them. Beyond a
// megavolt a reading is no lamp voltage (the DVM's overload reads 9.9e37): a window that
// holds one is never stable, and it counts as a megavolt in the sums, which keeps them
// exact: times up to a day in a window (2^17 s), voltages up to 2^40 uV and fewer than
// 2^32 records a window keep every product below 2^127.
constexpr double MicrovoltsPerVolt = 1e6;
constexpr double LargestMicrovolts = 1e12;

// An infinite voltage becomes the limit, but NaN would pass through the clamp and has no defined
// rounding, so add() must turn it away first.
qint64 microvolts(double volts) {
    return std::llround(
        std::clamp(volts * MicrovoltsPerVolt, -LargestMicrovolts, LargestMicrovolts));
}

bool noLampVoltage(qint64 microvolts) {
    return std::llabs(microvolts) >= static_cast<qint64>(LargestMicrovolts);
}

} // namespace

bool StabilityRule::usable() const {
    return windowMinutes > 0 && windowMinutes <= LongestWindowMinutes && driftPctPerMinute >= 0 &&
           std::isfinite(driftPctPerMinute);
}

LampStability::LampStability(StabilityRule rule) : rule_(rule) {
    if (!rule_.usable())
        rule_ = StabilityRule{};
    windowSeconds_ = std::llround(rule_.windowMinutes * 60.0);
}

void LampStability::restart() {
    *this = LampStability(rule_);
}

LampStability::Change LampStability::add(qint64 at, double volts) {
    if (std::isnan(volts))
        return Change::None;
    if (records_ == 0) {
        first_ = at;
        base_ = at;
    } else if (at + clockBack_ < latest_) {
        // With latest_ at 100 and a clock set back to 40, the offset becomes 60: this record
        // counts at 100, and one at 45 then counts at 105.
        clockBack_ = latest_ - at;
    }
    const qint64 now = at + clockBack_;
    ++records_;
    latest_ = now;

    const Sample s{now, microvolts(volts)};
    const Wide t = now - base_;
    window_.push_back(s);
    sumT_ += t;
    sumTT_ += t * t;
    sumV_ += s.microvolts;
    sumTV_ += t * s.microvolts;
    noVoltage_ += noLampVoltage(s.microvolts) ? 1 : 0;
    // A record exactly windowSeconds_ old stays. The one just added is never too old, so the
    // window cannot run empty here.
    while (window_.front().at < now - windowSeconds_)
        dropOldest();
    rebase(window_.front().at);

    bool stable = false;
    if (now - first_ >= windowSeconds_ && noVoltage_ == 0) {
        if (const std::optional<long double> slope = slopeMicrovoltsPerSecond()) {
            const long double mean = static_cast<long double>(sumV_) / window_.size();
            // Multiplying by the mean instead of dividing needs no guard for a mean of 0. At 100 V
            // and 0.01 % the limit is 10000 microvolts a minute.
            stable = std::fabs(*slope) * 60.0L <=
                     static_cast<long double>(rule_.driftPctPerMinute) / 100.0L * std::fabs(mean);
        }
    }

    Change change = Change::None;
    if (stable && !stable_) {
        change = Change::BecameStable;
        stableSince_ = at;
        if (!firstStable_)
            firstStable_ = at;
    } else if (!stable && stable_) {
        change = Change::DriftedOut;
        ++driftedOut_;
        stableSince_.reset();
    }
    stable_ = stable;
    if (firstStable_) {
        stableSum_ += volts;
        ++stableCount_;
    }
    return change;
}

// Subtracts exactly what add() put in. Times are taken from the present base_, so base_ and the
// sums must change together.
void LampStability::dropOldest() {
    const Sample s = window_.front();
    window_.pop_front();
    const Wide t = s.at - base_;
    sumT_ -= t;
    sumTT_ -= t * t;
    sumV_ -= s.microvolts;
    sumTV_ -= t * s.microvolts;
    noVoltage_ -= noLampVoltage(s.microvolts) ? 1 : 0;
}

void LampStability::rebase(qint64 base) {
    const qint64 shift = base - base_;
    if (shift == 0)
        return;
    const Wide n = static_cast<Wide>(window_.size());
    // Uses sumT_ from before the shift, so sumT_ must change after it. Times 10 and 20 shifted by
    // 10 give 500 - 600 + 200 = 100, the squares of 0 and 10.
    sumTT_ += -2 * static_cast<Wide>(shift) * sumT_ + n * shift * shift;
    sumTV_ -= static_cast<Wide>(shift) * sumV_;
    sumT_ -= n * shift;
    base_ = base;
}

std::optional<long double> LampStability::slopeMicrovoltsPerSecond() const {
    const Wide n = static_cast<Wide>(window_.size());
    // This is 0 when the records all share one instant, a single record included, and no slope
    // exists then.
    const Wide spread = n * sumTT_ - sumT_ * sumT_;
    if (spread <= 0)
        return std::nullopt;
    return static_cast<long double>(n * sumTV_ - sumT_ * sumV_) / static_cast<long double>(spread);
}

std::optional<double> LampStability::driftPctPerMinute() const {
    const std::optional<long double> slope = slopeMicrovoltsPerSecond();
    if (!slope || sumV_ == 0 || noVoltage_ > 0)
        return std::nullopt;
    const long double mean = static_cast<long double>(sumV_) / window_.size();
    return static_cast<double>(*slope * 60.0L / std::fabs(mean) * 100.0L);
}

std::optional<qint64> LampStability::runStart() const {
    return records_ > 0 ? std::optional<qint64>(first_) : std::nullopt;
}

std::optional<qint64> LampStability::stableSince() const {
    return stableSince_;
}

std::optional<qint64> LampStability::firstStable() const {
    return firstStable_;
}

std::optional<double> LampStability::stableMean() const {
    if (stableCount_ == 0)
        return std::nullopt;
    return stableSum_ / static_cast<double>(stableCount_);
}
