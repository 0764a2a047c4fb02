#include "app/LampLogo.h"

#include <QPainter>

namespace LampLogo {

void paint(QPainter& painter, int size) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn in design units; the splash's own size needs no scaling at all, which keeps
    // it pixel for pixel as it always was.
    if (size != DesignSize)
        painter.scale(size / double(DesignSize), size / double(DesignSize));
    painter.setPen(QPen(QColor(90, 40, 160), 4));
    for (int i = 0; i < 12; ++i) {
        painter.save();
        painter.translate(60, 60);
        painter.rotate(i * 30.0);
        painter.drawLine(0, 30, 0, 54);
        painter.restore();
    }
    painter.setBrush(QColor(150, 110, 230));
    painter.drawEllipse(QPointF(60, 60), 24, 24);
    painter.restore();
}

QImage image(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paint(p, size);
    p.end();
    return img;
}

} // namespace LampLogo
