/*
 * Draws text, lines and points into an off-screen image at once and leaves it to paintEvent() to
 * copy that image to the screen. Each drawing call therefore ends in update(), which only
 * schedules the repaint. Printing also records text and position in printed_, while lines and
 * points leave no record. Both print methods start at the shared text position and move it to x =
 * 0, one line down.
 */
#include "platform/Surface.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

Surface::Surface(const QSize& size, const QFont& font, QWidget* parent) : QWidget(parent) {
    setFont(font);
    setFixedSize(size);
    // Qt then skips erasing the background; this holds because the image covers the whole widget,
    // a match resizeEvent() keeps.
    setAttribute(Qt::WA_OpaquePaintEvent);
    image_ = QImage(size, QImage::Format_RGB32);
    image_.fill(Qt::white);
}

void Surface::clear() {
    image_.fill(Qt::white);
    printed_.clear();
    currentX_ = 0;
    currentY_ = 0;
    update();
}

int Surface::lineHeight() const {
    return QFontMetrics(font()).height();
}

void Surface::print(const QString& text) {
    {
        QPainter p(&image_);
        p.setFont(font());
        p.setPen(Qt::black);
        const QFontMetrics fm(font());
        // drawText() takes the baseline, while currentY_ is the top of the line: at 30 with an
        // ascent of 12 the baseline is 42.
        p.drawText(QPointF(currentX_, currentY_ + fm.ascent()), text);
    }
    printed_.append({QPointF(currentX_, currentY_), text});
    currentX_ = 0;
    currentY_ += lineHeight();
    update();
}

void Surface::printColumns(const QStringList& items, int columnChars) {
    const QFontMetrics fm(font());
    const double column = fm.horizontalAdvance(QString(columnChars, u'0'));
    QString asText;
    {
        QPainter p(&image_);
        p.setFont(font());
        p.setPen(Qt::black);
        for (int i = 0; i < items.size(); ++i) {
            p.drawText(QPointF(currentX_ + i * column, currentY_ + fm.ascent()), items[i]);
            QString cell = items[i];
            // Only the recorded text needs padding: "ab" in a 14-character column gets 12 spaces.
            // A longer item is not cut, so in the record it pushes later items right, while in the
            // picture they keep their columns.
            if (i + 1 < items.size() && cell.size() < columnChars)
                cell += QString(columnChars - cell.size(), u' ');
            asText += cell;
        }
    }
    printed_.append({QPointF(currentX_, currentY_), asText});
    currentX_ = 0;
    currentY_ += lineHeight();
    update();
}

void Surface::line(double x1, double y1, double x2, double y2, const QColor& color) {
    QPainter p(&image_);
    p.setPen(QPen(color, drawWidth_, Qt::SolidLine, Qt::SquareCap));
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
    update();
}

void Surface::point(double x, double y, const QColor& color) {
    QPainter p(&image_);
    // A pen would add an outline and make the point larger than the draw width.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const double half = drawWidth_ / 2.0;
    // Whole pixels, so that a point of width 3 covers exactly the 3x3 pixels around it.
    const QRectF r(std::floor(x - half + 0.5), std::floor(y - half + 0.5), drawWidth_, drawWidth_);
    p.drawRect(r);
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
    // The old drawing stays at the top left; new area is white, and a smaller size crops it.
    if (image_.size() != size()) {
        QImage bigger(size(), QImage::Format_RGB32);
        bigger.fill(Qt::white);
        QPainter(&bigger).drawImage(0, 0, image_);
        image_ = bigger;
    }
}
