#pragma once

#include "regulation/Regulation.h"

#include <QColor>

class Surface;

// The trend plot on Picture2: the lamp voltage in blue and the percent difference of the
// lamp current in red against the pass number, a hundred passes a page, with the guide
// lines at 0 % and +-0.001 % and the labels of both scales.
class TrendPlot {
public:
    static inline const QColor Red{255, 0, 0};
    static inline const QColor Blue{0, 0, 255};
    static constexpr int PassesPerPage = 100;
    // The pass whose lamp voltage centres the voltage scale.
    static constexpr int ScalePass = 20;
    static constexpr double VoltHalfSpan = 0.25;
    // The percent difference at the top edge (and, negative, at the bottom edge).
    static constexpr double PercentHalfSpan = Regulation::PercentScale;

    // `recentreOnPageTurn`: whether each new page centres the voltage scale afresh.
    TrendPlot(Surface& surface, bool recentreOnPageTurn);

    // Erases the plot and puts the text position at the top left corner.
    void clear();
    // First step of every pass: the three guide lines, then the width of the pass's points.
    void DrawPlotGrid();
    // The pass's red point and percentage labels; from the scale pass on the voltage scale,
    // the page turn, the voltage labels and the blue point.
    void PlotPass(int PassCount, float AvgLampVoltage, float PercentDifference);

    // Where the two inner percentage labels stand: on their guide lines, as the window's first
    // activation prints them, or a few pixels above, as every pass prints them.
    enum class InnerLabels { OnGuideLines, Raised };
    // The four percentage labels of the scale, at the left edge.
    static void printPercentLabels(Surface& surface, InnerLabels inner);

    // The mappings, in the surface's pixels.
    static double passX(double W, int passCount, int plotPage);
    static double percentY(double H, float percentDifference);
    static double voltY(double H, float lampVoltage, double low, double high);

private:
    void setScale(float centre);
    static void label(Surface& surface, double x, double y, const QString& text);
    void point(double x, double y, const QColor& colour);

    Surface& surface_;
    bool recentre_;
    int plotPage_ = 0;
    double voltScaleLow_ = 0;
    double voltScaleHigh_ = 0;
};
