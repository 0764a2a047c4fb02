#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

// What the report's plots share: their frames, grids and value scales.
namespace PlotParts {

inline const QColor Frame{90, 90, 90};
inline const QColor Grid{225, 225, 225};
inline const QColor Guide{150, 150, 150};

struct Ticks {
    double first = 0;
    double step = 1;
    int decimals = 0;
};

// About five round steps (1, 2 or 5 times a power of ten) across [low, high].
Ticks niceTicks(double low, double high);
// The row of value `v` in `panel`, its top `high` and its bottom `low`; beyond them, the edge.
int rowOf(const QRect& panel, double low, double high, double v);
void frame(QPainter& painter, const QRect& panel);
// A panel's title above it: in smaller type where the painter's is too wide for the panel,
// down to MinTitleScale of it, and cut short with an ellipsis only below that.
inline constexpr double MinTitleScale = 0.7;
void drawTitle(QPainter& painter, const QRect& panel, const QString& title);
// Grid lines and labels of a value scale on the panel's left; no grid line between the rows
// `skipFrom` and `skipTo`, where a band lies.
void drawScale(QPainter& painter, const QRect& panel, double low, double high, const QString& unit,
               int skipFrom, int skipTo);

} // namespace PlotParts
