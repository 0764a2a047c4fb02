#pragma once

#include <QImage>

class QPainter;

// The program's logo, a lamp with its rays, drawn rather than shipped as a file: the
// splash shows it at its design size, and the desktop icons are drawn from it at build
// time, so the two never drift apart.
namespace LampLogo {

constexpr int DesignSize = 120;

// Paints the logo into the square (0, 0, size, size) of the painter's surface.
void paint(QPainter& painter, int size = DesignSize);

// The logo alone on a transparent square of `size` pixels.
QImage image(int size);

} // namespace LampLogo
