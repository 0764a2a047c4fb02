// A program that dies in the middle of its run, for the guard's tests. It does what the
// program does once a run drives the supply — holds the run's lock and the serial port, and
// starts its guard with GuardProcess from its own executable — and is then killed by SIGKILL,
// the one end no handler sees.
//
//   guard_stand_in FOLDER [--delete-self]   the run is the journal standing in FOLDER;
//                                           --delete-self removes the executable first
//   guard_stand_in --guard FOLDER           its guard

#include "instruments/QtSerialLine.h"
#include "safety/GuardMain.h"
#include "safety/GuardProcess.h"
#include "safety/GuardProtocol.h"
#include "safety/RunJournal.h"
#include "safety/RunLock.h"

#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], GuardProtocol::Option) == 0)
        return guardMain(argc, argv);
    if (argc < 2)
        return 2;
    QCoreApplication app(argc, argv);
    const QString folder = QFile::decodeName(argv[1]);
    if (argc > 2 && std::strcmp(argv[2], "--delete-self") == 0 &&
        !QFile::remove(QCoreApplication::applicationFilePath()))
        return 3;
    const Result<RunJournal> run = RunJournal::read(folder);
    if (!run)
        return 4;
    RunLock lock(folder);
    QtSerialLine line(folder);
    if (!lock.tryLock(0) || !line.setPortNumber(run->port) || !line.open())
        return 5;
    GuardProcess guard(folder);
    guard.watch(run.value());
    if (!guard.why().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(guard.why()));
        return 6;
    }
    std::printf("guard %d\n", static_cast<int>(guard.pid()));
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 7;
}
