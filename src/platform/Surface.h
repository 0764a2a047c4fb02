#pragma once

#include "platform/PrintMemo.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

// A picture surface that keeps its drawing: a QImage the size of the widget, text printed
// line by line at a text position, lines and points in pixel coordinates (anything outside
// is clipped). It also keeps the texts printed since the last clear, so that tests and
// tools read the panel as text.
//
// The plot and the panel draw much the same at every pass. What a print did is remembered
// (PrintMemo) and a line's pixels are found once, so that drawing them again is copying pixels,
// never different pixels from the painter's.
class Surface : public QWidget {
public:
    struct Printed {
        QPointF at;
        QString text;
    };

    Surface(const QSize& size, const QFont& font, QWidget* parent = nullptr);

    // Outer width and height in pixels, read afresh at each use.
    int W() const { return width(); }
    int H() const { return height(); }

    // Erases to the background and puts the text position at the top left corner.
    void clear();
    double currentX() const { return currentX_; }
    double currentY() const { return currentY_; }
    void setCurrentX(double x) { currentX_ = x; }
    void setCurrentY(double y) { currentY_ = y; }
    // Prints at the text position; the position then moves to the start of the next line.
    void print(const QString& text);
    // Prints items in columns of `columnChars` characters of the surface's font, then
    // moves to the next line.
    void printColumns(const QStringList& items, int columnChars = 14);
    int lineHeight() const;

    void setDrawWidth(int width) { drawWidth_ = width < 1 ? 1 : width; }
    int drawWidth() const { return drawWidth_; }
    void line(double x1, double y1, double x2, double y2, const QColor& color = Qt::black);
    // A point of the current draw width.
    void point(double x, double y, const QColor& color);

    const QImage& image() const { return image_; }
    // How many prints (of texts, and of characters of numbers) were copied from memory rather
    // than drawn.
    qint64 printsFromMemory() const { return memo_.replayed(); }
    const QList<Printed>& printed() const { return printed_; }
    // The printed texts in order, one string a print.
    QStringList lines() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    // The pixels a line covers, row by row: the plot draws the same three guide lines at every
    // pass, and an opaque line only ever sets the pixels it covers to its colour.
    struct Span {
        int y, x0, x1; // x0 to x1 inclusive
    };
    struct LineCover {
        double x1, y1, x2, y2;
        int width;
        QList<Span> spans;
    };
    const QList<Span>& cover(double x1, double y1, double x2, double y2);
    void fontChanged();

    QImage image_;
    QList<Printed> printed_;
    double currentX_ = 0;
    double currentY_ = 0;
    int drawWidth_ = 1;
    PrintMemo memo_;
    QList<LineCover> lines_;
    QList<QRgb> colourRow_;
    int ascent_ = 0;
    int lineHeight_ = 0;
    int columnChars_ = 0; // the width of `columnChars_` characters is `column_`
    double column_ = 0;
};
