#include "Module1.h"

#include "Platform.h"
#include "ReleaseDescription.h"
#include "frmMain.h"
#include "frmSplash.h"

#include <QApplication>

Module1::Module1() = default;
Module1::~Module1() = default;

void Module1::Main(Platform& platform, SerialLine& line, const ReleaseDescription& release,
                   const QString& programFolder) {
    {
        frmSplash splash(release);
        splash.show();
        splash.repaint();
        QApplication::processEvents();
        platform.sleepMs(3000);
        owned_ = std::make_unique<frmMain>(*this, platform, line, release, programFolder);
        mainWindow = owned_.get();
    }
    gMainShown = false;
    mainWindow->show();
}
