#include "app/ProgramMain.h"

#include "app/Module1.h"
#include "app/ReleaseDescription.h"
#include "app/frmMain.h"
#include "instruments/QtSerialLine.h"
#include "platform/QtPlatform.h"
#include "safety/GuardMain.h"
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
    const QString folder = QApplication::applicationDirPath();
    QtPlatform platform(release.programTitle());
    QtSerialLine line(folder);
    Module1 module;
    module.Main(platform, line, release, folder);
    // Boxes stand centred on the main window.
    platform.setOwner(module.mainWindow);
    return QApplication::exec();
}
