#pragma once

#include <QString>

#include <memory>

class frmMain;
class Platform;
class ReleaseDescription;
class RunGuard;
class SignalWatch;
class SerialLine;

// The start-up module: the program's entry and its two globals.
class Module1 {
public:
    // Calibrated shunt voltage in volts; 0 means none has been chosen yet.
    double gCalShuntVoltage = 0.0;
    // Set by the main window's first activation.
    bool gMainShown = false;
    frmMain* mainWindow = nullptr;

    // Shows the splash for 3 s, then creates the main window, makes it the owner of the boxes
    // and the one that heeds `signalWatch`, and shows it. The caller runs the event loop
    // afterwards.
    void Main(Platform& platform, SerialLine& line, const ReleaseDescription& release,
              const QString& programFolder, RunGuard& guard, SignalWatch* signalWatch = nullptr);

    Module1();
    ~Module1();

private:
    std::unique_ptr<frmMain> owned_;
};
