#include "ProgramMain.h"

#include "Module1.h"
#include "QtPlatform.h"
#include "QtSerialLine.h"
#include "ReleaseDescription.h"

#include <QApplication>

int runProgram(int argc, char** argv, const ReleaseDescription& release) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(release.programTitle());
    QApplication::setApplicationVersion(release.versionText());
    const QString folder = QApplication::applicationDirPath();
    QtPlatform platform(release.programTitle());
    QtSerialLine line(folder);
    Module1 module;
    module.Main(platform, line, release, folder);
    return QApplication::exec();
}
