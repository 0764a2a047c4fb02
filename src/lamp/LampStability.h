#pragma once

#include "lamp/LampRecord.h"
#include "lamp/MeasurementRule.h"

#include <QtGlobal>

#include <deque>
#include <optional>

// When a lamp counts as stable: the least-squares slope of its measured voltage over the last
// `windowMinutes`, in percent of their mean voltage per minute, is at most
// `driftPctPerMinute` either way.
struct StabilityRule {
    static constexpr double DefaultWindowMinutes = 10;
    static constexpr double DefaultDriftPctPerMinute = 0.01;
    // A pass of the monitoring loop takes 6.6 s of fixed waits. A window must hold three of
    // them to have a slope at all.
    static constexpr double PassSeconds = 6.6;
    static constexpr double ShortestWindowMinutes = 3 * PassSeconds / 60;
    // A window longer than a day would judge a lamp by yesterday's warm-up.
    static constexpr double LongestWindowMinutes = 1440;

    double windowMinutes = DefaultWindowMinutes;
    double driftPctPerMinute = DefaultDriftPctPerMinute;

    // Whether the two figures make a rule: a window from three passes up to a day, a drift of
    // 0 or more.
    bool usable() const;
};

// A lamp's stability through one run, fed the run's records one at a time as they are
// written. Only measurements (MeasurementRule) are judged: the window of a record is the
// measurements of the last `windowMinutes` up to it. A verdict is given only on a filled
// window: the run has `windowMinutes` of records, the window's measurements reach over at
// least FilledShare of it, and no two of them, nor the latest of them and the record
// judged, lie more than LongestGapSeconds apart. Otherwise the lamp is not judged: a gap, a
// dark spell or a line failure never counts as drift, and the lamp is judged again once its
// window has filled with measurements again. restart() begins the next run.
class LampStability {
public:
    static constexpr double FilledShare = 0.8;
    // Three passes, to the whole second above: two records missing are still no gap.
    static constexpr qint64 LongestGapSeconds = 20;

    enum class Verdict { NotJudged, Drifting, Stable };
    // What the latest record changed. A lamp that was last judged stable and is judged
    // drifting after a spell without a verdict has drifted out; one that is judged stable
    // again has become stable anew.
    enum class Change { None, BecameStable, DriftedOut, NoLongerJudged };

    explicit LampStability(StabilityRule rule = {});

    const StabilityRule& rule() const { return rule_; }

    // The run's next record. A clock set back is taken as no time passing, so the run's time
    // never runs backwards.
    Change add(const LampRecord& record);
    void restart();

    qint64 records() const { return records_; }
    qint64 measurements() const { return measurements_.measurements(); }
    // What the latest record was.
    RecordKind latestKind() const { return latestKind_; }
    Verdict verdict() const { return verdict_; }
    // Whether the lamp is stable at the latest record.
    bool stable() const { return verdict_ == Verdict::Stable; }
    // The slope over the latest record's window, in percent of the window's mean per minute,
    // before the window is filled too; nothing while the window holds fewer than two
    // instants or its latest measurement lies more than LongestGapSeconds back.
    std::optional<double> driftPctPerMinute() const;
    // The run's time, on the caller's clock, of its first record.
    std::optional<qint64> runStart() const;
    // When the present stable spell began (the record at which the lamp became stable);
    // nothing while it is not stable.
    std::optional<qint64> stableSince() const;
    // The first record of the run at which the lamp was stable.
    std::optional<qint64> firstStable() const;
    // How many times the lamp left the stable state for drift (not for want of a verdict).
    int driftedOut() const { return driftedOut_; }
    // The mean of the measurements from the first stable record to the latest, whether or
    // not the lamp drifted out in between; nothing before it first became stable.
    std::optional<double> stableMean() const;

private:
    // A measurement of the window: its run time, its voltage in microvolts, and whether it
    // lies more than LongestGapSeconds after the measurement before it.
    struct Sample {
        qint64 at;
        qint64 microvolts;
        bool gapBefore;
    };
    __extension__ typedef __int128 Wide;

    void push(const Sample& s);
    void dropOldest();
    void rebase(qint64 base);
    bool filled(qint64 now) const;
    std::optional<long double> slopeMicrovoltsPerSecond() const;

    StabilityRule rule_;
    qint64 windowSeconds_ = 0;
    MeasurementRule measurements_;
    RecordKind latestKind_ = RecordKind::Measurement;

    qint64 records_ = 0;
    qint64 first_ = 0;                   // the run's first record, run time
    qint64 latest_ = 0;                  // the latest record, run time
    qint64 clockBack_ = 0;               // added to the caller's times once its clock went back
    std::optional<qint64> lastMeasured_; // run time of the latest measurement

    // The sums count time from `base_`, the run time of the window's oldest measurement, so
    // that its times stay below a day however long the run.
    std::deque<Sample> window_;
    qint64 base_ = 0;
    Wide sumT_ = 0;
    Wide sumTT_ = 0;
    Wide sumV_ = 0;
    Wide sumTV_ = 0;
    qint64 gaps_ = 0; // samples of the window, its oldest aside, with a gap before them

    Verdict verdict_ = Verdict::NotJudged;
    Verdict lastJudged_ = Verdict::NotJudged;
    std::optional<qint64> stableSince_;
    std::optional<qint64> firstStable_;
    int driftedOut_ = 0;
    double stableSum_ = 0;
    qint64 stableCount_ = 0;
};
