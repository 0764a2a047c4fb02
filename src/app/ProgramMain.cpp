#include "app/ProgramMain.h"

#include "app/Module1.h"
#include "app/ProgramFolderChoice.h"
#include "app/ReleaseDescription.h"
#include "app/frmMain.h"
#include "instruments/QtSerialLine.h"
#include "platform/QtPlatform.h"

#include <QApplication>

int runProgram(int argc, char** argv, const ReleaseDescription& release) {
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
    module.Main(platform, line, release, folder);
    // Boxes stand centred on the main window.
    platform.setOwner(module.mainWindow);
    return QApplication::exec();
}
