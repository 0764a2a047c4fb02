/*
 * Paints a run as two panels over one time axis, the percent difference above and the lamp voltage
 * below. layout turns the target rectangle and the painter's font into an Axes; draw calls it
 * first, hands the same Axes to each drawing step and returns it to the caller. The model supplies
 * the scales, the lowest, highest and mean value of each pixel column, and the stable instant.
 * Both panels share one column count and left edge, so an instant has the same x in both. The
 * steps paint over one another, so their order decides what stays visible.
 */
#include "report/RunPlot.h"

#include "common/NumberFormat.h"
#include "report/PlotParts.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace PlotParts;

namespace {

// Elapsed-time steps that read well on a clock, in seconds.
qint64 timeStep(qint64 span) {
    static const qint64 steps[] = {1,     2,     5,      10,     15,     30,      60,      120,
                                   300,   600,   900,    1800,   3600,   7200,    10800,   21600,
                                   43200, 86400, 172800, 432000, 864000, 1728000, 4320000, 8640000};
    // Takes the first step that goes into the span at most eight whole times, which gives at most
    // nine ticks counting the one at 0. An hour, 3600 s, passes over 300 (12 times) and takes 600
    // (6 times). A span of 0 gets step 1, so the caller's loop still moves on.
    for (const qint64 s : steps)
        if (span / s <= 8)
            return s;
    // Spans too long for the table keep its largest step and simply get more ticks.
    return steps[std::size(steps) - 1];
}

// 3725 s reads 1:02:05 with seconds and 1:02 without, cut off and not rounded. Hours are not
// wrapped into days: 90000 s reads 25:00.
QString elapsedLabel(qint64 seconds, bool withSeconds) {
    QString text =
        QString::number(seconds / 3600) + u':' + NumberText::zeroPadded(seconds % 3600 / 60, 2);
    if (withSeconds)
        text += u':' + NumberText::zeroPadded(seconds % 60, 2);
    return text;
}

using Columns = std::vector<RunPlotModel::Column>;

// One filled bar a column, from its highest value down to its lowest. `columns` must hold at least
// a.columns entries, so both have to come from the same Axes.
void drawEnvelope(QPainter& painter, const RunPlot::Axes& a, const QRect& p, double low,
                  double high, const Columns& columns, const QColor& colour) {
    for (int c = 0; c < a.columns; ++c) {
        const RunPlotModel::Column& column = columns[static_cast<std::size_t>(c)];
        if (column.count == 0)
            continue;
        // Rows grow downwards, so the high value gives the top. The 1 added to the height keeps a
        // column whose lowest and highest value share a row visible, as a bar one pixel high.
        const int top = rowOf(p, low, high, column.high);
        painter.fillRect(QRect(p.left() + c * a.columnWidth, top, a.columnWidth,
                               rowOf(p, low, high, column.low) - top + 1),
                         colour);
    }
}

// With fewer passes than columns each pass is a lone dot: join the passes with lines and
// draw each a little larger, so that a short run reads as a trace too.
template <typename Value>
void drawSparse(QPainter& painter, const RunPlotModel& model, const RunPlot::Axes& a,
                const QRect& p, double low, double high, Value value, const QColor& colour,
                double size) {
    const QList<RunRecord>& records = model.run().records;
    painter.save();
    // The dots reach past their centre, so without the clip one at the panel's edge would spill
    // into the margin.
    painter.setClipRect(p);
    painter.setPen(QPen(colour, a.columnWidth));
    std::optional<QPoint> previous;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // A record that is no measurement breaks the trace.
        if (!RunSummarise::measuresTheCurrent(records[i])) {
            previous.reset();
            continue;
        }
        const QPoint here(p.left() + model.columnOf(records[i].at, a.columns) * a.columnWidth +
                              a.columnWidth / 2,
                          rowOf(p, low, high, value(records[i])));
        if (previous)
            painter.drawLine(*previous, here);
        // The dot is a square of odd side, so it centres on its point: size 9 with columns 1 pixel
        // wide gives half 4 and a side of 9. It is at least three pixels wide.
        const int half = std::max(a.columnWidth, static_cast<int>(size / 2));
        painter.fillRect(QRect(here.x() - half, here.y() - half, 2 * half + 1, 2 * half + 1),
                         colour);
        previous = here;
    }
    painter.restore();
}

// What lies beyond the scale is pinned to its edge, under a mark pointing outwards.
void drawEdgeMarks(QPainter& painter, const RunPlot::Axes& a, const QRect& p,
                   const Columns& columns, double size) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(RunPlot::EdgeMarkColour);
    const double top = p.top();
    // QRect's bottom() is the last row inside the panel, so the lower edge lies one further down.
    // Each triangle has its tip on the edge and its base 1.4 sizes inside the panel.
    const double bottom = p.bottom() + 1;
    for (int c = 0; c < a.columns; ++c) {
        const double x = p.left() + (c + 0.5) * a.columnWidth;
        if (columns[static_cast<std::size_t>(c)].above)
            painter.drawPolygon(QPolygonF({QPointF(x, top), QPointF(x - size, top + 1.4 * size),
                                           QPointF(x + size, top + 1.4 * size)}));
        if (columns[static_cast<std::size_t>(c)].below)
            painter.drawPolygon(
                QPolygonF({QPointF(x, bottom), QPointF(x - size, bottom - 1.4 * size),
                           QPointF(x + size, bottom - 1.4 * size)}));
    }
    painter.restore();
}

} // namespace

// The names are quoted in the panel titles, so a changed colour needs its name changed with it.
// The stable line is named by its dashes, since black alone would not tell it from the mean.
RunPlot::Palette RunPlot::Palette::print() {
    Palette p;
    p.percent = QColor(165, 165, 165);
    p.percentMean = Qt::black;
    p.band = QColor(228, 228, 228);
    p.bandEdge = QColor(40, 40, 40);
    p.volt = QColor(150, 150, 150);
    p.stable = Qt::black;
    p.percentName = QStringLiteral("grey");
    p.percentMeanName = QStringLiteral("black");
    p.bandName = QStringLiteral("pale grey");
    p.voltName = QStringLiteral("grey");
    p.stableName = QStringLiteral("dashed");
    return p;
}

RunPlot::RunPlot(const Run& run, double bandFraction) : RunPlot(run, bandFraction, Palette()) {}

RunPlot::RunPlot(const Run& run, double bandFraction, Palette palette)
    : model_(run, bandFraction), palette_(std::move(palette)) {}

// Works out the geometry without painting. All margins follow the font's height and widths on this
// painter's device, so the font must be set before the call.
RunPlot::Axes RunPlot::layout(QPainter& painter, const QRect& area) const {
    const QFontMetricsF fm(painter.font(), painter.device());
    const int em = static_cast<int>(std::ceil(fm.height()));
    // Room for the longest scale labels expected, plus half a line's height as a gap.
    const int labelWidth =
        static_cast<int>(std::ceil(std::max(fm.horizontalAdvance(QStringLiteral("-0.0000 %")),
                                            fm.horizontalAdvance(QStringLiteral("000.0000 V"))))) +
        em / 2;
    const int left = area.left() + labelWidth;
    const int width = std::max(10, area.right() - em - left);
    // Of the six line heights kept back, one and a half go above the upper panel for its title and
    // two between the panels. The rest, about two and a half, holds the ticks, time labels and
    // axis title below.
    const int panels = std::max(20, area.height() - 6 * em);
    const int percentHeight = panels * 55 / 100;
    const int voltHeight = panels - percentHeight;

    Axes a;
    // A column is about 1/150 inch wide, but no less than one pixel: 96 dpi gives 1, 600 dpi gives
    // 4. High-resolution paper so gets traces as thick to the eye as a screen does.
    a.columnWidth =
        std::max(1, static_cast<int>(std::lround(painter.device()->logicalDpiX() / 150.0)));
    a.columns = std::max(1, width / a.columnWidth);
    // The panels shrink to a whole number of columns, so no strip at the right is left without
    // data: 1003 pixels at 4 a column make 250 columns and 1000 pixels.
    const int used = a.columns * a.columnWidth;
    a.percentPanel = QRect(left, area.top() + em * 3 / 2, used, percentHeight);
    a.voltPanel = QRect(left, a.percentPanel.bottom() + 1 + em * 2, used, voltHeight);
    a.percentLow = model_.percentScale().low;
    a.percentHigh = model_.percentScale().high;
    a.voltLow = model_.voltScale().low;
    a.voltHigh = model_.voltScale().high;
    a.t0 = model_.t0();
    a.t1 = model_.t1();
    return a;
}

RunPlot::Axes RunPlot::draw(QPainter& painter, const QRect& area) const {
    const Axes a = layout(painter, area);
    painter.save();
    // Bars, grid and frames lie on whole pixels; smoothing would blur their edges. The
    // least-squares line turns it back on for itself.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(a.percentPanel, Qt::white);
    painter.fillRect(a.voltPanel, Qt::white);
    const int bandTop = rowOf(a.percentPanel, a.percentLow, a.percentHigh, model_.bandPct());
    const int bandBottom = rowOf(a.percentPanel, a.percentLow, a.percentHigh, -model_.bandPct());
    // The band goes down before the grid and the traces, as it would otherwise hide them.
    painter.fillRect(
        QRect(a.percentPanel.left(), bandTop, a.percentPanel.width(), bandBottom - bandTop + 1),
        palette_.band);
    // Grids first, the traces over them, the frames last.
    drawTimeAxis(painter, a);
    // The stable mark is drawn in two passes: its line here, under the traces, and its label after
    // them, so that the text stays readable.
    drawStableMark(painter, a, false);
    drawPercentPanel(painter, a);
    drawVoltPanel(painter, a);
    drawStableMark(painter, a, true);
    frame(painter, a.percentPanel);
    frame(painter, a.voltPanel);
    painter.restore();
    return a;
}

void RunPlot::drawPercentPanel(QPainter& painter, const Axes& a) const {
    const QRect& p = a.percentPanel;
    const QFontMetricsF fm(painter.font(), painter.device());
    painter.setPen(Qt::black);
    // The places are filled by number, not by position: the band's width is %1 although it comes
    // third in the text.
    drawTitle(painter, p,
              QStringLiteral("Percent difference: lowest to highest (%2), mean (%3); band "
                             "\u00b1%1 % (%4); \u25b2\u25bc beyond the scale")
                  .arg(NumberText::plainDouble(model_.bandPct()), palette_.percentName,
                       palette_.percentMeanName, palette_.bandName));
    const int bandTop = rowOf(p, a.percentLow, a.percentHigh, model_.bandPct());
    const int bandBottom = rowOf(p, a.percentLow, a.percentHigh, -model_.bandPct());
    drawScale(painter, p, a.percentLow, a.percentHigh, QStringLiteral(" %"), bandTop, bandBottom);
    // The window's trend plot shows +-0.004 %: dashed where its edges would be.
    painter.setPen(QPen(Guide, 0, Qt::DashLine));
    // The strict comparisons leave these lines out when they would fall on the scale's own ends,
    // where the frame already runs.
    for (const double v : {-RunPlotModel::MinPercentHalfSpan, RunPlotModel::MinPercentHalfSpan})
        if (v > a.percentLow && v < a.percentHigh)
            painter.drawLine(p.left(), rowOf(p, a.percentLow, a.percentHigh, v), p.right(),
                             rowOf(p, a.percentLow, a.percentHigh, v));
    // A pen of width 0 is cosmetic in Qt: one device pixel at any resolution.
    painter.setPen(QPen(Guide, 0));
    painter.drawLine(p.left(), rowOf(p, a.percentLow, a.percentHigh, 0), p.right(),
                     rowOf(p, a.percentLow, a.percentHigh, 0));

    const Columns e = model_.percentColumns(a.columns);
    drawEnvelope(painter, a, p, a.percentLow, a.percentHigh, e, palette_.percent);
    const qsizetype records = model_.run().records.size();
    // With no more records than columns the dots and lines go over the envelope bars, which would
    // be hard to see alone.
    if (records <= a.columns)
        drawSparse(
            painter, model_, a, p, a.percentLow, a.percentHigh,
            [](const RunRecord& r) { return r.percentDifference; }, palette_.percent,
            fm.height() / 4);
    // Where many passes share a column the envelope is a block; the mean shows how the
    // current sat inside it. A few passes a column the envelope shows by itself.
    if (records > MeanFromPassesPerColumn * a.columns)
        drawMeans(painter, a, e);
    // The band's edges stay in sight where the envelope covers the band.
    painter.setPen(QPen(palette_.bandEdge, 0, Qt::DashLine));
    for (const int y : {bandTop, bandBottom})
        painter.drawLine(p.left(), y, p.right(), y);
    // Last, so that neither the trace nor the band's edges cover the marks.
    drawEdgeMarks(painter, a, p, e, fm.height() * 0.35);
}

void RunPlot::drawMeans(QPainter& painter, const Axes& a, const Columns& columns) const {
    const QRect& p = a.percentPanel;
    // Square caps lengthen each stroke by half the pen's width at both ends, so a stroke covers
    // the full width of its end columns.
    painter.setPen(QPen(palette_.percentMean, a.columnWidth, Qt::SolidLine, Qt::SquareCap));
    // The centre of column c at the height of its mean. Call it only for a column with passes in
    // it.
    const auto at = [&](int c) {
        return QPoint(
            p.left() + c * a.columnWidth + a.columnWidth / 2,
            rowOf(p, a.percentLow, a.percentHigh, columns[static_cast<std::size_t>(c)].mean()));
    };
    int previous = -1;
    for (int c = 0; c < a.columns; ++c) {
        if (columns[static_cast<std::size_t>(c)].count == 0)
            continue;
        if (previous == c - 1)
            painter.drawLine(at(previous), at(c));
        else
            painter.drawPoint(at(c));
        previous = c;
    }
}

void RunPlot::drawVoltPanel(QPainter& painter, const Axes& a) const {
    const QRect& p = a.voltPanel;
    const QFontMetricsF fm(painter.font(), painter.device());
    painter.setPen(Qt::black);
    const RunSummarise::LampLine& line = model_.lampLine();
    QString title = QStringLiteral("Lamp voltage: lowest to highest (%1)").arg(palette_.voltName);
    // A slope that is not finite means there is no line to show; the title leaves it out here and
    // the drawing below tests the same. The slope is per second: 0.000001 V/s reads 0.003600 V/h.
    if (std::isfinite(line.slopePerS))
        title += QStringLiteral("; least-squares line (dashed) %1 V/h")
                     .arg(NumberText::fixed(line.slopePerS * 3600.0, 6));
    if (model_.stableAt())
        title += QStringLiteral("; stable from the %1 line").arg(palette_.stableName);
    title += QStringLiteral("; \u25b2\u25bc beyond the scale");
    drawTitle(painter, p, title);
    // The voltage has no band, so 0 and -1 stand where the percent panel passes the band's rows.
    drawScale(painter, p, a.voltLow, a.voltHigh, QStringLiteral(" V"), 0, -1);

    const Columns e = model_.voltColumns(a.columns);
    drawEnvelope(painter, a, p, a.voltLow, a.voltHigh, e, palette_.volt);
    if (model_.run().records.size() <= a.columns)
        drawSparse(
            painter, model_, a, p, a.voltLow, a.voltHigh,
            [](const RunRecord& r) { return r.lampVoltage; }, palette_.volt, fm.height() / 4);
    if (std::isfinite(line.slopePerS) && a.t1 > a.t0) {
        const double span = static_cast<double>(a.t1 - a.t0);
        // A least-squares line passes through the mean point, so v0 is its value at the left edge
        // and v1 at the right, with meanT counted from t0. A mean of 100 V at 1800 s, rising 0.001
        // V/s over 3600 s, runs from 98.2 to 101.8 V.
        const double v0 = line.meanV - line.slopePerS * line.meanT;
        const double v1 = v0 + line.slopePerS * span;
        // Keeps fractions of a pixel, unlike the whole rows used for the bars, so that a shallow
        // slope is drawn smoothly and not in steps.
        const auto y = [&](double v) {
            return p.top() + (a.voltHigh - v) / (a.voltHigh - a.voltLow) * (p.height() - 1);
        };
        painter.save();
        // The line's ends may lie beyond the voltage scale; the clip cuts them off at the panel.
        painter.setClipRect(p);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Qt::black, std::max(1.0, fm.height() / 12.0), Qt::DashLine));
        painter.drawLine(QPointF(p.left(), y(v0)), QPointF(p.right(), y(v1)));
        painter.restore();
    }
    drawEdgeMarks(painter, a, p, e, fm.height() * 0.35);
}

void RunPlot::drawTimeAxis(QPainter& painter, const Axes& a) const {
    const QFontMetricsF fm(painter.font(), painter.device());
    const qint64 span = a.t1 - a.t0;
    const qint64 step = timeStep(span);
    // Steps from 60 s up are whole minutes, so their labels lose nothing without seconds. With
    // shorter steps neighbouring ticks would read the same.
    const bool withSeconds = step < 60;
    for (qint64 t = 0; t <= span; t += step) {
        // Ticks go through the same columnOf as the records, so a tick and a record at the same
        // instant share a column.
        const int x = a.percentPanel.left() + model_.columnOf(a.t0 + t, a.columns) * a.columnWidth;
        painter.setPen(QPen(Grid, 0));
        // The grid stops one pixel short at the top and bottom, leaving those rows to the frame.
        for (const QRect& p : {a.percentPanel, a.voltPanel})
            painter.drawLine(x, p.top() + 1, x, p.bottom() - 1);
        painter.setPen(QPen(Frame, 0));
        painter.drawLine(x, a.voltPanel.bottom() + 1, x,
                         a.voltPanel.bottom() + static_cast<int>(fm.height() / 3));
        painter.setPen(Qt::black);
        // The box is far wider than a label and centred on x, so the text sits under its tick
        // without being wrapped.
        painter.drawText(QRectF(x - 500, a.voltPanel.bottom() + fm.height() / 3, 1000, fm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, elapsedLabel(t, withSeconds));
    }
    QString title = withSeconds ? QStringLiteral("time since the first record (h:mm:ss)")
                                : QStringLiteral("time since the first record (h:mm)");
    // Guards first(), which must not be called on an empty list.
    if (!model_.run().records.isEmpty())
        title += QStringLiteral(", %1").arg(RunSummarise::wallTime(model_.run().records.first()));
    painter.drawText(QRectF(a.voltPanel.left(), a.voltPanel.bottom() + fm.height() * 1.4,
                            a.voltPanel.width(), fm.height()),
                     Qt::AlignHCenter | Qt::AlignTop, title);
}

void RunPlot::drawStableMark(QPainter& painter, const Axes& a, bool label) const {
    const std::optional<qint64> at = model_.stableAt();
    if (!at)
        return;
    const QFontMetricsF fm(painter.font(), painter.device());
    // The middle of the column, where the dots and means also lie; the time ticks stand at a
    // column's left edge.
    const int x =
        a.percentPanel.left() + model_.columnOf(*at, a.columns) * a.columnWidth + a.columnWidth / 2;
    painter.save();
    if (!label) {
        // Behind the traces.
        painter.setPen(QPen(palette_.stable, std::max(1, a.columnWidth), Qt::DashLine));
        for (const QRect& p : {a.percentPanel, a.voltPanel})
            painter.drawLine(x, p.top() + 1, x, p.bottom() - 1);
    } else {
        // Over them, on white, beside the line on whichever side has room.
        const qint64 after = model_.run().stableAt.value() - model_.run().started;
        // This time counts from the run's start while the axis counts from t0, so the label can
        // differ from what the axis shows at the line. Seconds are shown whatever the axis step.
        const QString text = QStringLiteral("stable after %1").arg(elapsedLabel(after, true));
        const double pad = fm.height() / 6;
        const double width = fm.horizontalAdvance(text) + 2 * pad;
        // Right of the line unless the box would reach the panel's edge. With x 900, font height
        // 16, width 120 and the edge at 1000, the box would end at 1024, so it starts at 776 on
        // the left.
        const double left = x + fm.height() / 4 + width < a.voltPanel.right()
                                ? x + fm.height() / 4
                                : x - fm.height() / 4 - width;
        // The box is 4/3 of a line high and starts 1.6 lines above the panel's bottom, which
        // leaves about a quarter line free beneath it.
        const QRectF box(left, a.voltPanel.bottom() - fm.height() * 1.6, width,
                         fm.height() + 2 * pad);
        painter.fillRect(box, Qt::white);
        painter.setPen(palette_.stable);
        painter.drawText(box, Qt::AlignCenter, text);
    }
    painter.restore();
}
