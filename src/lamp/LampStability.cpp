/*
 * Judges whether a lamp's voltage has settled by fitting a least-squares line to the measurements
 * of a sliding time window. add() drives the work: it puts the record on a run clock that never
 * goes back, has it classified, pushes a measurement, drops what has aged out, and weighs the
 * slope against the rule's limit. Four running sums stand in for the samples in the fit. They are
 * integers, so dropping a sample takes away exactly what pushing it added and no rounding error
 * builds up.
 */
#include "lamp/LampStability.h"

#include <algorithm>
#include <cmath>

namespace {

// Volts are kept in whole microvolts: finer than either release writes them. A measurement
// lies below a megavolt, so the sums stay exact: times up to a day in a window (2^17 s),
// voltages below 2^40 uV and fewer than 2^32 records a window keep every product below
// 2^127.
constexpr double MicrovoltsPerVolt = 1e6;
constexpr double LargestMicrovolts = 1e12;

// The clamp comes before the rounding, so that llround gets a value that fits. A NaN would pass
// through it, but classify() has turned those away before add() calls this.
qint64 microvolts(double volts) {
    return std::llround(
        std::clamp(volts * MicrovoltsPerVolt, -LargestMicrovolts, LargestMicrovolts));
}

} // namespace

// A NaN fails the comparisons, so it makes either figure unusable; isfinite is there for an
// infinite drift.
bool StabilityRule::usable() const {
    return windowMinutes >= ShortestWindowMinutes && windowMinutes <= LongestWindowMinutes &&
           driftPctPerMinute >= 0 && std::isfinite(driftPctPerMinute);
}

// One figure out of range replaces the whole rule by the defaults, not that figure alone.
LampStability::LampStability(StabilityRule rule) : rule_(rule) {
    if (!rule_.usable())
        rule_ = StabilityRule{};
    windowSeconds_ = std::llround(rule_.windowMinutes * 60.0);
}

void LampStability::restart() {
    *this = LampStability(rule_);
}

LampStability::Change LampStability::add(const LampRecord& record) {
    const qint64 at = record.at;
    if (records_ == 0)
        first_ = at;
    else if (at + clockBack_ < latest_)
        clockBack_ = latest_ - at;
    // With the latest record at 1000 and the clock set back to 400, clockBack_ becomes 600 and
    // this record counts as 1000; the next, at 407, counts as 1007.
    const qint64 now = at + clockBack_;
    ++records_;
    latest_ = now;

    latestKind_ = measurements_.classify(record);
    const bool measured = latestKind_ == RecordKind::Measurement;
    if (measured) {
        // The gap is taken before lastMeasured_ moves on, and counts from the last measurement
        // even if that has already left the window.
        push({now, microvolts(record.volts),
              lastMeasured_ && now - *lastMeasured_ > LongestGapSeconds});
        lastMeasured_ = now;
    }
    while (!window_.empty() && window_.front().at < now - windowSeconds_)
        dropOldest();
    if (!window_.empty())
        rebase(window_.front().at);

    // Only a measurement gives a verdict; a record that is none can only take it away, once
    // the measurements it stands among no longer fill the window.
    Verdict verdict = Verdict::NotJudged;
    if (filled(now)) {
        verdict = verdict_;
        if (measured) {
            verdict = Verdict::NotJudged;
            if (const std::optional<long double> slope = slopeMicrovoltsPerSecond()) {
                // At a mean of 100 V (1e8 uV) and a limit of 0.01 % per minute, the slope may
                // reach 10000 uV a minute, that figure included.
                const long double mean = static_cast<long double>(sumV_) / window_.size();
                verdict =
                    std::fabs(*slope) * 60.0L <= static_cast<long double>(rule_.driftPctPerMinute) /
                                                     100.0L * std::fabs(mean)
                        ? Verdict::Stable
                        : Verdict::Drifting;
            }
        }
    }

    Change change = Change::None;
    if (verdict == Verdict::Stable && verdict_ != Verdict::Stable) {
        change = Change::BecameStable;
        stableSince_ = at;
        if (!firstStable_)
            firstStable_ = at;
    } else if (verdict_ == Verdict::Stable && verdict != Verdict::Stable) {
        stableSince_.reset();
        change = verdict == Verdict::Drifting ? Change::DriftedOut : Change::NoLongerJudged;
    } else if (verdict == Verdict::Drifting && verdict_ == Verdict::NotJudged &&
               lastJudged_ == Verdict::Stable) {
        change = Change::DriftedOut;
    }
    if (change == Change::DriftedOut)
        ++driftedOut_;
    verdict_ = verdict;
    if (verdict != Verdict::NotJudged)
        lastJudged_ = verdict;
    // firstStable_ may have been set just above, so the record that first made the lamp stable
    // counts in the mean too.
    if (firstStable_ && measured) {
        stableSum_ += record.volts;
        ++stableCount_;
    }
    return change;
}

// For a window of 600 s the run must be 600 s old and the measurements must span at least 480 s.
bool LampStability::filled(qint64 now) const {
    if (window_.empty() || now - first_ < windowSeconds_ || gaps_ > 0 ||
        now - window_.back().at > LongestGapSeconds)
        return false;
    return static_cast<double>(window_.back().at - window_.front().at) >=
           FilledShare * static_cast<double>(windowSeconds_);
}

void LampStability::push(const Sample& s) {
    if (window_.empty())
        base_ = s.at;
    else if (s.gapBefore)
        ++gaps_;
    const Wide t = s.at - base_;
    window_.push_back(s);
    sumT_ += t;
    sumTT_ += t * t;
    sumV_ += s.microvolts;
    sumTV_ += t * s.microvolts;
}

// Needs a window that is not empty, and the base_ the sums were built on: add() calls rebase()
// only after the last drop.
void LampStability::dropOldest() {
    const Sample s = window_.front();
    window_.pop_front();
    const Wide t = s.at - base_;
    sumT_ -= t;
    sumTT_ -= t * t;
    sumV_ -= s.microvolts;
    sumTV_ -= t * s.microvolts;
    // The new oldest one's gap lies before the window now.
    if (!window_.empty() && window_.front().gapBefore)
        --gaps_;
}

void LampStability::rebase(qint64 base) {
    const qint64 shift = base - base_;
    if (shift == 0)
        return;
    const Wide n = static_cast<Wide>(window_.size());
    // sumTT_ needs the old sumT_, so it goes first. Times 10 and 20 shifted by 10 give 500 - 2 *
    // 10 * 30 + 2 * 100 = 100, the squares of 0 and 10.
    sumTT_ += -2 * static_cast<Wide>(shift) * sumT_ + n * shift * shift;
    sumTV_ -= static_cast<Wide>(shift) * sumV_;
    sumT_ -= n * shift;
    base_ = base;
}

std::optional<long double> LampStability::slopeMicrovoltsPerSecond() const {
    const Wide n = static_cast<Wide>(window_.size());
    // Zero when the samples share one instant or there are none, where no slope exists. Samples of
    // 100 uV at 0 s and 130 uV at 10 s give a spread of 100 and a slope of 300 / 100 = 3 uV/s.
    const Wide spread = n * sumTT_ - sumT_ * sumT_;
    if (spread <= 0)
        return std::nullopt;
    return static_cast<long double>(n * sumTV_ - sumT_ * sumV_) / static_cast<long double>(spread);
}

// The sign is that of the slope, so a rising voltage gives a positive drift. An empty window has
// no slope, which ends the test before back() is reached.
std::optional<double> LampStability::driftPctPerMinute() const {
    const std::optional<long double> slope = slopeMicrovoltsPerSecond();
    if (!slope || sumV_ == 0 || latest_ - window_.back().at > LongestGapSeconds)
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
