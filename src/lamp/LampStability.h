#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>

// When a lamp counts as stable: the least-squares slope of its voltage over the last
// `windowMinutes` of records, in percent of their mean voltage per minute, is at most
// `driftPctPerMinute` either way.
struct StabilityRule {
    static constexpr double DefaultWindowMinutes = 10;
    static constexpr double DefaultDriftPctPerMinute = 0.01;
    // A window longer than a day would judge a lamp by yesterday's warm-up.
    static constexpr double LongestWindowMinutes = 1440;

    double windowMinutes = DefaultWindowMinutes;
    double driftPctPerMinute = DefaultDriftPctPerMinute;

    // Whether the two figures make a rule: a window above 0 and up to a day, a drift of 0 or
    // more.
    bool usable() const;
};

// A lamp's stability through one run, fed the run's records one at a time as they are
// written. A record is stable when its window (the records of the last `windowMinutes`
// up to it) holds at least two instants and no reading beyond a megavolt (the DVM's
// overload), the run has at least `windowMinutes` of records up to it, and the window's
// slope is within the rule. Records missing inside the run only thin the window out;
// restart() begins the next run.
class LampStability {
public:
    // What the latest record changed.
    enum class Change { None, BecameStable, DriftedOut };

    explicit LampStability(StabilityRule rule = {});

    const StabilityRule& rule() const { return rule_; }

    // The run's next record: its time in seconds (since the epoch, or any fixed origin) and
    // the lamp voltage. A clock set back is taken as no time passing, so the run's time
    // never runs backwards.
    Change add(qint64 at, double volts);
    void restart();

    qint64 records() const { return records_; }
    // Whether the lamp is stable at the latest record.
    bool stable() const { return stable_; }
    // The slope over the latest record's window, in percent of the window's mean per
    // minute, before the window is full too; nothing while the window holds fewer than two
    // instants or a reading that is no lamp voltage.
    std::optional<double> driftPctPerMinute() const;
    // The run's time, on the caller's clock, of its first record.
    std::optional<qint64> runStart() const;
    // When the present stable spell began (the record at which the lamp became stable);
    // nothing while it is not stable.
    std::optional<qint64> stableSince() const;
    // The first record of the run at which the lamp was stable.
    std::optional<qint64> firstStable() const;
    // How many times the lamp left the stable state.
    int driftedOut() const { return driftedOut_; }
    // The mean lamp voltage from the first stable record to the latest, whether or not the
    // lamp drifted out in between; nothing before it first became stable.
    std::optional<double> stableMean() const;

private:
    // A record of the window: its run time and its voltage in microvolts.
    struct Sample {
        qint64 at;
        qint64 microvolts;
    };
    __extension__ typedef __int128 Wide;

    void dropOldest();
    void rebase(qint64 base);
    std::optional<long double> slopeMicrovoltsPerSecond() const;

    StabilityRule rule_;
    qint64 windowSeconds_ = 0;

    qint64 records_ = 0;
    qint64 first_ = 0;     // the run's first record, run time
    qint64 latest_ = 0;    // the latest record, run time
    qint64 clockBack_ = 0; // added to the caller's times once its clock went back

    // The sums count time from `base_`, the run time of the window's oldest record, so that
    // its times stay below a day however long the run.
    std::deque<Sample> window_;
    qint64 base_ = 0;
    Wide sumT_ = 0;
    Wide sumTT_ = 0;
    Wide sumV_ = 0;
    Wide sumTV_ = 0;
    qint64 noVoltage_ = 0; // readings in the window that are no lamp voltage

    bool stable_ = false;
    std::optional<qint64> stableSince_;
    std::optional<qint64> firstStable_;
    int driftedOut_ = 0;
    double stableSum_ = 0;
    qint64 stableCount_ = 0;
};
