/*
 * Draws each pass straight onto the surface and keeps no points, just the page number and the
 * voltage scale. A pass calls DrawPlotGrid() first, because the pen width it leaves sets the size
 * of the points, then PlotPass(). Passes have to arrive one by one in rising order, since the
 * scale is set and the page turned at exact pass numbers.
 */
#include "monitor/TrendPlot.h"

#include "common/NumberFormat.h"
#include "platform/Surface.h"

#include <cmath>

TrendPlot::TrendPlot(Surface& surface, bool recentreOnPageTurn)
    : surface_(surface), recentre_(recentreOnPageTurn) {}

void TrendPlot::clear() {
    // The page number and voltage scale are left alone; a new TrendPlot starts them afresh.
    surface_.clear();
}

double TrendPlot::passX(double W, int passCount, int plotPage) {
    // Pass 250 on page 2 lands at W * 50 / 100, the middle.
    return W * (passCount - PassesPerPage * plotPage) / PassesPerPage;
}

double TrendPlot::percentY(double H, float percentDifference) {
    // Pixels grow downwards: +0.004 % gives 0, 0 % gives H / 2 and -0.004 % gives H.
    return H / 2 - H * static_cast<double>(percentDifference) / (2 * PercentHalfSpan);
}

double TrendPlot::voltY(double H, float lampVoltage, double low, double high) {
    // The low end maps to H and the high end to 0; the two must differ, or this divides by zero.
    return H - H * (static_cast<double>(lampVoltage) - low) / (high - low);
}

void TrendPlot::DrawPlotGrid() {
    const double W = surface_.W();
    const double H = surface_.H();
    surface_.setDrawWidth(1);
    // A quarter of the half height is 0.001 % on a scale that reaches 0.004 % at the edge, in step
    // with percentY().
    for (const double y : {H / 2, H / 2 - (H / 2) / 4, H / 2 + (H / 2) / 4})
        surface_.line(0, y, W, y);
    surface_.setDrawWidth(3);
}

void TrendPlot::PlotPass(int PassCount, float AvgLampVoltage, float PercentDifference) {
    const double W = surface_.W();
    const double H = surface_.H();
    point(passX(W, PassCount, plotPage_), percentY(H, PercentDifference), Red);

    printPercentLabels(surface_, InnerLabels::Raised);

    // Until the scale pass both voltage limits are still 0, so no voltage could be placed.
    if (PassCount < ScalePass)
        return;
    if (PassCount == ScalePass) {
        // A first voltage of 12 V gives a scale from 11.75 to 12.25 V. Blue points begin with the
        // following pass.
        setScale(AvgLampVoltage);
        return;
    }
    if (PassCount % PassesPerPage == 0) {
        if (recentre_)
            setScale(AvgLampVoltage);
        // Counted up before the blue point is placed: pass 100 would sit at x = W on page 0 but
        // starts page 1 at x = 0.
        ++plotPage_;
        surface_.clear();
    }
    label(surface_, W - 50, 0, NumberText::fixed(voltScaleHigh_, 2) + QStringLiteral(" V"));
    label(surface_, W - 50, H - 20, NumberText::fixed(voltScaleLow_, 2) + QStringLiteral(" V"));
    point(passX(W, PassCount, plotPage_), voltY(H, AvgLampVoltage, voltScaleLow_, voltScaleHigh_),
          Blue);
}

void TrendPlot::setScale(float centre) {
    voltScaleLow_ = static_cast<double>(centre) - VoltHalfSpan;
    voltScaleHigh_ = static_cast<double>(centre) + VoltHalfSpan;
}

void TrendPlot::printPercentLabels(Surface& surface, InnerLabels inner) {
    const double H = surface.H();
    // Raised, the inner labels stand a little higher than the guide lines they name.
    const bool raised = inner == InnerLabels::Raised;
    label(surface, 0, 0, QStringLiteral("0.004 %"));
    label(surface, 0, H - 20, QStringLiteral("-0.004 %"));
    // The guide lines' heights from DrawPlotGrid(), repeated here; changing one means changing the
    // other.
    label(surface, 0, H / 2 - (H / 2) / 4 - (raised ? 5.7 : 0), QStringLiteral("0.001 %"));
    label(surface, 0, H / 2 + (H / 2) / 4 - (raised ? 5.5 : 0), QStringLiteral("-0.001 %"));
}

void TrendPlot::label(Surface& surface, double x, double y, const QString& text) {
    surface.setCurrentX(x);
    surface.setCurrentY(y);
    surface.print(text);
}

void TrendPlot::point(double x, double y, const QColor& colour) {
    // A point that cannot touch the surface is clipped here already, so that a wild reading
    // (an overload reply of 9.9E+37 V) never reaches the painter as a huge coordinate.
    const double half = surface_.drawWidth() / 2.0;
    // Half the pen width counts, so a point straddling an edge is still drawn. Written as a
    // negation so that a NaN coordinate is dropped too.
    if (!(x + half >= 0 && x - half <= surface_.W() && y + half >= 0 && y - half <= surface_.H()))
        return;
    surface_.point(x, y, colour);
}
