/*
 * Brings up the user interface: a splash covers the building of the main window, which is then
 * tied to signals and message boxes before it is shown.
 */
#include "app/Module1.h"

#include "app/ReleaseDescription.h"
#include "app/SignalWatch.h"
#include "app/frmMain.h"
#include "app/frmSplash.h"
#include "platform/Platform.h"

#include <QApplication>

Module1::Module1() = default;
// Defined here, where frmMain is complete, because the unique_ptr must be able to delete it.
Module1::~Module1() = default;

void Module1::Main(Platform& platform, SerialLine& line, const ReleaseDescription& release,
                   const QString& programFolder, RunGuard& guard, SignalWatch* signalWatch) {
    {
        frmSplash splash(release);
        splash.show();
        splash.repaint();
        QApplication::processEvents();
        platform.sleepMs(3000);
        owned_ = std::make_unique<frmMain>(*this, platform, line, release, programFolder, guard,
                                           signalWatch);
        mainWindow = owned_.get();
    }
    // A signal that came before the window existed has waited in the watch until now.
    if (signalWatch)
        signalWatch->onArrival([window = mainWindow] { window->handleSignals(); });
    platform.setOwner(mainWindow);
    // Cleared before show(), since the window's first activation sets it.
    gMainShown = false;
    mainWindow->show();
}
