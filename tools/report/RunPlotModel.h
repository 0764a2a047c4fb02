#pragma once

#include "regulation/Regulation.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"

#include <QList>

#include <optional>
#include <vector>

// What the plot of a run shows, worked out from its records before anything is drawn: the
// scales of its two panels, the records binned into columns, the least-squares line of the
// lamp voltage and where the lamp became stable. Each column holds the lowest to the highest
// value of the records that fall into it, so that a run of 50,000 passes stays readable and
// a single spike stays visible. Both scales leave out the outermost tenth of a percent of the
// passes at either end; what lies beyond is flagged in its column.
class RunPlotModel {
public:
    // The percent scale spans at least the window's trend plot, and widens to take in all
    // but the outermost tenth of a percent of the passes at either end.
    static constexpr double MinPercentHalfSpan = Regulation::PercentScale;
    static constexpr double OuterShare = 0.001;
    static constexpr double MinVoltHalfSpan = 0.005;

    struct Scale {
        double low = 0;
        double high = 1;
    };

    // The records of one column: lowest and highest value, their sum and number, and whether
    // any lies beyond the scale.
    struct Column {
        double low = 0;
        double high = 0;
        double sum = 0;
        int count = 0;
        bool above = false;
        bool below = false;

        double mean() const { return sum / count; }
    };

    RunPlotModel(const Run& run, double bandFraction);

    const Run& run() const { return run_; }
    double bandPct() const { return bandPct_; }
    Scale percentScale() const { return percent_; }
    Scale voltScale() const { return volt_; }
    // The instants of the first and the last record: the time axis.
    qint64 t0() const { return t0_; }
    qint64 t1() const { return t1_; }
    const RunSummarise::LampLine& lampLine() const { return lampLine_; }
    // When the lamp became stable, where that lies on the time axis.
    std::optional<qint64> stableAt() const;

    // The column, of `columns` from 0, that a record at instant `t` falls into: the time axis
    // from t0 to t1 over the columns' left edges, a lone instant in the middle.
    int columnOf(qint64 t, int columns) const;
    // The records binned into `columns` columns, by percent difference and by lamp voltage.
    std::vector<Column> percentColumns(int columns) const;
    std::vector<Column> voltColumns(int columns) const;

    // The value below which a share `p` of `sorted` lies, between neighbours linearly.
    static double percentile(const QList<double>& sorted, double p);

private:
    template <typename Value>
    std::vector<Column> bin(int columns, const Scale& scale, Value value) const;

    const Run& run_;
    double bandPct_;
    Scale percent_{-MinPercentHalfSpan, MinPercentHalfSpan};
    Scale volt_;
    qint64 t0_ = 0;
    qint64 t1_ = 0;
    RunSummarise::LampLine lampLine_;
};
