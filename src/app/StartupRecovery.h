#pragma once

#include "safety/EventLog.h"
#include "safety/RunRecovery.h"

#include <QString>

#include <functional>

class DeviceMark;
class Platform;
class SerialLine;
class SupplyCommandSet;

// The operator at the program, asked about a run that stands and told in boxes what went
// wrong: Yes ramps it down, No takes the supply as switched off by hand, Cancel leaves it
// standing (no new run starts while it does).
class OperatorPolicy : public RecoveryPolicy {
public:
    explicit OperatorPolicy(Platform& platform) : platform_(platform) {}
    std::optional<Answer> ask(const QString& whatIsKnown) override;
    void tell(const QString& text) override;

private:
    Platform& platform_;
};

// A run that did not end — its journal stands: the computer went down, or the program and its
// guard were both killed — is found before the main window takes input, and settled with the
// operator as RunRecovery settles it. The program holds its folder's lock by then, so no other
// copy or guard can be at it meanwhile.
class StartupRecovery {
public:
    StartupRecovery(Platform& platform, SerialLine& line, QString programFolder,
                    const SupplyCommandSet& ownSupply, const DeviceMark* marks,
                    std::function<void(EventKind, const QString&, const QString&)> logEvent)
        : platform_(platform), line_(line), folder_(std::move(programFolder)),
          ownSupply_(ownSupply), marks_(marks), logEvent_(std::move(logEvent)) {}

    // How long a start waits for a guard that is ramping down.
    static constexpr int GuardWaitMs = 60000;

    // What became of a run that stood: nothing stood, it ended (the lamp ramped down, or the
    // supply switched off by hand), or it stands still and why.
    RunRecovery::Outcome run();

private:
    Platform& platform_;
    SerialLine& line_;
    QString folder_;
    const SupplyCommandSet& ownSupply_;
    const DeviceMark* marks_;
    std::function<void(EventKind, const QString&, const QString&)> logEvent_;
};
