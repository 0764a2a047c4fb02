// The station's features as one program of an operator uses them, for the tests with real
// accounts (tests/watch/accounts_test.py):
//   station_probe PROGRAM_FOLDER settings   what Station.ini gives (/etc/tessaline's first)
//   station_probe PROGRAM_FOLDER write LAMP the figures of a run written where they go
//   station_probe PROGRAM_FOLDER ended      the guard's rewrite after its ramp-down
// It prints the metrics folder it was given (or "none") and, on standard error, every problem
// the settings have; it ends with status 1 when a write failed, saying why.

#include "SampleFigures.h"

#include "station/StationWatch.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: station_probe PROGRAM_FOLDER settings|write LAMP|ended\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const StationSettings settings = StationSettings::read(folder);
    for (const QString& problem : settings.problems)
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    std::printf("%s\n",
                settings.metricsFolder.isEmpty() ? "none" : qPrintable(settings.metricsFolder));
    std::fflush(stdout);
    StationWatch watch(QStringLiteral("Tessaline"), folder, settings);
    Result<void> r;
    if (std::strcmp(argv[2], "write") == 0 && argc > 3) {
        watch.figures() = sampleFigures(QStringLiteral("Tessaline"), QString::fromUtf8(argv[3]));
        r = watch.writeFigures();
    } else if (std::strcmp(argv[2], "ended") == 0) {
        r = watch.markRunEnded();
    }
    if (!r) {
        std::fprintf(stderr, "station_probe: %s\n", qPrintable(r.why()));
        return 1;
    }
    return 0;
}
