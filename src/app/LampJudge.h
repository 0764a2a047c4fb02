#pragma once

#include "lamp/LampDarkWatch.h"
#include "lamp/LampStability.h"
#include "run/RunObserver.h"

#include <QDateTime>
#include <QString>

class StationReport;

// How the lamp stands after a pass, for the status bar; the window says it in words.
struct LampVerdict {
    enum class State {
        Unknown,    // nothing can be said of it yet
        Dark,       // its voltage has been at or below `floorVolts` since `since`
        Stable,     // stable since `since`
        NotJudged,  // stable once; too few measurements over the last `windowMinutes` now
        WarmingUp,  // not stable yet, drifting `drift`
        DriftedOut, // stable once, drifting `drift` now
    };
    State state = State::Unknown;
    QDateTime since;
    double floorVolts = 0;
    double windowMinutes = 0;
    double drift = 0; // %/min
};

// The lamp's judge: its stability, judged at every record the run file holds as the report
// judges it afterwards (the station's rule), and whether it went dark in the middle of the
// run. What changes is an event line and a figure; the verdict is the status bar's.
class LampJudge : public RunObserver {
public:
    explicit LampJudge(StationReport& station) : station_(station) {}

    // The station's rule, once Station.ini has been read.
    void setRule(const StabilityRule& rule) { stability_ = LampStability(rule); }
    // The last pass's verdict.
    const LampVerdict& verdict() const { return verdict_; }

    // "+0.052 %/min": the drift as the status bar and the event log give it.
    static QString driftText(double pctPerMinute);
    // "10 min"
    static QString minutesText(double minutes);

    // --- RunObserver ---
    Result<void> runBegins(const QDateTime& start) override;
    void passDone(const PassReport& pass) override;

private:
    void judge(const PassReport& pass);
    // Whether the lamp went dark in the run, or is lit again: an event line and a figure.
    void watchTheLampLit(const LampRecord& record);
    LampVerdict verdictNow() const;

    StationReport& station_;
    LampStability stability_;
    LampDarkWatch darkWatch_;
    QDateTime stableSince_; // the record at which the lamp became stable
    LampVerdict verdict_;
};
