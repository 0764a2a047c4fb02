#include "ClassicRelease.h"
#include "Module1.h"
#include "QtPlatform.h"
#include "QtSerialLine.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    static const ClassicRelease release;
    QApplication::setApplicationName(release.programTitle());
    QApplication::setApplicationVersion(release.versionText());
    const QString folder = QApplication::applicationDirPath();
    QtPlatform platform(release.programTitle());
    QtSerialLine line(folder);
    Module1 module;
    module.Main(platform, line, release, folder);
    return QApplication::exec();
}
