// Printing from memory: every print leaves the pixels the painter leaves, print after print,
// over whatever lies under it, while a text printed again and again is copied, not drawn.
#include "platform/Surface.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

namespace {

QFont font(const char* family, QFont::StyleHint hint, int pixels) {
    QFont f(QString::fromLatin1(family));
    f.setStyleHint(hint);
    f.setFixedPitch(hint == QFont::TypeWriter);
    f.setPixelSize(pixels);
    return f;
}

// The window's two, and one that kerns and joins letters, for texts the memo must not take
// apart.
const QFont panelFont = font("Courier", QFont::TypeWriter, 13);
const QFont plotFont = font("Sans Serif", QFont::SansSerif, 11);
const QFont serifFont = font("Serif", QFont::Serif, 17);

// The surface as it drew before it kept anything, every print laid out and rasterised by the
// painter: what the kept drawing must match pixel for pixel.
struct PaintedByHand {
    PaintedByHand(QSize size, const QFont& f) : image(size, QImage::Format_RGB32), font(f) {
        image.fill(Qt::white);
    }
    void clear() {
        image.fill(Qt::white);
        x = y = 0;
    }
    void print(const QString& text) {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(x, y + QFontMetrics(font).ascent()), text);
        x = 0;
        y += QFontMetrics(font).height();
    }
    void printColumns(const QStringList& items) {
        const QFontMetrics fm(font);
        const double column = fm.horizontalAdvance(QString(14, u'0'));
        QPainter p(&image);
        p.setFont(font);
        p.setPen(Qt::black);
        for (int i = 0; i < items.size(); ++i)
            p.drawText(QPointF(x + i * column, y + fm.ascent()), items[i]);
        x = 0;
        y += fm.height();
    }
    void line(double x1, double y1, double x2, double y2, const QColor& colour) {
        QPainter p(&image);
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    void point(double px, double py, const QColor& colour) {
        QPainter p(&image);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        const double half = width / 2.0;
        p.drawRect(QRectF(std::floor(px - half + 0.5), std::floor(py - half + 0.5), width, width));
    }

    QImage image;
    QFont font;
    double x = 0, y = 0;
    int width = 1;
};

// The same calls on both.
struct Both {
    Both(QSize size, const QFont& font) : surface(size, font), hand(size, font) {}
    void clear() {
        surface.clear();
        hand.clear();
    }
    void at(double x, double y) {
        surface.setCurrentX(x);
        surface.setCurrentY(y);
        hand.x = x;
        hand.y = y;
    }
    void print(const QString& text) {
        surface.print(text);
        hand.print(text);
    }
    void printColumns(const QStringList& items) {
        surface.printColumns(items);
        hand.printColumns(items);
    }
    void width(int w) {
        surface.setDrawWidth(w);
        hand.width = w;
    }
    void line(double x1, double y1, double x2, double y2, const QColor& colour = Qt::black) {
        surface.line(x1, y1, x2, y2, colour);
        hand.line(x1, y1, x2, y2, colour);
    }
    void point(double x, double y, const QColor& colour) {
        surface.point(x, y, colour);
        hand.point(x, y, colour);
    }
    bool same() const { return surface.image() == hand.image; }

    Surface surface;
    PaintedByHand hand;
};

using Check = std::function<void(int)>;

// Passes of the trend plot, its labels printed over themselves at every pass, a page turned
// every 100 passes. The red points lie within `spread` pixels of the middle, and with `strays`
// one in ten anywhere, beneath the labels too.
void plotPasses(Both& b, QRandomGenerator& random, const Check& check, double spread, bool strays) {
    const double W = b.surface.W();
    const double H = b.surface.H();
    for (int pass = 1; pass <= 260; ++pass) {
        b.width(1);
        for (const double y : {H / 2, H / 2 - H / 8, H / 2 + H / 8})
            b.line(0, y, W, y);
        b.width(3);
        const double x = W * (pass % 100) / 100;
        const double y = strays && random.bounded(10) == 0
                             ? random.bounded(H)
                             : H / 2 + random.bounded(2 * spread) - spread;
        b.point(x, y, QColor(255, 0, 0));
        for (const auto& [y, text] : {std::pair{0.0, QStringLiteral("0.004 %")},
                                      {H - 20, QStringLiteral("-0.004 %")},
                                      {H / 2 - H / 8 - 5.7, QStringLiteral("0.001 %")},
                                      {H / 2 + H / 8 - 5.5, QStringLiteral("-0.001 %")}}) {
            b.at(0, y);
            b.print(text);
        }
        if (pass % 100 == 0)
            b.clear();
        // The lamp voltage's scale, centred afresh on some pages only.
        const QString high = pass < 200 ? QStringLiteral("101.44 V") : QStringLiteral("101.46 V");
        b.at(W - 50, 0);
        b.print(high);
        b.at(W - 50, H - 20);
        b.print(QStringLiteral("100.94 V"));
        b.point(x, H / 2 + random.bounded(20.0) - 10, QColor(0, 0, 255));
        check(pass);
    }
}

// Rows of the panel: a header after every clear, readings that come again and numbers and
// times that never do, the last row of a page against the bottom edge.
void panelRows(Both& b, QRandomGenerator& random, const Check& check) {
    const QStringList header{"Count",     "Time",     "CalShuntVolt",
                             "ShuntVolt", "LampVolt", "Percent Difference"};
    for (int row = 1; row <= 300; ++row) {
        if (row % 12 == 1) {
            b.clear();
            b.printColumns(header);
        }
        const int seconds = 8 * 3600 + row * 7;
        b.printColumns({QStringLiteral(" %1").arg(row * 37),
                        QStringLiteral("%1:%2:%3")
                            .arg(seconds / 3600, 2, 10, QChar(u'0'))
                            .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
                            .arg(seconds % 60, 2, 10, QChar(u'0')),
                        QStringLiteral(" 0.8"),
                        QStringLiteral("0.8000%1").arg(random.bounded(3), 2, 10, QChar(u'0')),
                        QStringLiteral("101.18%1").arg(random.bounded(5), 2, 10, QChar(u'0')),
                        QStringLiteral("-0.000%1%").arg(random.bounded(4))});
        check(row);
    }
}

// Any text anywhere: letters that kern and join, numbers among them, at fractions of a pixel,
// across the edges and beyond them, printed again over what the last prints left.
void anyText(Both& b, QRandomGenerator& random, const Check& check) {
    const QStringList texts{"AVAWAy To", "fi ffi fl", "1fi2",     "0.001 %",
                            "12:34:56",  " 7",        "-0.0127%", "Trying to communicate...1",
                            "W.Ve",      "",          "  ",       "%%"};
    for (int step = 1; step <= 400; ++step) {
        if (step % 97 == 0)
            b.clear();
        const QString& text = texts[random.bounded(int(texts.size()))];
        const double x = random.bounded(b.surface.W() + 40.0) - 30 + random.bounded(64) / 64.0;
        const double y = random.bounded(b.surface.H() + 20.0) - 15 + random.bounded(64) / 64.0;
        for (int again = 0; again < 1 + random.bounded(3); ++again) {
            b.at(x, y);
            b.print(text);
        }
        if (random.bounded(4) == 0) {
            b.width(1 + random.bounded(3));
            b.point(x + random.bounded(40), y + random.bounded(12), QColor(255, 0, 0));
        }
        check(step);
    }
}

// Texts against each edge, cut off by it by a pixel or two, each on an erased picture: the same
// text cut off on the left and on the right leaves different pixels on the same white.
void edges(Both& b, QRandomGenerator&, const Check& check) {
    const double W = b.surface.W();
    const double H = b.surface.H();
    int step = 0;
    for (const QString& text : {QStringLiteral("0.001 %"), QStringLiteral("12:34")}) {
        const QRectF ink = QFontMetricsF(b.surface.font()).tightBoundingRect(text);
        for (double cut = -2; cut <= 2; cut += 0.25) {
            for (const QPointF at :
                 {QPointF(cut - ink.left(), H / 2), QPointF(W - ink.right() + cut, H / 2),
                  QPointF(W / 2, cut - ink.top()), QPointF(W / 2, H - ink.bottom() + cut)}) {
                for (int again = 0; again < 3; ++again) {
                    b.clear();
                    b.at(at.x(), at.y() - QFontMetrics(b.surface.font()).ascent());
                    b.print(text);
                    check(++step);
                }
            }
        }
    }
}

// In the regulation's band, and beneath the inner labels.
void plot(Both& b, QRandomGenerator& random, const Check& check) {
    plotPasses(b, random, check, 32, true);
}

// Clear of the labels.
void quietPlot(Both& b, QRandomGenerator& random, const Check& check) {
    plotPasses(b, random, check, 10, false);
}

using Scenario = void (*)(Both&, QRandomGenerator&, const Check&);

// Plays a scenario on a surface of `size` in `font` and on the painter's drawing alike, with
// `check` after each step.
void play(QSize size, const QFont& font, Scenario run,
          const std::function<void(Both&, int)>& check) {
    QRandomGenerator random(7);
    Both b(size, font);
    run(b, random, [&](int step) { check(b, step); });
}

struct Case {
    const char* name;
    QSize size;
    QFont font;
    Scenario run;
    int from = 0, to = 0; // the steps counted
    int prints = 0;       // of texts and of characters that ink, in those steps
    int atLeast = 0;      // of them copied
};

TEST(PrintMemo, EveryPrintLeavesThePixelsThePainterLeaves) {
    const Case cases[] = {
        {"the plot", QSize(713, 185), plotFont, plot},
        {"the plot in the panel's font", QSize(713, 185), panelFont, plot},
        {"the panel", QSize(713, 177), panelFont, panelRows},
        {"the panel in the plot's font", QSize(713, 177), plotFont, panelRows},
        {"any text", QSize(300, 120), serifFont, anyText},
        {"any text in the panel's font", QSize(300, 120), panelFont, anyText},
        {"at the edges", QSize(300, 120), plotFont, edges},
        {"at the edges in the panel's font", QSize(300, 120), panelFont, edges},
    };
    for (const auto& c : cases) {
        int first = 0;
        play(c.size, c.font, c.run, [&](Both& b, int step) {
            if (!first && !b.same())
                first = step;
        });
        EXPECT_EQ(first, 0) << c.name << ": the pictures part at step " << first;
    }
}

// The plot's labels and the panel's readings are copied from memory from their second page on,
// and a pass's number and time from the characters kept of the ones before.
TEST(PrintMemo, WhatComesAgainIsCopiedNotDrawn) {
    const Case cases[] = {
        // Six labels a pass on the third page, all but its new top voltage known.
        {"the plot", QSize(713, 185), plotFont, quietPlot, 200, 260, 60 * 6, 60 * 5},
        // Four readings, and a pass's number and time by their characters, 4 and 8 of them:
        // most pairs of digits have come before.
        {"the panel", QSize(713, 177), panelFont, panelRows, 200, 300, 100 * (4 + 4 + 8), 1400},
    };
    for (const auto& c : cases) {
        qint64 before = 0;
        qint64 after = 0;
        bool same = false;
        play(c.size, c.font, c.run, [&](Both& b, int step) {
            if (step == c.from)
                before = b.surface.printsFromMemory();
            if (step == c.to) {
                after = b.surface.printsFromMemory();
                same = b.same();
            }
        });
        EXPECT_TRUE(same) << c.name;
        EXPECT_GE(after - before, c.atLeast) << c.name << ", of " << c.prints;
        EXPECT_LE(after - before, c.prints) << c.name;
    }
}

} // namespace
