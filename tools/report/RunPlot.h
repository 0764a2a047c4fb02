#pragma once

#include "monitor/TrendPlot.h"
#include "report/RunSplit.h"
#include "report/RunSummary.h"

#include <QColor>
#include <QList>
#include <QRect>

#include <vector>

class QPainter;
class QPaintDevice;

// A whole run drawn in two panels against the time: the percent difference (red, the
// regulation band behind it) and the lamp voltage (blue, its least-squares line dashed).
// Each column of the panels shows the lowest to the highest value of the records that fall
// into it, so that a run of 50,000 passes stays readable and a single spike stays visible;
// the percent panel also joins the columns' means. Both scales leave out the outermost
// tenth of a percent of the passes at either end; what lies beyond is marked at the edge.
class RunPlot {
public:
    static inline const QColor PercentColour{255, 0, 0};
    static inline const QColor VoltColour{0, 0, 255};
    static inline const QColor PercentMeanColour{128, 0, 0};
    static inline const QColor BandColour{205, 238, 205};
    static inline const QColor BandEdgeColour{0, 120, 0};
    static inline const QColor EdgeMarkColour{0, 0, 0};
    // The percent scale spans at least the window's trend plot, and widens to take in all
    // but the outermost tenth of a percent of the passes at either end.
    static constexpr double MinPercentHalfSpan = TrendPlot::PercentHalfSpan;
    static constexpr double OuterShare = 0.001;
    static constexpr double MinVoltHalfSpan = 0.005;
    static constexpr qsizetype MeanFromPassesPerColumn = 4;

    // Where the panels lie and what their edges stand for. A record at instant t falls into
    // column (t - t0) * (columns - 1) / (t1 - t0) (whole columns, from the panel's left
    // edge, `columnWidth` device pixels each); a value v into the row
    // top + round((high - v) / (high - low) * (height - 1)).
    struct Axes {
        QRect percentPanel;
        QRect voltPanel;
        int columnWidth = 1;
        int columns = 1;
        double percentLow = 0;
        double percentHigh = 0;
        double voltLow = 0;
        double voltHigh = 0;
        qint64 t0 = 0;
        qint64 t1 = 0;
    };

    RunPlot(const Run& run, double bandFraction);

    // Lays the panels out in `area` of a painter on any device (an image, a PDF page) and
    // draws them with their scales.
    Axes draw(QPainter& painter, const QRect& area) const;
    Axes layout(QPainter& painter, const QRect& area) const;

    // What the records of each column hold: lowest, highest, their sum and number, and
    // whether any lies beyond the scale.
    struct Envelope {
        std::vector<double> low, high, sum;
        std::vector<int> count;
        std::vector<char> above, below;
    };

    // The value below which a share `p` of `sorted` lies, between neighbours linearly.
    static double percentile(const QList<double>& sorted, double p);

private:
    void drawPercentPanel(QPainter& painter, const Axes& axes) const;
    void drawMeans(QPainter& painter, const Axes& axes, const Envelope& e) const;
    void drawVoltPanel(QPainter& painter, const Axes& axes) const;
    void drawTimeAxis(QPainter& painter, const Axes& axes) const;

    const Run& run_;
    double bandPct_;
    double percentLow_ = -MinPercentHalfSpan;
    double percentHigh_ = MinPercentHalfSpan;
    double voltLow_ = 0;
    double voltHigh_ = 1;
    RunSummarise::LampLine lampLine_;
};
