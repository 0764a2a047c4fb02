/*
 * Turns one run's records into the figures of a RunSummary. summarise works in two stages: times,
 * gaps, dark and line-down periods and the stable-lamp figures come from the run's full record
 * list, then a second list, filtered by measuresTheCurrent, feeds the percentages, the voltage
 * extremes and the drift. A figure that cannot be computed is set to NaN rather than zero, so a
 * caller can tell it from a real reading. The helpers keep no state between calls.
 */
#include "report/RunSummary.h"

#include "common/DateText.h"
#include "common/Rounding.h"
#include "regulation/Regulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The current release writes the lamp voltage with four decimals, the earlier one with six.
QString release(const QList<RunRecord>& records) {
    // Needs at least one record; summarise returns before this for an empty run. One record with a
    // different number of decimals makes the answer empty.
    const int decimals = records.first().lampDecimals;
    for (const RunRecord& r : records)
        if (r.lampDecimals != decimals)
            return {};
    return decimals == 4   ? QStringLiteral("current")
           : decimals == 6 ? QStringLiteral("classic")
                           : QString();
}

// The mean starts at the first record that is both stable and measured. From then on count is
// above zero, so later measured records are added even where the lamp has left the stable state.
// Drifts are counted over all records, measured or not.
void stableFigures(const QList<RunRecord>& records, RunSummary* s) {
    double sum = 0;
    qsizetype count = 0;
    for (const RunRecord& r : records) {
        if ((r.stable || count > 0) && r.measured()) {
            sum += r.lampVoltage;
            ++count;
        }
        s->driftedOut += r.driftedOut ? 1 : 0;
    }
    if (count > 0)
        s->lampVStableMean = sum / static_cast<double>(count);
}

void unmeasured(const QList<RunRecord>& records, RunSummary* s) {
    for (qsizetype i = 0; i < records.size(); ++i) {
        // A record stands for the time since the one before it, so the first adds nothing.
        const qint64 period = i > 0 ? records[i].at - records[i - 1].at : 0;
        switch (records[i].kind) {
        case RecordKind::Measurement:
            // A measurement taken without current adds its period to the dark time, as a Dark
            // record does.
            if (!RunSummarise::measuresTheCurrent(records[i]))
                s->darkS += period;
            break;
        case RecordKind::Dark:
            s->darkS += period;
            break;
        case RecordKind::LineDown:
            s->lineDownS += period;
            break;
        case RecordKind::Overload:
            ++s->overloads;
            break;
        }
    }
}

} // namespace

namespace RunSummarise {

// Magnitudes are compared, so the sign of the reading does not matter. With a calibrated voltage
// of 0.08, a reading of 0.04 still counts and 0.039 does not.
bool measuresTheCurrent(const RunRecord& record) {
    return record.measured() &&
           std::fabs(record.avgShuntVoltage) >= NoCurrentShare * std::fabs(record.calShuntVoltage);
}

LampLine lampLine(const QList<RunRecord>& records) {
    LampLine line;
    line.slopePerS = NaN;
    if (records.isEmpty())
        return line;
    // Times from the first record keep the sums small.
    const qint64 t0 = records.first().at;
    const double n = static_cast<double>(records.size());
    for (const RunRecord& r : records) {
        line.meanT += static_cast<double>(r.at - t0);
        line.meanV += r.lampVoltage;
    }
    line.meanT /= n;
    line.meanV /= n;
    double stt = 0, stv = 0;
    for (const RunRecord& r : records) {
        const double dt = static_cast<double>(r.at - t0) - line.meanT;
        stt += dt * dt;
        stv += dt * (r.lampVoltage - line.meanV);
    }
    // With one record, or several in the same second, stt is zero and the slope stays NaN instead
    // of dividing by zero.
    if (stt > 0)
        line.slopePerS = stv / stt;
    return line;
}

QString wallTime(const RunRecord& record) {
    return NumberText::date(record.date) + u' ' + NumberText::time(record.time);
}

double medianPeriod(const QList<RunRecord>& records) {
    if (records.size() < 2)
        return 0;
    QList<qint64> periods;
    periods.reserve(records.size() - 1);
    for (qsizetype i = 1; i < records.size(); ++i)
        periods.append(records[i].at - records[i - 1].at);
    const qsizetype mid = periods.size() / 2;
    // Only the middle element has to be in place, so no full sort is done. For periods 7, 5, 6,
    // 30, mid is 2 and the upper middle is 7; the largest of those left before it, 6, is the lower
    // one, and the median is 6.5.
    std::nth_element(periods.begin(), periods.begin() + mid, periods.end());
    const double upper = static_cast<double>(periods[mid]);
    if (periods.size() % 2 == 1)
        return upper;
    const double lower =
        static_cast<double>(*std::max_element(periods.begin(), periods.begin() + mid));
    return (lower + upper) / 2.0;
}

RunSummary summarise(const Run& run, double bandFraction) {
    RunSummary s;
    s.file = run.file;
    s.lamp = run.lamp;
    s.badLines = run.badLines;
    s.bandPct = bandFraction * 100.0;
    s.rule = run.rule;
    s.lampVStableMean = NaN;
    if (run.stableAt)
        s.stableAfterS = *run.stableAt - run.started;
    if (run.records.isEmpty())
        return s;
    const RunRecord& first = run.records.first();
    const RunRecord& last = run.records.last();
    s.start = wallTime(first);
    s.end = wallTime(last);
    s.durationS = last.at - first.at;
    s.passes = run.records.size();
    s.calShuntVoltage = first.calShuntVoltage;
    s.release = release(run.records);
    s.lampDecimals = 0;
    for (const RunRecord& r : run.records)
        s.lampDecimals = std::max(s.lampDecimals, r.lampDecimals);
    unmeasured(run.records, &s);

    // Judged over all records, so dark or overloaded passes do not look like gaps. With a median
    // of 6 s the limit is 9 s: a period of 12 s counts, one of 8 s does not.
    const double limit = 1.5 * medianPeriod(run.records);
    for (qsizetype i = 1; i < run.records.size(); ++i) {
        const qint64 period = run.records[i].at - run.records[i - 1].at;
        if (static_cast<double>(period) > limit) {
            ++s.gaps;
            s.longestGapS = std::max(s.longestGapS, period);
        }
    }

    QList<RunRecord> records;
    records.reserve(run.records.size());
    for (const RunRecord& r : run.records)
        if (measuresTheCurrent(r))
            records.append(r);
    s.measurements = records.size();
    // Takes the full list, since drifts may fall on unmeasured records, and runs before the return
    // below so that its figures are kept even when no record measures the current.
    stableFigures(run.records, &s);
    if (records.isEmpty()) {
        for (double* figure :
             {&s.meanPct, &s.stdPct, &s.minPct, &s.maxPct, &s.inBandPct, &s.inScalePct,
              &s.lampVFirst, &s.lampVLast, &s.lampVMin, &s.lampVMax, &s.lampVDriftPerH})
            *figure = NaN;
        return s;
    }

    const double n = static_cast<double>(records.size());
    double sum = 0;
    s.minPct = s.maxPct = records.first().percentDifference;
    s.lampVMin = s.lampVMax = records.first().lampVoltage;
    qsizetype inScale = 0;
    QList<float> shunts;
    shunts.reserve(records.size());
    for (const RunRecord& r : records) {
        sum += r.percentDifference;
        s.minPct = std::min(s.minPct, r.percentDifference);
        s.maxPct = std::max(s.maxPct, r.percentDifference);
        s.lampVMin = std::min(s.lampVMin, r.lampVoltage);
        s.lampVMax = std::max(s.lampVMax, r.lampVoltage);
        // The plot's edges still show a point: +-0.004 % counts as inside.
        if (std::fabs(r.percentDifference) <= Regulation::PercentScale)
            ++inScale;
        shunts.append(NumberText::toSingle(r.avgShuntVoltage));
    }
    s.meanPct = sum / n;
    double squares = 0;
    for (const RunRecord& r : records)
        squares += (r.percentDifference - s.meanPct) * (r.percentDifference - s.meanPct);
    // Dividing by n - 1 needs two records; a single one has no spread.
    s.stdPct = records.size() > 1 ? std::sqrt(squares / (n - 1)) : NaN;
    // The loop compares singles; so does the soak tool, and so must the report.
    s.inBandPct = Regulation::inBandPercent(shunts, NumberText::toSingle(first.calShuntVoltage),
                                            bandFraction);
    s.inScalePct = 100.0 * static_cast<double>(inScale) / n;

    s.lampVFirst = records.first().lampVoltage;
    s.lampVLast = records.last().lampVoltage;
    // The slope is per second; a NaN slope stays NaN here.
    s.lampVDriftPerH = lampLine(records).slopePerS * 3600.0;
    return s;
}

} // namespace RunSummarise
