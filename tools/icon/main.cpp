// tessaline-icon SIZE FILE: writes the program's lamp logo as a PNG of SIZE pixels square.
// The build runs it for the desktop icons, so that they are the splash's own drawing.
#include "app/LampLogo.h"
#include "launch/BuildVersion.h"
#include "launch/CommandLine.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdio>

namespace {

const char* const Usage = "Usage: tessaline-icon SIZE FILE\n";

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (QByteArray(argv[1]) == "--help" || QByteArray(argv[1]) == "-h")) {
        std::printf("%sDraws the lamp of the splash as a PNG icon of SIZE pixels square (16 to "
                    "1024) into FILE.\n",
                    Usage);
        return 0;
    }
    if (argc == 2 && QByteArray(argv[1]) == "--version") {
        CommandLine::print(BuildVersion::text(QStringLiteral("tessaline-icon")));
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "%s", Usage);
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
