// The picture surface behind the panel and the plot: what it draws lands on exactly the pixels
// the plot's arithmetic names, and what it prints is kept as text where it was printed.
#include "platform/Surface.h"
#include "support/Pixels.h"

#include <QFontMetrics>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

const QColor White(255, 255, 255);
const QColor Red(255, 0, 0);

QFont courier() {
    return QFont(QStringLiteral("Courier"), 10);
}

// The smallest rectangle holding every pixel that is not white (empty when all are).
QRect inked(const QImage& image) {
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != White)
                r |= QRect(x, y, 1, 1);
    return r;
}

TEST(Surface, APointFillsTheSquareOfItsWidthAroundItsPixel) {
    struct Case {
        double x, y;
        int width;
        QRect filled; // empty: nothing
    };
    const Case cases[] = {
        {10, 20, 1, QRect(10, 20, 1, 1)},
        {10, 20, 3, QRect(9, 19, 3, 3)},
        // Anywhere inside a pixel is that pixel.
        {10.9, 20.1, 3, QRect(9, 19, 3, 3)},
        {10.9, 20.1, 1, QRect(10, 20, 1, 1)},
        {10.4, 20.6, 2, QRect(9, 20, 2, 2)},
        {0, 0, 3, QRect(0, 0, 2, 2)},     // clipped at the corner
        {-5, 300, 3, QRect()},            // outside: nothing, and no failure
        {50, 50, 0, QRect(50, 50, 1, 1)}, // no width is one pixel
    };
    for (const Case& c : cases) {
        Surface s(QSize(100, 185), courier());
        s.setDrawWidth(c.width);
        s.point(c.x, c.y, Red);
        const QImage& image = s.image();
        EXPECT_EQ(inked(image), c.filled) << c.x << ", " << c.y << " width " << c.width;
        EXPECT_EQ(countColour(image, Red), c.filled.width() * c.filled.height())
            << c.x << ", " << c.y;
    }
}

TEST(Surface, AGuideLineAcrossThePlotFillsItsRowAndNothingElse) {
    Surface s(QSize(713, 185), courier());
    s.line(0, 92.5, s.W(), 92.5, Red);
    EXPECT_EQ(inked(s.image()), QRect(0, 92, 713, 1));
    EXPECT_EQ(countColour(s.image(), Red), 713);
}

TEST(Surface, PrintedLinesAreKeptWhereTheyWerePrinted) {
    Surface s(QSize(713, 177), courier());
    const int h = s.lineHeight();
    ASSERT_GT(h, 0);
    s.print(QStringLiteral("Trying to communicate...1"));
    EXPECT_EQ(s.currentX(), 0);
    EXPECT_EQ(s.currentY(), h);
    s.setCurrentX(300);
    s.print(QStringLiteral("right"));
    EXPECT_EQ(s.currentX(), 0); // the next line starts at the left edge again
    EXPECT_EQ(s.currentY(), 2 * h);

    ASSERT_EQ(s.printed().size(), 2);
    EXPECT_EQ(s.printed()[0].at, QPointF(0, 0));
    EXPECT_EQ(s.printed()[1].at, QPointF(300, h));
    EXPECT_EQ(s.lines(), (QStringList{"Trying to communicate...1", "right"}));
    // The ink of each line lies in its own band, from its x on.
    const QRect ink = inked(s.image());
    EXPECT_GE(ink.top(), 0);
    EXPECT_LT(ink.bottom(), 2 * h);
    const QImage second = s.image().copy(0, h, 713, h);
    EXPECT_GE(inked(second).left(), 300);
}

TEST(Surface, ColumnsAreFourteenCharactersWide) {
    Surface s(QSize(713, 177), courier());
    const QStringList items = {"1", "00:00:13", "96.5000", "0.790000", "-0.0001"};
    s.printColumns(items);
    // As text: each item padded to its column, the last one as it is.
    EXPECT_EQ(s.lines(), QStringList{QStringLiteral("1             00:00:13      96.5000       "
                                                    "0.790000      -0.0001")});
    EXPECT_EQ(s.currentY(), s.lineHeight());
    // On the picture: each item begins at its column and nothing lies between two items.
    const int column = QFontMetrics(courier()).horizontalAdvance(QString(14, u'0'));
    const QImage& image = s.image();
    for (int i = 0; i < items.size(); ++i) {
        const int from = i * column;
        const int width = QFontMetrics(courier()).horizontalAdvance(items[i]);
        const QRect cell = inked(image.copy(from, 0, column, s.lineHeight()));
        ASSERT_FALSE(cell.isEmpty()) << i;
        EXPECT_LE(cell.right(), width + 1) << i;
    }
}

TEST(Surface, ClearErasesTheDrawingAndTheTextAndGoesBackToTheTop) {
    Surface s(QSize(713, 177), courier());
    s.print(QStringLiteral("a line"));
    s.setDrawWidth(3);
    s.point(40, 40, Red);
    s.clear();
    EXPECT_TRUE(inked(s.image()).isEmpty());
    EXPECT_TRUE(s.printed().isEmpty());
    EXPECT_EQ(s.currentX(), 0);
    EXPECT_EQ(s.currentY(), 0);
    EXPECT_EQ(s.drawWidth(), 3); // the draw width is the plot's to set
}

// What the window shows is the kept drawing, under a one-pixel edge.
TEST(Surface, TheWidgetShowsTheKeptDrawing) {
    Surface s(QSize(200, 100), courier());
    s.setDrawWidth(3);
    s.point(100, 50, Red);
    s.print(QStringLiteral("kept"));
    const QImage shown = s.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), s.image().size());
    const QRect inner(1, 1, 198, 98);
    EXPECT_EQ(shown.copy(inner), s.image().copy(inner));
}

} // namespace
