#include "app/ProgramMain.h"

#include "app/Module1.h"
#include "app/ProgramFolderChoice.h"
#include "app/ReleaseDescription.h"
#include "app/SignalWatch.h"
#include "instruments/QtSerialLine.h"
#include "launch/BuildVersion.h"
#include "launch/DisplayCheck.h"
#include "launch/RuntimeFolder.h"
#include "platform/QtPlatform.h"
#include "safety/GuardMain.h"
#include "safety/GuardProcess.h"
#include "safety/GuardProtocol.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <optional>

int runProgram(int argc, char** argv, const ReleaseDescription& release) {
    // The program started again as its own run's guard: no window, no display.
    if (argc > 1 && std::strcmp(argv[1], GuardProtocol::Option) == 0)
        return guardMain(argc, argv);
    // Help, the version and wrong arguments are answered before Qt looks for a display, so
    // that they work on any terminal.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ProgramFolderChoice request = ProgramFolderChoice::fromArguments(arguments);
    const QString version = QStringLiteral("%1.%2.%3")
                                .arg(release.versionMajor())
                                .arg(release.versionMinor())
                                .arg(release.versionRevision());
    if (const std::optional<int> answered = ProgramFolderChoice::answerAtOnce(
            request, release.programTitle(), BuildVersion::text(release.programTitle(), version)))
        return *answered;
    // Without a display Qt would end the program itself (SIGABRT): one plain line instead.
    if (const std::optional<QString> missing = DisplayCheck::missing(release.programTitle())) {
        std::fprintf(stderr, "%s\n", missing->toLocal8Bit().constData());
        return DisplayCheck::ExitCannotStart;
    }
    RuntimeFolder::provide();
    std::optional<DisplayCheck::PlatformWatch> platformWatch(std::in_place, release.programTitle());
    QApplication app(argc, argv);
    platformWatch.reset();
    QApplication::setApplicationName(release.programTitle());
    QApplication::setApplicationVersion(release.versionText());
    const Result<QString> established =
        ProgramFolderChoice::establish(request, release.programTitle());
    if (!established)
        return ProgramFolderChoice::ExitFolderUnusable;
    const QString& folder = established.value();
    QtPlatform platform(release.programTitle());
    QtSerialLine line(folder);
    // A logout, a shutdown, Ctrl+C or a closed terminal ends a run the safe way. A signal that
    // comes before the window exists waits in the watch until it does.
    SignalWatch signalWatch;
    // Each run is watched from outside: should the program die, its guard ramps the lamp down.
    GuardProcess guard(folder);
    Module1 module;
    module.Main(platform, line, release, folder, guard, &signalWatch);
    return QApplication::exec();
}
