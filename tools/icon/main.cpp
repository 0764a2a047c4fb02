// tessaline-icon SIZE FILE: writes the program's lamp logo as a PNG of SIZE pixels square.
// The build runs it for the desktop icons, so that they are the splash's own drawing.
#include "app/LampLogo.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessaline-icon SIZE FILE\n");
        return 2;
    }
    bool ok = false;
    const int size = QByteArray(argv[1]).toInt(&ok);
    if (!ok || size < 16 || size > 1024) {
        std::fprintf(stderr, "tessaline-icon: %s is no icon size (16 to 1024)\n", argv[1]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (!LampLogo::image(size).save(file, "PNG")) {
        std::fprintf(stderr, "tessaline-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
