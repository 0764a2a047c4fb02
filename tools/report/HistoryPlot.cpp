/*
 * Draws a lamp's stable voltage against burning hours, one panel for each reference that has runs
 * to show. The constructor sorts the runs under their references, layout turns them into panel
 * rectangles and scales, and draw paints from that layout and returns it. The panels share one
 * hours axis but have their own volt scales. Panels and lines are matched by index, so layout must
 * append one panel per line, in the same order.
 */
#include "report/HistoryPlot.h"

#include "common/NumberFormat.h"
#include "common/Rounding.h"
#include "report/PlotParts.h"
#include "report/ReportText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Maps low to the panel's first pixel column and high to its last, hence width - 1: in a panel 101
// wide that starts at 50, the middle of the range falls on column 100. The caller must keep high
// above low.
int hoursColumn(const QRect& panel, double low, double high, double hours) {
    return panel.left() +
           static_cast<int>(std::lround((hours - low) / (high - low) * (panel.width() - 1)));
}

} // namespace

HistoryPlot::HistoryPlot(const LampHistoryEntry& lamp, double ageingPct) : ageingPct_(ageingPct) {
    for (const LampHistoryEntry::Reference& reference : lamp.references) {
        Line line{reference, {}};
        for (const HistoryRun& run : lamp.runs) {
            // A reference with milliamps takes the runs with the same milliamps. One without takes
            // just the runs that have none either, matched by shunt voltage after both sides go
            // through toSingle.
            const bool same =
                reference.milliamps
                    ? run.milliamps == reference.milliamps
                    : !run.milliamps && NumberText::toSingle(run.calShuntVoltage) ==
                                            NumberText::toSingle(reference.calShuntVoltage);
            // A run without stable hours or without a change has no point to draw.
            if (!same || !run.stableHours || !run.changePct)
                continue;
            line.points.append({*run.stableHours, run.lampVStableMean, run.overAgeing});
        }
        // A reference without points gets no line and so no empty panel.
        if (line.points.isEmpty())
            continue;
        // Pooled over all lines, because layout takes the shared hours axis from them.
        points_ += line.points;
        lines_.append(line);
    }
}

HistoryPlot::Axes HistoryPlot::layout(QPainter& painter, const QRect& area) const {
    const QFontMetricsF fm(painter.font(), painter.device());
    const int em = static_cast<int>(std::ceil(fm.height()));
    const int labelWidth =
        static_cast<int>(std::ceil(fm.horizontalAdvance(QStringLiteral("000.0000 V")))) + em / 2;
    Axes a;
    // Starts from the first point and not from 0, which would stretch the axis back to zero hours
    // for a lamp with late runs.
    double low = points_.isEmpty() ? 0 : points_.first().hours;
    double high = low;
    for (const Point& p : points_) {
        low = std::min(low, p.hours);
        high = std::max(high, p.hours);
    }
    // Hours from 100 to 600 get a margin of 20 on each side. When all points share one hour the
    // margin is 1, so the axis never has zero width and hoursColumn does not divide by zero.
    const double margin = high > low ? (high - low) * 0.04 : 1.0;
    a.hoursLow = low - margin;
    a.hoursHigh = high + margin;

    // At least 1, since the height below is divided by it even when there are no lines.
    const int count = std::max<int>(1, static_cast<int>(lines_.size()));
    const int left = area.left() + labelWidth;
    // The five em kept free on the right hold the names of the reference and limit levels.
    const int width = std::max(10, area.right() - em * 5 - left);
    // Each panel has a title above it; the hours' labels and name go below the last.
    const int height = std::max(20, (area.height() - em * 4 - count * em * 2) / count);
    // With an area 600 high, an em of 15 and two panels, each is (600 - 60 - 60) / 2 = 240 high.
    // They start at 30 and 300 below the area's top, and 60 remain for the hours.
    int top = area.top() + em * 2;
    for (const Line& line : lines_) {
        Panel panel;
        panel.rect = QRect(left, top, width, height);
        panel.calShuntVoltage = line.reference.calShuntVoltage;
        panel.reference = line.reference.volts;
        const double limit = panel.reference * ageingPct_ / 100.0;
        // Keeps both limit lines inside the panel even when no run comes near them. For 100 V and
        // 5 % the scale starts as 93.75 to 106.25 V; points beyond that widen it.
        double vLow = panel.reference - limit * 1.25;
        double vHigh = panel.reference + limit * 1.25;
        for (const Point& p : line.points) {
            vLow = std::min(vLow, p.volts);
            vHigh = std::max(vHigh, p.volts);
        }
        // The floor of 1e-4 V keeps the scale from collapsing when the limit is 0 and the points
        // lie on the reference.
        const double room = std::max((vHigh - vLow) * 0.08, 1e-4);
        panel.voltLow = vLow - room;
        panel.voltHigh = vHigh + room;
        a.panels.append(panel);
        top += height + em * 2;
    }
    return a;
}

HistoryPlot::Axes HistoryPlot::draw(QPainter& painter, const QRect& area) const {
    using namespace PlotParts;
    // Measured with the painter's current font, and with the font metrics below, before anything
    // is changed on the painter.
    const Axes a = layout(painter, area);
    const QFontMetricsF fm(painter.font(), painter.device());
    const Ticks hourTicks = niceTicks(a.hoursLow, a.hoursHigh);
    const QString limitText = NumberText::plainDouble(ageingPct_);
    painter.save();
    for (qsizetype i = 0; i < a.panels.size(); ++i) {
        const Panel& p = a.panels[i];
        const QRect& r = p.rect;
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillRect(r, Qt::white);
        // The reference's name has its first character replaced by "A", as it opens the title
        // here.
        drawTitle(painter, r,
                  QStringLiteral("%1: stable mean lamp voltage (blue); %2 %3 V (grey); "
                                 "limit \u00b1%4 % (red)")
                      .arg(ReportText::referenceName(lines_[i].reference).replace(0, 1, u'A'),
                           lines_[i].reference.certificate ? QStringLiteral("certificate")
                                                           : QStringLiteral("first stable run"),
                           NumberText::fixed(p.reference, 4), limitText));
        drawScale(painter, r, p.voltLow, p.voltHigh, QStringLiteral(" V"), 0, -1);
        // Each tick is computed from the first, so rounding does not add up, and the small
        // tolerance keeps a last tick that lands a hair above the axis end. The cap of 50 bounds
        // the loop whatever the step.
        for (int tick = 0; tick <= 50; ++tick) {
            const double h = hourTicks.first + tick * hourTicks.step;
            if (h > a.hoursHigh + hourTicks.step * 1e-6)
                break;
            const int x = hoursColumn(r, a.hoursLow, a.hoursHigh, h);
            painter.setPen(QPen(Grid, 0));
            painter.drawLine(x, r.top() + 1, x, r.bottom() - 1);
            // The hours are written under the last panel alone, since the axis is common to all.
            // The box is 1000 wide just to centre the text on the tick.
            if (i + 1 == a.panels.size()) {
                painter.setPen(Qt::black);
                painter.drawText(QRectF(x - 500, r.bottom() + fm.height() / 3, 1000, fm.height()),
                                 Qt::AlignHCenter | Qt::AlignTop,
                                 NumberText::fixed(h, hourTicks.decimals));
            }
        }
        // The reference and the limit, named at the right-hand end.
        const double limit = p.reference * ageingPct_ / 100.0;
        const struct {
            double volts;
            QColor colour;
            Qt::PenStyle style;
            QString name;
        } levels[] = {
            {p.reference, ReferenceColour, Qt::SolidLine, QStringLiteral("0 %")},
            {p.reference + limit, LimitColour, Qt::DashLine,
             QStringLiteral("+") + limitText + " %"},
            {p.reference - limit, LimitColour, Qt::DashLine,
             QStringLiteral("-") + limitText + " %"},
        };
        // Drawn before the runs, so that the points lie on top of the level lines.
        for (const auto& level : levels) {
            const int y = rowOf(r, p.voltLow, p.voltHigh, level.volts);
            painter.setPen(QPen(level.colour, std::max(1.0, fm.height() / 12.0), level.style));
            painter.drawLine(r.left() + 1, y, r.right() - 1, y);
            painter.drawText(QPointF(r.right() + fm.height() / 3, y + fm.ascent() / 2 - 1),
                             level.name);
        }

        painter.setRenderHint(QPainter::Antialiasing, true);
        const auto at = [&](const Point& point) {
            return QPointF(hoursColumn(r, a.hoursLow, a.hoursHigh, point.hours),
                           rowOf(r, p.voltLow, p.voltHigh, point.volts));
        };
        const QList<Point>& points = lines_[i].points;
        painter.setPen(QPen(RunColour, std::max(1.0, fm.height() / 10.0)));
        // Joins the points in the order in which the lamp's runs were given; nothing here sorts
        // them by hours.
        for (qsizetype k = 1; k < points.size(); ++k)
            painter.drawLine(at(points[k - 1]), at(points[k]));
        const double radius = fm.height() / 4;
        for (const Point& point : points) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(RunColour);
            painter.drawEllipse(at(point), radius, radius);
            // A run over the limit keeps its filled dot and gets a ring 2.2 times as wide around
            // it.
            if (point.over) {
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(LimitColour, std::max(1.0, fm.height() / 10.0)));
                painter.drawEllipse(at(point), radius * 2.2, radius * 2.2);
            }
        }
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Comes last, so that the border covers whatever grid, lines or points have touched it.
        frame(painter, r);
    }
    if (!a.panels.isEmpty()) {
        const QRect& last = a.panels.last().rect;
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(last.left(), last.bottom() + fm.height() * 1.4, last.width(), fm.height()),
            Qt::AlignHCenter | Qt::AlignTop,
            QStringLiteral("burning hours (the lamp's lit time in its run files), each run at "
                           "the middle of its stable span"));
    }
    painter.restore();
    return a;
}
