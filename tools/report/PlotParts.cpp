#include "report/PlotParts.h"

#include "common/NumberFormat.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace PlotParts {

// For 97.3 to 98.5 the raw step is 0.24, which becomes 0.2; the first tick is 97.4 and labels take
// one decimal. An empty or NaN span returns the default ticks.
Ticks niceTicks(double low, double high) {
    Ticks t;
    const double span = high - low;
    if (!(span > 0))
        return t;
    const double raw = span / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    t.step = (norm < 1.5 ? 1.0 : norm < 3.0 ? 2.0 : norm < 7.0 ? 5.0 : 10.0) * magnitude;
    // The small allowance keeps a tick at `low` when rounding puts it just above a multiple of the
    // step.
    t.first = std::ceil(low / t.step - 1e-9) * t.step;
    t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(t.step) + 1e-9)));
    return t;
}

// Needs `low` below `high`, as it divides by their difference. In a panel 101 rows high, 7.5 on a
// scale of 0 to 10 lies 25 rows below the top.
int rowOf(const QRect& panel, double low, double high, double v) {
    const double clamped = std::clamp(v, low, high);
    return panel.top() +
           static_cast<int>(std::lround((high - clamped) / (high - low) * (panel.height() - 1)));
}

void frame(QPainter& painter, const QRect& panel) {
    painter.setPen(QPen(Frame, 0));
    painter.setBrush(Qt::NoBrush);
    // An outline is drawn one pixel past the rectangle's width and height, hence the shrinking.
    painter.drawRect(panel.adjusted(0, 0, -1, -1));
}

void drawTitle(QPainter& painter, const QRect& panel, const QString& title) {
    // The room above the panel is laid out for the painter's type: a caption too wide for the
    // panel is set smaller on the same line, since a caption cut short hides what the plot's
    // greys mean. Only a panel too narrow for it even then cuts it.
    const QFont given = painter.font();
    const QFontMetricsF fm(given, painter.device());
    const QPointF at(panel.left(), panel.top() - fm.descent() - fm.height() * 0.3);
    QFont font = given;
    const bool inPoints = given.pointSizeF() > 0;
    const double size = inPoints ? given.pointSizeF() : given.pixelSize();
    // In steps of 2.5 % of the type, so that a caption keeps as much of its size as fits.
    for (int step = 0; 1.0 - step * 0.025 >= MinTitleScale; ++step) {
        const double scale = 1.0 - step * 0.025;
        if (inPoints)
            font.setPointSizeF(size * scale);
        else
            font.setPixelSize(std::max(1, static_cast<int>(size * scale)));
        if (QFontMetricsF(font, painter.device()).horizontalAdvance(title) <= panel.width())
            break;
    }
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(
        at, QFontMetricsF(font, painter.device()).elidedText(title, Qt::ElideRight, panel.width()));
    painter.setFont(given);
}

void drawScale(QPainter& painter, const QRect& p, double low, double high, const QString& unit,
               int skipFrom, int skipTo) {
    const QFontMetricsF fm(painter.font(), painter.device());
    const Ticks ticks = niceTicks(low, high);
    const double tiny = ticks.step * 1e-6;
    // Counted, not summed: near 1e38 volts a step no longer moves the sum.
    const double count = std::floor((high + tiny - ticks.first) / ticks.step);
    // Capped before it is compared, so an extreme count cannot draw more than 51 ticks.
    for (int i = 0; i <= std::min(count, 50.0); ++i) {
        const double v = ticks.first + i * ticks.step;
        const int y = rowOf(p, low, high, v);
        if (y < skipFrom || y > skipTo) {
            painter.setPen(QPen(Grid, 0));
            painter.drawLine(p.left() + 1, y, p.right() - 1, y);
        }
        // The label is drawn even where the grid line is skipped. A value within `tiny` of 0 is
        // printed as 0, which avoids a stray sign or rounding residue.
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(p.left() - 1000, y - fm.height() / 2, 1000 - fm.height() / 3, fm.height()),
            Qt::AlignRight | Qt::AlignVCenter,
            NumberText::fixed(std::fabs(v) < tiny ? 0.0 : v, ticks.decimals) + unit);
    }
}

} // namespace PlotParts
