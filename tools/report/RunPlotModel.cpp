#include "report/RunPlotModel.h"

#include <algorithm>
#include <cmath>

RunPlotModel::RunPlotModel(const Run& run, double bandFraction)
    : run_(run), bandPct_(bandFraction * 100.0) {
    if (run.records.isEmpty())
        return;
    t0_ = run.records.first().at;
    t1_ = run.records.last().at;
    // Only measurements of the current are drawn, as only they make the figures: a dark
    // spell, the line down or the pass in which the supply went off leaves its stretch of the
    // time axis empty.
    QList<RunRecord> measured;
    QList<double> percents, volts;
    percents.reserve(run.records.size());
    volts.reserve(run.records.size());
    for (const RunRecord& r : run.records) {
        if (!RunSummarise::measuresTheCurrent(r))
            continue;
        measured.append(r);
        percents.append(r.percentDifference);
        volts.append(r.lampVoltage);
    }
    lampLine_ = RunSummarise::lampLine(measured);
    // The line's times count from the run's first record, as the time axis does.
    if (!measured.isEmpty())
        lampLine_.meanT += static_cast<double>(measured.first().at - t0_);
    std::sort(percents.begin(), percents.end());
    std::sort(volts.begin(), volts.end());
    percent_.low = std::min(-MinPercentHalfSpan, percentile(percents, OuterShare));
    percent_.high = std::max(MinPercentHalfSpan, percentile(percents, 1.0 - OuterShare));
    // The lamp's first minutes of warming up would squeeze a hundred hours of slow creep into
    // one line: the voltage scale leaves out the same outer shares, with a little room, and
    // is never too fine to read.
    const double low = percentile(volts, OuterShare);
    const double high = percentile(volts, 1.0 - OuterShare);
    const double centre = (low + high) / 2.0;
    // A scale a double can still tell apart at its centre, whatever a damaged file holds.
    const double half =
        std::max({(high - low) / 2.0 * 1.1, MinVoltHalfSpan, std::fabs(centre) * 1e-12});
    volt_ = {centre - half, centre + half};
}

std::optional<qint64> RunPlotModel::stableAt() const {
    // A run cut to a window keeps its original stable instant, which may then lie outside the
    // records left.
    if (!run_.stableAt || run_.records.isEmpty() || *run_.stableAt < t0_ || *run_.stableAt > t1_)
        return std::nullopt;
    return run_.stableAt;
}

double RunPlotModel::percentile(const QList<double>& sorted, double p) {
    if (sorted.isEmpty())
        return 0;
    // For 501 values and p = 0.001 the position is 0.5: halfway between the two lowest.
    const double at = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<qsizetype>(std::floor(at));
    const qsizetype above = std::min(below + 1, sorted.size() - 1);
    const double share = at - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * share;
}

int RunPlotModel::columnOf(qint64 t, int columns) const {
    if (t1_ == t0_)
        return (columns - 1) / 2;
    // Multiplying first keeps the whole-number division from losing the fraction: 255 s into 1000
    // s over 101 columns gives 25500 / 1000 = column 25, and t1 gives column 100.
    const qint64 c = (t - t0_) * (columns - 1) / (t1_ - t0_);
    return static_cast<int>(std::clamp<qint64>(c, 0, columns - 1));
}

template <typename Value>
std::vector<RunPlotModel::Column> RunPlotModel::bin(int columns, const Scale& scale,
                                                    Value value) const {
    std::vector<Column> out(static_cast<std::size_t>(std::max(columns, 1)));
    for (const RunRecord& r : run_.records) {
        if (!RunSummarise::measuresTheCurrent(r))
            continue;
        Column& c = out[static_cast<std::size_t>(columnOf(r.at, columns))];
        const double v = value(r);
        c.low = c.count ? std::min(c.low, v) : v;
        c.high = c.count ? std::max(c.high, v) : v;
        c.sum += v;
        ++c.count;
        c.above = c.above || v > scale.high;
        c.below = c.below || v < scale.low;
    }
    return out;
}

std::vector<RunPlotModel::Column> RunPlotModel::percentColumns(int columns) const {
    return bin(columns, percent_, [](const RunRecord& r) { return r.percentDifference; });
}

std::vector<RunPlotModel::Column> RunPlotModel::voltColumns(int columns) const {
    return bin(columns, volt_, [](const RunRecord& r) { return r.lampVoltage; });
}
