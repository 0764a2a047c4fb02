#pragma once

#include <QString>

#include <functional>

class Link;
class Platform;
class SupplyCommandSet;

// A run that did not end — its journal stands and nobody holds its lock: the computer went
// down, or the program and its guard were both killed — is found before the main window
// takes input. The operator is told which run it was and asked whether to ramp the lamp down
// now. A journal whose lock another copy of the program holds is left alone; one held by a
// guard ramping down is waited for.
class StartupRecovery {
public:
    StartupRecovery(Platform& platform, Link& link, QString programFolder,
                    const SupplyCommandSet& ownSupply, std::function<void(const QString&)> logEvent)
        : platform_(platform), link_(link), folder_(std::move(programFolder)),
          ownSupply_(ownSupply), logEvent_(std::move(logEvent)) {}

    // How long a start waits for a guard that is ramping down.
    static constexpr int GuardWaitMs = 60000;

    void run();

private:
    Platform& platform_;
    Link& link_;
    QString folder_;
    const SupplyCommandSet& ownSupply_;
    std::function<void(const QString&)> logEvent_;
};
