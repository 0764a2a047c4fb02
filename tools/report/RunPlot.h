#pragma once

#include "report/RunPlotModel.h"

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

// A whole run drawn in two panels against the time, as its RunPlotModel has it: the percent
// difference (red, the regulation band behind it, the columns' means joined in dark red)
// and the lamp voltage (blue, its least-squares line dashed), the moment the lamp became
// stable marked across both, and what lies beyond a scale marked at its edge.
class RunPlot {
public:
    static inline const QColor PercentColour{255, 0, 0};
    static inline const QColor VoltColour{0, 0, 255};
    static inline const QColor PercentMeanColour{128, 0, 0};
    static inline const QColor BandColour{205, 238, 205};
    static inline const QColor BandEdgeColour{0, 120, 0};
    static inline const QColor EdgeMarkColour{0, 0, 0};
    static inline const QColor StableColour{0, 150, 110};
    static constexpr qsizetype MeanFromPassesPerColumn = 4;

    // The colours the traces are drawn in, and the words the panels' titles call them by.
    struct Palette {
        QColor percent = PercentColour;
        QColor percentMean = PercentMeanColour;
        QColor band = BandColour;
        QColor bandEdge = BandEdgeColour;
        QColor volt = VoltColour;
        QColor stable = StableColour;
        QString percentName = QStringLiteral("red");
        QString percentMeanName = QStringLiteral("dark red");
        QString bandName = QStringLiteral("green");
        QString voltName = QStringLiteral("blue");
        QString stableName = QStringLiteral("green");
        // Greys and black, for a page that must read the same printed in black and white.
        static Palette print();
    };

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
    RunPlot(const Run& run, double bandFraction, Palette palette);

    // Lays the panels out in `area` of a painter on any device (an image, a PDF page) and
    // draws them with their scales.
    Axes draw(QPainter& painter, const QRect& area) const;

private:
    Axes layout(QPainter& painter, const QRect& area) const;
    void drawPercentPanel(QPainter& painter, const Axes& axes) const;
    void drawMeans(QPainter& painter, const Axes& axes,
                   const std::vector<RunPlotModel::Column>& columns) const;
    void drawVoltPanel(QPainter& painter, const Axes& axes) const;
    void drawTimeAxis(QPainter& painter, const Axes& axes) const;
    // The line behind the traces, or its label over them.
    void drawStableMark(QPainter& painter, const Axes& axes, bool label) const;

    RunPlotModel model_;
    Palette palette_;
};
