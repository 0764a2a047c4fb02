#pragma once

#include "report/LampHistory.h"

#include <QColor>
#include <QList>
#include <QRect>

class QPainter;

// A lamp's stable voltage against its burning hours, the picture a lab puts in the lamp's
// file: one panel a current, each run a dot at the burning hours of the middle of its stable
// span, joined in time order, the reference voltage as a grey line and the ageing limit
// either side of it dashed; a run beyond the limit ringed. Runs that never became stable, or
// have no reference to be compared with, have no place in it.
class HistoryPlot {
public:
    static inline const QColor RunColour{0, 0, 255};
    static inline const QColor ReferenceColour{120, 120, 120};
    static inline const QColor LimitColour{200, 0, 0};

    // Where a panel lies and what its edges stand for: hours across, volts up, as the run
    // plot's rows and columns (RunPlot::Axes) but both to whole pixels.
    struct Panel {
        QRect rect;
        double calShuntVoltage = 0;
        double reference = 0;
        double voltLow = 0;
        double voltHigh = 0;
    };
    struct Axes {
        QList<Panel> panels;
        double hoursLow = 0;
        double hoursHigh = 1;
    };

    HistoryPlot(const LampHistoryEntry& lamp, double ageingPct);

    // Whether any run has a place in the picture.
    bool isEmpty() const { return points_.isEmpty(); }
    Axes draw(QPainter& painter, const QRect& area) const;

private:
    struct Point {
        double hours;
        double volts;
        bool over;
    };
    struct Line {
        LampHistoryEntry::Reference reference;
        QList<Point> points;
    };

    Axes layout(QPainter& painter, const QRect& area) const;

    double ageingPct_;
    QList<Line> lines_;
    QList<Point> points_;
};
