/*
 * Turns the finished passes of a run into a judgement of the lamp: stable, drifting, dark or not
 * to be judged. passDone hands the pass to judge, which feeds one record to the stability tracker
 * and the dark watch and logs an event when either changes; verdictNow then reads the two trackers
 * back into the verdict. That order matters, since the verdict and the figures must include the
 * record just added. runBegins restarts both trackers and empties the verdict, so no judgement
 * carries over from an earlier run.
 */
#include "app/LampJudge.h"

#include "app/StationReport.h"
#include "common/DateText.h"
#include "common/NumberFormat.h"

#include <cmath>

QString LampJudge::driftText(double pctPerMinute) {
    // Rounded to the three printed decimals before the sign is chosen: -0.0004 rounds to zero and
    // reads "+0.000 %/min", not "-0.000 %/min".
    const double rounded = std::round(pctPerMinute * 1000.0) / 1000.0;
    return (rounded < 0 ? QStringLiteral("-") : QStringLiteral("+")) +
           NumberText::fixed(std::fabs(rounded), 3) + QStringLiteral(" %/min");
}

QString LampJudge::minutesText(double minutes) {
    return NumberText::plainDouble(minutes) + QStringLiteral(" min");
}

Result<void> LampJudge::runBegins(const QDateTime&) {
    stability_.restart();
    darkWatch_.restart();
    stableSince_ = {};
    verdict_ = {};
    return Result<void>::done();
}

void LampJudge::passDone(const PassReport& pass) {
    judge(pass);
    // Worked out even when judge took no record from this pass: the trackers then stand as the
    // pass before left them.
    verdict_ = verdictNow();
    Figures& f = station_.figures();
    // Without a record there is nothing to judge, so lampStable is left as it was rather than set
    // to false.
    if (stability_.records() > 0)
        f.lampStable = stability_.stable();
    f.lampDriftPctPerMin = stability_.driftPctPerMinute();
}

void LampJudge::judge(const PassReport& pass) {
    // Judged on the records the run file holds, as the report judges them afterwards.
    if (!pass.recordProblem.isEmpty() || !pass.at.isValid())
        return;
    const LampRecord record{pass.at.toSecsSinceEpoch(), pass.lampVoltage, pass.lineFailed};
    const LampStability::Change change = stability_.add(record);
    watchTheLampLit(record);
    const StabilityRule& rule = stability_.rule();
    const QString over =
        QStringLiteral(" over the last %1 (the station allows ±%2 %/min)")
            .arg(minutesText(rule.windowMinutes), NumberText::plainDouble(rule.driftPctPerMinute));
    // Read after the add, so that it covers the record just judged. It may be empty, hence the
    // fallback texts in the two event lines.
    const std::optional<double> drift = stability_.driftPctPerMinute();
    if (change == LampStability::Change::BecameStable) {
        stableSince_ = pass.at;
        station_.logEvent(EventKind::LampStable,
                          QStringLiteral("lamp stable: voltage drifting %1%2, at %3 V")
                              .arg(drift ? driftText(*drift) : QStringLiteral("?"), over,
                                   NumberText::plainSingle(pass.lampVoltage)));
    } else if (change == LampStability::Change::DriftedOut) {
        station_.logEvent(
            EventKind::LampDrifting,
            QStringLiteral("lamp drifting out: voltage drifting %1%2, stable since %3")
                .arg(drift ? driftText(*drift) : QStringLiteral("no longer measurable"), over,
                     NumberText::time(stableSince_.time())));
        // Cleared after the event line, which still quotes the time at which the lamp became
        // stable.
        stableSince_ = {};
    }
}

LampVerdict LampJudge::verdictNow() const {
    LampVerdict v;
    // Dark comes first and overrides whatever the stability tracker says, even stable. darkSince()
    // is dereferenced on the strength of dark() being true.
    if (darkWatch_.dark()) {
        v.state = LampVerdict::State::Dark;
        v.since = QDateTime::fromSecsSinceEpoch(*darkWatch_.darkSince());
        v.floorVolts = darkWatch_.floorVolts();
        return v;
    }
    if (stability_.stable()) {
        v.state = LampVerdict::State::Stable;
        v.since = stableSince_;
        return v;
    }
    // After a gap (the line was down, the lamp dark) the window is not judged until it fills
    // again: "drifted out" would blame the lamp for missing data.
    if (stability_.firstStable() && stability_.verdict() == LampStability::Verdict::NotJudged) {
        v.state = LampVerdict::State::NotJudged;
        v.windowMinutes = stability_.rule().windowMinutes;
        return v;
    }
    const std::optional<double> drift = stability_.driftPctPerMinute();
    // With no drift to quote, the state stays Unknown, as it is when a run begins.
    if (!drift)
        return v;
    v.state =
        stability_.firstStable() ? LampVerdict::State::DriftedOut : LampVerdict::State::WarmingUp;
    v.drift = *drift;
    return v;
}

void LampJudge::watchTheLampLit(const LampRecord& record) {
    switch (darkWatch_.add(record)) {
    case LampDarkWatch::Change::WentDark:
        station_.logEvent(
            EventKind::LampDark,
            QStringLiteral("lamp dark: the lamp voltage is %1 V, at or below %2 V, "
                           "in the middle of the run (the lamp failed, a lead came "
                           "off, or the supply's output is off)")
                // Both to a single's figures: a reading below the floor is
                // then never written above it.
                .arg(NumberText::plainSingle(static_cast<float>(record.volts)),
                     NumberText::plainSingle(static_cast<float>(darkWatch_.floorVolts()))));
        break;
    case LampDarkWatch::Change::LitAgain:
        station_.logEvent(EventKind::LampLit,
                          QStringLiteral("lamp lit again at %1 V")
                              .arg(NumberText::plainSingle(static_cast<float>(record.volts))));
        break;
    case LampDarkWatch::Change::None:
        break;
    }
    // Set at each judged record, not just at a change, so that a lamp lit from start to end is
    // noted as lit too.
    station_.figures().lampLit = !darkWatch_.dark();
}
