// Writes a figures file as a program does in the middle of a run, through FiguresFile:
//   write_figures FOLDER PROGRAM LAMP [--ended]
// --ended then marks the run ended as the guard does after its ramp-down.

#include "SampleFigures.h"

#include "station/FiguresFile.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: write_figures FOLDER PROGRAM LAMP [--ended]\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    Figures f = sampleFigures(QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3]));
    f.lampStable = true;
    f.lampDriftPctPerMin = 0.0042;
    Result<void> r = FiguresFile::write(folder, f);
    if (r && argc > 4 && std::strcmp(argv[4], "--ended") == 0)
        r = FiguresFile::markRunEnded(FiguresFile::path(folder, f.program));
    if (!r) {
        std::fprintf(stderr, "write_figures: %s\n", qPrintable(r.why()));
        return 1;
    }
    return 0;
}
