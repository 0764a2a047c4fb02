#include "launch/RuntimeFolder.h"
#include "report/ReportCommand.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // The tool shows no window: it draws into images and PDF pages. The off-screen platform
    // needs no display and makes the same pictures with or without one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RuntimeFolder::provide();
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = ReportCommand::run(QCoreApplication::arguments(), out, err);
    out.flush();
    err.flush();
    return status;
}
