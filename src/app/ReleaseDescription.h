#pragma once

#include "run/MonitorOptions.h"
#include "setup/frmSystem.h"

#include <QDate>
#include <QString>

class RunQuestions;
class SupplyCommandSet;
struct RunState;

// Everything that differs between the two programs built from this code: versions and
// captions, the run-start questions and the run file's name, the supply's command set,
// the lamp voltage's decimals and the page-turn rule, the system dialog's look.
class ReleaseDescription {
public:
    virtual ~ReleaseDescription();

    virtual QString programTitle() const = 0;
    virtual int versionMajor() const = 0;
    virtual int versionMinor() const = 0;
    virtual int versionRevision() const = 0;
    // The file and product version text of the program ("3.04").
    virtual QString versionText() const = 0;
    virtual QString mainCaption() const = 0;
    virtual const SupplyCommandSet& supply() const = 0;
    virtual MonitorOptions monitorOptions() const = 0;
    virtual frmSystem::Look systemLook() const = 0;

    // The questions of a run start after the handshake: sets LampName and OutputFileName.
    // Cancel in a retry box ends the program (through the platform) and never returns.
    // False when the program was asked to end meanwhile.
    virtual bool askRunNames(RunQuestions& questions, RunState& state) const = 0;

    // "Version 3.4.0"
    QString splashVersion() const;
};
