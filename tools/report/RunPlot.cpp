#include "report/RunPlot.h"

#include "common/NumberText.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const QColor Frame{90, 90, 90};
const QColor Grid{225, 225, 225};
const QColor Guide{150, 150, 150};

struct Ticks {
    double first = 0;
    double step = 1;
    int decimals = 0;
};

// About five round steps (1, 2 or 5 times a power of ten) across [low, high].
Ticks niceTicks(double low, double high) {
    Ticks t;
    const double span = high - low;
    if (!(span > 0))
        return t;
    const double raw = span / 5.0;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude;
    t.step = (norm < 1.5 ? 1.0 : norm < 3.0 ? 2.0 : norm < 7.0 ? 5.0 : 10.0) * magnitude;
    t.first = std::ceil(low / t.step - 1e-9) * t.step;
    t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(t.step) + 1e-9)));
    return t;
}

// Elapsed-time steps that read well on a clock, in seconds.
qint64 timeStep(qint64 span) {
    static const qint64 steps[] = {1,     2,     5,      10,     15,     30,      60,      120,
                                   300,   600,   900,    1800,   3600,   7200,    10800,   21600,
                                   43200, 86400, 172800, 432000, 864000, 1728000, 4320000, 8640000};
    for (const qint64 s : steps)
        if (span / s <= 8)
            return s;
    return steps[std::size(steps) - 1];
}

QString elapsedLabel(qint64 seconds, bool withSeconds) {
    QString text =
        QString::number(seconds / 3600) + u':' + NumberText::zeroPadded(seconds % 3600 / 60, 2);
    if (withSeconds)
        text += u':' + NumberText::zeroPadded(seconds % 60, 2);
    return text;
}

int rowOf(const QRect& panel, double low, double high, double v) {
    const double clamped = std::clamp(v, low, high);
    return panel.top() +
           static_cast<int>(std::lround((high - clamped) / (high - low) * (panel.height() - 1)));
}

int columnOf(const RunPlot::Axes& a, qint64 t) {
    if (a.t1 == a.t0)
        return (a.columns - 1) / 2;
    return static_cast<int>((t - a.t0) * (a.columns - 1) / (a.t1 - a.t0));
}

void frame(QPainter& painter, const QRect& panel) {
    painter.setPen(QPen(Frame, 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(panel.adjusted(0, 0, -1, -1));
}

// A panel's title above it, cut short with an ellipsis where the panel is too narrow.
void drawTitle(QPainter& painter, const QRect& panel, const QString& title) {
    const QFontMetricsF fm(painter.font(), painter.device());
    painter.setPen(Qt::black);
    painter.drawText(QPointF(panel.left(), panel.top() - fm.descent() - fm.height() * 0.3),
                     fm.elidedText(title, Qt::ElideRight, panel.width()));
}

// Grid lines and labels of a value scale; no grid line between the rows `skipFrom` and
// `skipTo`, where the band lies.
void drawScale(QPainter& painter, const QRect& p, double low, double high, const QString& unit,
               int skipFrom, int skipTo) {
    const QFontMetricsF fm(painter.font(), painter.device());
    const Ticks ticks = niceTicks(low, high);
    const double tiny = ticks.step * 1e-6;
    // Counted, not summed: near 1e38 volts a step no longer moves the sum.
    const double count = std::floor((high + tiny - ticks.first) / ticks.step);
    for (int i = 0; i <= std::min(count, 50.0); ++i) {
        const double v = ticks.first + i * ticks.step;
        const int y = rowOf(p, low, high, v);
        if (y < skipFrom || y > skipTo) {
            painter.setPen(QPen(Grid, 0));
            painter.drawLine(p.left() + 1, y, p.right() - 1, y);
        }
        painter.setPen(Qt::black);
        painter.drawText(
            QRectF(p.left() - 1000, y - fm.height() / 2, 1000 - fm.height() / 3, fm.height()),
            Qt::AlignRight | Qt::AlignVCenter,
            NumberText::fixed(std::fabs(v) < tiny ? 0.0 : v, ticks.decimals) + unit);
    }
}

template <typename Value>
RunPlot::Envelope envelope(const RunPlot::Axes& a, const QList<RunRecord>& records, double low,
                           double high, Value value) {
    RunPlot::Envelope e;
    const auto n = static_cast<std::size_t>(a.columns);
    e.low.assign(n, 0);
    e.high.assign(n, 0);
    e.sum.assign(n, 0);
    e.count.assign(n, 0);
    e.above.assign(n, 0);
    e.below.assign(n, 0);
    for (const RunRecord& r : records) {
        const auto c = static_cast<std::size_t>(columnOf(a, r.at));
        const double v = value(r);
        e.low[c] = e.count[c] ? std::min(e.low[c], v) : v;
        e.high[c] = e.count[c] ? std::max(e.high[c], v) : v;
        e.sum[c] += v;
        ++e.count[c];
        e.above[c] |= v > high;
        e.below[c] |= v < low;
    }
    return e;
}

void drawEnvelope(QPainter& painter, const RunPlot::Axes& a, const QRect& p, double low,
                  double high, const RunPlot::Envelope& e, const QColor& colour) {
    for (int c = 0; c < a.columns; ++c) {
        if (e.count[c] == 0)
            continue;
        const int top = rowOf(p, low, high, e.high[c]);
        painter.fillRect(QRect(p.left() + c * a.columnWidth, top, a.columnWidth,
                               rowOf(p, low, high, e.low[c]) - top + 1),
                         colour);
    }
}

// With fewer passes than columns each pass is a lone dot: join the passes with lines and
// draw each a little larger, so that a short run reads as a trace too.
template <typename Value>
void drawSparse(QPainter& painter, const RunPlot::Axes& a, const QRect& p, double low, double high,
                const QList<RunRecord>& records, Value value, const QColor& colour, double size) {
    painter.save();
    painter.setClipRect(p);
    painter.setPen(QPen(colour, a.columnWidth));
    QPoint previous;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QPoint here(p.left() + columnOf(a, records[i].at) * a.columnWidth + a.columnWidth / 2,
                          rowOf(p, low, high, value(records[i])));
        if (i > 0)
            painter.drawLine(previous, here);
        const int half = std::max(a.columnWidth, static_cast<int>(size / 2));
        painter.fillRect(QRect(here.x() - half, here.y() - half, 2 * half + 1, 2 * half + 1),
                         colour);
        previous = here;
    }
    painter.restore();
}

// What lies beyond the scale is pinned to its edge, under a mark pointing outwards.
void drawEdgeMarks(QPainter& painter, const RunPlot::Axes& a, const QRect& p,
                   const RunPlot::Envelope& e, double size) {
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(RunPlot::EdgeMarkColour);
    const double top = p.top();
    const double bottom = p.bottom() + 1;
    for (int c = 0; c < a.columns; ++c) {
        const double x = p.left() + (c + 0.5) * a.columnWidth;
        if (e.above[c])
            painter.drawPolygon(QPolygonF({QPointF(x, top), QPointF(x - size, top + 1.4 * size),
                                           QPointF(x + size, top + 1.4 * size)}));
        if (e.below[c])
            painter.drawPolygon(
                QPolygonF({QPointF(x, bottom), QPointF(x - size, bottom - 1.4 * size),
                           QPointF(x + size, bottom - 1.4 * size)}));
    }
    painter.restore();
}

} // namespace

RunPlot::RunPlot(const Run& run, double bandFraction)
    : run_(run), bandPct_(bandFraction * 100.0), lampLine_(RunSummarise::lampLine(run.records)) {
    if (run.records.isEmpty())
        return;
    QList<double> percents, volts;
    percents.reserve(run.records.size());
    volts.reserve(run.records.size());
    for (const RunRecord& r : run.records) {
        percents.append(r.percentDifference);
        volts.append(r.lampVoltage);
    }
    std::sort(percents.begin(), percents.end());
    std::sort(volts.begin(), volts.end());
    percentLow_ = std::min(-MinPercentHalfSpan, percentile(percents, OuterShare));
    percentHigh_ = std::max(MinPercentHalfSpan, percentile(percents, 1.0 - OuterShare));
    // The lamp's first minutes of warming up would squeeze a hundred hours of slow creep into
    // one line: the voltage scale leaves out the same outer shares, with a little room, and
    // is never too fine to read.
    voltLow_ = percentile(volts, OuterShare);
    voltHigh_ = percentile(volts, 1.0 - OuterShare);
    const double centre = (voltLow_ + voltHigh_) / 2.0;
    // A scale a double can still tell apart at its centre, whatever a damaged file holds.
    const double half =
        std::max({(voltHigh_ - voltLow_) / 2.0 * 1.1, MinVoltHalfSpan, std::fabs(centre) * 1e-12});
    voltLow_ = centre - half;
    voltHigh_ = centre + half;
}

double RunPlot::percentile(const QList<double>& sorted, double p) {
    if (sorted.isEmpty())
        return 0;
    const double at = p * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<qsizetype>(std::floor(at));
    const qsizetype above = std::min(below + 1, sorted.size() - 1);
    const double share = at - static_cast<double>(below);
    return sorted[below] + (sorted[above] - sorted[below]) * share;
}

RunPlot::Axes RunPlot::layout(QPainter& painter, const QRect& area) const {
    const QFontMetricsF fm(painter.font(), painter.device());
    const int em = static_cast<int>(std::ceil(fm.height()));
    const int labelWidth =
        static_cast<int>(std::ceil(std::max(fm.horizontalAdvance(QStringLiteral("-0.0000 %")),
                                            fm.horizontalAdvance(QStringLiteral("000.0000 V"))))) +
        em / 2;
    const int left = area.left() + labelWidth;
    const int width = std::max(10, area.right() - em - left);
    const int panels = std::max(20, area.height() - 6 * em);
    const int percentHeight = panels * 55 / 100;
    const int voltHeight = panels - percentHeight;

    Axes a;
    a.columnWidth =
        std::max(1, static_cast<int>(std::lround(painter.device()->logicalDpiX() / 150.0)));
    a.columns = std::max(1, width / a.columnWidth);
    const int used = a.columns * a.columnWidth;
    a.percentPanel = QRect(left, area.top() + em * 3 / 2, used, percentHeight);
    a.voltPanel = QRect(left, a.percentPanel.bottom() + 1 + em * 2, used, voltHeight);
    a.percentLow = percentLow_;
    a.percentHigh = percentHigh_;
    a.voltLow = voltLow_;
    a.voltHigh = voltHigh_;
    if (!run_.records.isEmpty()) {
        a.t0 = run_.records.first().at;
        a.t1 = run_.records.last().at;
    }
    return a;
}

RunPlot::Axes RunPlot::draw(QPainter& painter, const QRect& area) const {
    const Axes a = layout(painter, area);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(a.percentPanel, Qt::white);
    painter.fillRect(a.voltPanel, Qt::white);
    const int bandTop = rowOf(a.percentPanel, a.percentLow, a.percentHigh, bandPct_);
    const int bandBottom = rowOf(a.percentPanel, a.percentLow, a.percentHigh, -bandPct_);
    painter.fillRect(
        QRect(a.percentPanel.left(), bandTop, a.percentPanel.width(), bandBottom - bandTop + 1),
        BandColour);
    // Grids first, the traces over them, the frames last.
    drawTimeAxis(painter, a);
    drawPercentPanel(painter, a);
    drawVoltPanel(painter, a);
    frame(painter, a.percentPanel);
    frame(painter, a.voltPanel);
    painter.restore();
    return a;
}

void RunPlot::drawPercentPanel(QPainter& painter, const Axes& a) const {
    const QRect& p = a.percentPanel;
    const QFontMetricsF fm(painter.font(), painter.device());
    painter.setPen(Qt::black);
    drawTitle(painter, p,
              QStringLiteral("Percent difference: lowest to highest (red), mean (dark red); band "
                             "\u00b1%1 % (green); \u25b2\u25bc beyond the scale")
                  .arg(NumberText::plainDouble(bandPct_)));
    const int bandTop = rowOf(p, a.percentLow, a.percentHigh, bandPct_);
    const int bandBottom = rowOf(p, a.percentLow, a.percentHigh, -bandPct_);
    drawScale(painter, p, a.percentLow, a.percentHigh, QStringLiteral(" %"), bandTop, bandBottom);
    // The window's trend plot shows +-0.004 %: dashed where its edges would be.
    painter.setPen(QPen(Guide, 0, Qt::DashLine));
    for (const double v : {-MinPercentHalfSpan, MinPercentHalfSpan})
        if (v > a.percentLow && v < a.percentHigh)
            painter.drawLine(p.left(), rowOf(p, a.percentLow, a.percentHigh, v), p.right(),
                             rowOf(p, a.percentLow, a.percentHigh, v));
    painter.setPen(QPen(Guide, 0));
    painter.drawLine(p.left(), rowOf(p, a.percentLow, a.percentHigh, 0), p.right(),
                     rowOf(p, a.percentLow, a.percentHigh, 0));

    const Envelope e = envelope(a, run_.records, a.percentLow, a.percentHigh,
                                [](const RunRecord& r) { return r.percentDifference; });
    drawEnvelope(painter, a, p, a.percentLow, a.percentHigh, e, PercentColour);
    if (run_.records.size() <= a.columns)
        drawSparse(
            painter, a, p, a.percentLow, a.percentHigh, run_.records,
            [](const RunRecord& r) { return r.percentDifference; }, PercentColour, fm.height() / 4);
    // Where many passes share a column the envelope is a block; the mean shows how the
    // current sat inside it. A few passes a column the envelope shows by itself.
    if (run_.records.size() > MeanFromPassesPerColumn * a.columns)
        drawMeans(painter, a, e);
    // The band's edges stay in sight where the envelope covers the band.
    painter.setPen(QPen(BandEdgeColour, 0, Qt::DashLine));
    for (const int y : {bandTop, bandBottom})
        painter.drawLine(p.left(), y, p.right(), y);
    drawEdgeMarks(painter, a, p, e, fm.height() * 0.35);
}

void RunPlot::drawMeans(QPainter& painter, const Axes& a, const Envelope& e) const {
    const QRect& p = a.percentPanel;
    painter.setPen(QPen(PercentMeanColour, a.columnWidth, Qt::SolidLine, Qt::SquareCap));
    int previous = -1;
    for (int c = 0; c < a.columns; ++c) {
        if (e.count[c] == 0)
            continue;
        const QPoint here(p.left() + c * a.columnWidth + a.columnWidth / 2,
                          rowOf(p, a.percentLow, a.percentHigh, e.sum[c] / e.count[c]));
        if (previous == c - 1)
            painter.drawLine(
                QPoint(p.left() + previous * a.columnWidth + a.columnWidth / 2,
                       rowOf(p, a.percentLow, a.percentHigh, e.sum[previous] / e.count[previous])),
                here);
        else
            painter.drawPoint(here);
        previous = c;
    }
}

void RunPlot::drawVoltPanel(QPainter& painter, const Axes& a) const {
    const QRect& p = a.voltPanel;
    const QFontMetricsF fm(painter.font(), painter.device());
    painter.setPen(Qt::black);
    QString title = QStringLiteral("Lamp voltage: lowest to highest (blue)");
    if (std::isfinite(lampLine_.slopePerS))
        title += QStringLiteral("; least-squares line (dashed) %1 V/h")
                     .arg(NumberText::fixed(lampLine_.slopePerS * 3600.0, 6));
    title += QStringLiteral("; \u25b2\u25bc beyond the scale");
    drawTitle(painter, p, title);
    drawScale(painter, p, a.voltLow, a.voltHigh, QStringLiteral(" V"), 0, -1);

    const Envelope e = envelope(a, run_.records, a.voltLow, a.voltHigh,
                                [](const RunRecord& r) { return r.lampVoltage; });
    drawEnvelope(painter, a, p, a.voltLow, a.voltHigh, e, VoltColour);
    if (run_.records.size() <= a.columns)
        drawSparse(
            painter, a, p, a.voltLow, a.voltHigh, run_.records,
            [](const RunRecord& r) { return r.lampVoltage; }, VoltColour, fm.height() / 4);
    if (std::isfinite(lampLine_.slopePerS) && a.t1 > a.t0) {
        const double span = static_cast<double>(a.t1 - a.t0);
        const double v0 = lampLine_.meanV - lampLine_.slopePerS * lampLine_.meanT;
        const double v1 = v0 + lampLine_.slopePerS * span;
        const auto y = [&](double v) {
            return p.top() + (a.voltHigh - v) / (a.voltHigh - a.voltLow) * (p.height() - 1);
        };
        painter.save();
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
    const bool withSeconds = step < 60;
    for (qint64 t = 0; t <= span; t += step) {
        const int x = a.percentPanel.left() + columnOf(a, a.t0 + t) * a.columnWidth;
        painter.setPen(QPen(Grid, 0));
        for (const QRect& p : {a.percentPanel, a.voltPanel})
            painter.drawLine(x, p.top() + 1, x, p.bottom() - 1);
        painter.setPen(QPen(Frame, 0));
        painter.drawLine(x, a.voltPanel.bottom() + 1, x,
                         a.voltPanel.bottom() + static_cast<int>(fm.height() / 3));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x - 500, a.voltPanel.bottom() + fm.height() / 3, 1000, fm.height()),
                         Qt::AlignHCenter | Qt::AlignTop, elapsedLabel(t, withSeconds));
    }
    QString title = withSeconds ? QStringLiteral("time since the first record (h:mm:ss)")
                                : QStringLiteral("time since the first record (h:mm)");
    if (!run_.records.isEmpty())
        title += QStringLiteral(", %1").arg(RunSummarise::wallTime(run_.records.first()));
    painter.drawText(QRectF(a.voltPanel.left(), a.voltPanel.bottom() + fm.height() * 1.4,
                            a.voltPanel.width(), fm.height()),
                     Qt::AlignHCenter | Qt::AlignTop, title);
}
