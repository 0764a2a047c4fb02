/*
 * Draws text, lines and points straight into a kept QImage, which paintEvent later copies to the
 * screen. Text goes through PrintMemo and opaque lines through a small store of pixel runs, while
 * translucent lines and points go to the painter. The runs hold for one image size and the text
 * measures for one font, so resizeEvent and fontChanged drop what no longer fits. print and
 * printColumns share one text position and log their text in printed_ as they go.
 */
#include "platform/Surface.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>
#include <cstring>

namespace {

// Lines kept with the pixels they cover; the plot has three.
constexpr qsizetype MaxLineCovers = 8;

const QColor Background(Qt::white);

} // namespace

Surface::Surface(const QSize& size, const QFont& font, QWidget* parent)
    : QWidget(parent), memo_(font) {
    setFont(font);
    setFixedSize(size);
    // Qt need not erase the widget before paintEvent, because the image covers it whole.
    setAttribute(Qt::WA_OpaquePaintEvent);
    image_ = QImage(size, QImage::Format_RGB32);
    image_.fill(Background);
    // Measured directly, so that the first print has its ascent and line height without depending
    // on a font change event.
    fontChanged();
}

void Surface::clear() {
    image_.fill(Background);
    memo_.cleared();
    printed_.clear();
    currentX_ = 0;
    currentY_ = 0;
    update();
}

int Surface::lineHeight() const {
    return lineHeight_;
}

void Surface::print(const QString& text) {
    // The memo gets the baseline, one ascent below the text position, while printed_ keeps the top
    // left corner.
    memo_.print(image_, text, QPointF(currentX_, currentY_ + ascent_));
    printed_.append({QPointF(currentX_, currentY_), text});
    currentX_ = 0;
    currentY_ += lineHeight_;
    update();
}

void Surface::printColumns(const QStringList& items, int columnChars) {
    // Measured again only for another column width; fontChanged sets columnChars_ to 0 to force
    // it.
    if (columnChars != columnChars_) {
        columnChars_ = columnChars;
        column_ = QFontMetrics(font()).horizontalAdvance(QString(columnChars, u'0'));
    }
    QString asText;
    for (int i = 0; i < items.size(); ++i) {
        memo_.print(image_, items[i], QPointF(currentX_ + i * column_, currentY_ + ascent_));
        QString cell = items[i];
        // The padding serves the text log alone: "a" and "bc" at 14 characters are logged as "a",
        // 13 blanks and "bc". A longer item is not cut, and the last gets no trailing blanks.
        if (i + 1 < items.size() && cell.size() < columnChars)
            cell += QString(columnChars - cell.size(), u' ');
        asText += cell;
    }
    printed_.append({QPointF(currentX_, currentY_), asText});
    currentX_ = 0;
    currentY_ += lineHeight_;
    update();
}

void Surface::line(double x1, double y1, double x2, double y2, const QColor& color) {
    // A translucent line blends with what lies under it, so its pixels cannot be set by copying
    // one colour.
    if (color.alpha() != 255) {
        QPainter p(&image_);
        p.setPen(QPen(color, drawWidth_, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    } else {
        const QList<Span>& spans = cover(x1, y1, x2, y2);
        // Copied from a row of the colour: the three lines cross the whole plot at every pass.
        if (colourRow_.size() != image_.width() || colourRow_.value(0) != color.rgba())
            colourRow_ = QList<QRgb>(image_.width(), color.rgba());
        // bits() detaches the image from a copy still held elsewhere, so it is called once, before
        // the rows are written.
        uchar* const pixels = image_.bits();
        for (const Span& s : spans)
            std::memcpy(reinterpret_cast<QRgb*>(pixels + s.y * image_.bytesPerLine()) + s.x0,
                        colourRow_.constData(), size_t(s.x1 - s.x0 + 1) * sizeof(QRgb));
    }
    update();
}

// The pixels the painter fills for a line of the current width, found once by drawing it.
const QList<Surface::Span>& Surface::cover(double x1, double y1, double x2, double y2) {
    for (const LineCover& c : std::as_const(lines_))
        if (c.x1 == x1 && c.y1 == y1 && c.x2 == x2 && c.y2 == y2 && c.width == drawWidth_)
            return c.spans;
    if (lines_.size() >= MaxLineCovers)
        lines_.removeFirst();
    QImage scratch(image_.size(), QImage::Format_RGB32);
    scratch.fill(Background);
    {
        QPainter p(&scratch);
        // The pen must match the one in line() but for its colour, or opaque and translucent lines
        // would cover different pixels. Without antialiasing a pixel ends up black or stays white.
        p.setPen(QPen(Qt::black, drawWidth_, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    }
    LineCover c{x1, y1, x2, y2, drawWidth_, {}};
    const QRgb white = Background.rgba();
    for (int y = 0; y < scratch.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
        for (int x = 0; x < scratch.width(); ++x) {
            if (row[x] == white)
                continue;
            int end = x;
            while (end + 1 < scratch.width() && row[end + 1] != white)
                ++end;
            // Both ends belong to the run: pixels 4 to 9 give x0=4 and x1=9, and the scan goes on
            // at 10.
            c.spans.append({y, x, end});
            x = end;
        }
    }
    lines_.append(c);
    // The reference points into lines_, so it holds only until the next cover() or resize changes
    // that list.
    return lines_.last().spans;
}

void Surface::point(double x, double y, const QColor& color) {
    if (!std::isfinite(x) || !std::isfinite(y))
        return; // nowhere on the picture
    // Width 3 at x=10 gives floor(10 - 1.5 + 0.5) = 9, so pixels 9, 10 and 11 are covered.
    const double half = drawWidth_ / 2.0;
    // Whole pixels, so that a point of width 3 covers exactly the 3x3 pixels around it.
    const QRectF r(std::floor(x - half + 0.5), std::floor(y - half + 0.5), drawWidth_, drawWidth_);
    if (color.alpha() != 255) {
        QPainter p(&image_);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRect(r);
    } else {
        // Clipped in floating point first: a wild reading may put a point anywhere.
        const QRectF inside = r.intersected(QRectF(image_.rect()));
        if (!inside.isEmpty()) {
            const QRgb rgb = color.rgba();
            const int left = int(inside.left());
            const int right = int(inside.right());
            for (int row = int(inside.top()); row < int(inside.bottom()); ++row) {
                QRgb* pixels = reinterpret_cast<QRgb*>(image_.scanLine(row));
                std::fill(pixels + left, pixels + right, rgb);
            }
        }
    }
    update();
}

QStringList Surface::lines() const {
    QStringList out;
    for (const Printed& p : printed_)
        out << p.text;
    return out;
}

void Surface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, image_);
    // A sunken edge, drawn on the screen only so that the drawing keeps every pixel.
    p.setPen(palette().color(QPalette::Mid));
    p.drawLine(0, 0, width() - 1, 0);
    p.drawLine(0, 0, 0, height() - 1);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    p.drawLine(width() - 1, 0, width() - 1, height() - 1);
}

void Surface::resizeEvent(QResizeEvent*) {
    // Growing adds background at the right and bottom and shrinking cuts the drawing there; the
    // text log and the text position stay as they were.
    if (image_.size() != size()) {
        QImage bigger(size(), QImage::Format_RGB32);
        bigger.fill(Background);
        QPainter(&bigger).drawImage(0, 0, image_);
        image_ = bigger;
        lines_.clear(); // covered as clipped to the old size
    }
}

void Surface::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        fontChanged();
    QWidget::changeEvent(event);
}

void Surface::fontChanged() {
    const QFontMetrics fm(font());
    ascent_ = fm.ascent();
    lineHeight_ = fm.height();
    // 0 makes the next printColumns measure its column again, and the new memo keeps prints in the
    // old font from being reused.
    columnChars_ = 0;
    memo_ = PrintMemo(font());
}
