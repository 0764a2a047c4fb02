#include "app/ProgramMain.h"

#include "app/Module1.h"
#include "app/ProgramFolderChoice.h"
#include "app/ReleaseDescription.h"
#include "app/SignalWatch.h"
#include "app/frmMain.h"
#include "instruments/QtSerialLine.h"
#include "platform/QtPlatform.h"
#include "safety/GuardMain.h"
#include "safety/GuardProcess.h"
#include "safety/GuardProtocol.h"

#include <QApplication>

#include <cstring>

int runProgram(int argc, char** argv, const ReleaseDescription& release) {
    // The program started again as its own run's guard: no window, no display.
    if (argc > 1 && std::strcmp(argv[1], GuardProtocol::Option) == 0)
        return guardMain(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(release.programTitle());
    QApplication::setApplicationVersion(release.versionText());
    int exitCode = 0;
    const QString folder = ProgramFolderChoice::establish(release.programTitle(), &exitCode);
    if (folder.isEmpty())
        return exitCode;
    QtPlatform platform(release.programTitle());
    QtSerialLine line(folder);
    Module1 module;
    // A logout, a shutdown, Ctrl+C or a closed terminal ends a run the safe way. A signal that
    // comes before the window exists waits in the watch until it does.
    SignalWatch signalWatch;
    signalWatch.onArrival([&module] {
        if (module.mainWindow)
            module.mainWindow->handleSignals();
    });
    // Each run is watched from outside: should the program die, its guard ramps the lamp down.
    GuardProcess guard(folder);
    module.Main(platform, line, release, folder, guard, &signalWatch);
    // Boxes stand centred on the main window.
    platform.setOwner(module.mainWindow);
    return QApplication::exec();
}
