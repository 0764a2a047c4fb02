#pragma once

#include "report/RunSplit.h"

#include <QList>
#include <QString>

#include <optional>

// The figures of one run. Only its measurements of the current count (measuresTheCurrent):
// the others are counted by kind. A figure that a run cannot give (the spread of one pass, the
// drift of passes all in one second, anything of a run without a measurement) is NaN.
struct RunSummary {
    QString file;
    QString lamp;
    QString release; // "current" or "classic" as the lamp voltage's decimals show; empty when
                     // they show neither
    // What the run's sheet says wrote the run ("Tessaline 3.4, build 3.4.0 of 2026-01-04"),
    // which then holds over the decimals, `release` too; empty where no sheet says it.
    QString writtenBy;
    QString start; // "yyyy/mm/dd hh:mm:ss", as the file writes it
    QString end;
    qint64 durationS = 0; // from the first record to the last
    qsizetype passes = 0;
    qsizetype measurements = 0;
    // The records that are no measurement: the time they stand for (each record the time
    // since the one before), and the overloads by number.
    qint64 darkS = 0;
    qint64 lineDownS = 0;
    int overloads = 0;
    double calShuntVoltage = 0;

    double meanPct = 0;
    double stdPct = 0; // sample standard deviation
    double minPct = 0;
    double maxPct = 0;
    double bandPct = 0;    // the band as a percentage of the calibrated voltage
    double inBandPct = 0;  // share of passes inside that band
    double inScalePct = 0; // share of passes the trend plot's scale shows

    double lampVFirst = 0;
    double lampVLast = 0;
    double lampVMin = 0;
    double lampVMax = 0;
    double lampVDriftPerH = 0; // least-squares slope
    int lampDecimals = 4;      // the most the file writes

    // The stability rule the run was judged by; from the run's first record to the first at
    // which the lamp was stable (nothing when it never was); the mean lamp voltage of the
    // records kept from the first stable one on; how often the kept records leave the
    // stable state.
    StabilityRule rule;
    std::optional<qint64> stableAfterS;
    double lampVStableMean = 0;
    int driftedOut = 0;

    int gaps = 0; // periods that lost at least one record
    qint64 longestGapS = 0;
    QList<int> badLines;
};

namespace RunSummarise {

// A pass whose shunt read less than this share of CalShuntVoltage ran without current.
inline constexpr double NoCurrentShare = 0.5;
// Whether a record measures the current the lamp was held at: a measurement of the lamp
// (RunRecord::measured) whose shunt reading shows the current flowing. The pass in which the
// supply went off may hold a lamp voltage read while it was lit and a shunt reading taken
// after: it measures no current, and counts with the dark records that follow it.
bool measuresTheCurrent(const RunRecord& record);

// `bandFraction`: the band's half-width as a fraction of the calibrated voltage, the loop's
// own 1.4e-5 unless the operator asks for another.
RunSummary summarise(const Run& run, double bandFraction);

// The wall time of a record as the file writes it.
QString wallTime(const RunRecord& record);

// The least-squares line of the lamp voltage: through (meanT, meanV), seconds counted from
// the first record; its slope is NaN for fewer than two instants.
struct LampLine {
    double meanT = 0;
    double meanV = 0;
    double slopePerS = 0;
};
LampLine lampLine(const QList<RunRecord>& records);

// The median of the periods between the records, in seconds (0 for fewer than two records).
double medianPeriod(const QList<RunRecord>& records);

} // namespace RunSummarise
