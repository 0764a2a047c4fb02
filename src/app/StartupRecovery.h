#pragma once

#include "safety/EventLog.h"

#include <QString>

#include <functional>

class Link;
class Platform;
class SupplyCommandSet;
struct RunJournal;

// A run that did not end — its journal stands and nobody holds its lock: the computer went
// down, or the program and its guard were both killed — is found before the main window
// takes input. The operator is told which run it was and asked whether to ramp the lamp down
// now. A journal whose lock another copy of the program holds is left alone; one held by a
// guard ramping down is waited for; one whose holder is dead is never a reason not to ask,
// whether or not a full disk lets its lock be taken over.
class StartupRecovery {
public:
    StartupRecovery(Platform& platform, Link& link, QString programFolder,
                    const SupplyCommandSet& ownSupply,
                    std::function<void(EventKind, const QString&, const QString&)> logEvent)
        : platform_(platform), link_(link), folder_(std::move(programFolder)),
          ownSupply_(ownSupply), logEvent_(std::move(logEvent)) {}

    // How long a start waits for a guard that is ramping down.
    static constexpr int GuardWaitMs = 60000;

    // True when it ended a run: the lamp ramped down, or the supply switched off by hand.
    bool run();

private:
    // The run's lamp test log record, unless it has one already; marks the journal.
    void writeRecord(RunJournal& journal, bool readable);
    // The event log's end line of the run, unless it has one already; marks the journal.
    void logEnd(RunJournal& journal, bool readable, const char* how);
    // An event of the journal's run, `lamp` its lamp.
    void log(EventKind kind, const QString& text);

    Platform& platform_;
    Link& link_;
    QString folder_;
    const SupplyCommandSet& ownSupply_;
    std::function<void(EventKind, const QString&, const QString&)> logEvent_;
    QString lamp_; // the journal's lamp, once read
};
