// Writes a figures file as a program does in the middle of a run:
//   write_figures FOLDER PROGRAM LAMP [--ended]
// --ended then rewrites it as the guard does after its ramp-down, from what the guard knows.

#include "SampleFigures.h"

#include "station/FiguresFile.h"
#include "station/StationWatch.h"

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
    f.lampLit = true;
    Result<void> r = FiguresFile::write(folder, f);
    if (r && argc > 4 && std::strcmp(argv[4], "--ended") == 0) {
        StationSettings settings;
        settings.metricsFolder = folder;
        StationWatch guard(f.program, folder, settings);
        guard.event(EventKind::GuardRampDown, QStringLiteral("Guard: ramped down"),
                    QDateTime::fromSecsSinceEpoch(f.lastPassSeconds + 12), f.lamp);
        StationWatch::EndedRun run;
        run.lamp = f.lamp;
        run.start = QDateTime::fromSecsSinceEpoch(f.runStartSeconds);
        run.targetCurrent = f.targetCurrent;
        run.calShuntVoltage = f.shuntCalibrated;
        run.how = RunEnd::Guard;
        run.at = QDateTime::fromSecsSinceEpoch(f.lastPassSeconds + 12);
        r = guard.runEndedBy(run);
    }
    if (!r) {
        std::fprintf(stderr, "write_figures: %s\n", qPrintable(r.why()));
        return 1;
    }
    return 0;
}
